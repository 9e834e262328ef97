// Per-iteration results of rank 0: the error histories, the model and gradient of the
// iteration, and the report line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"

namespace vornal::myio {

// History files: one float32 per recorded iteration. The new value goes to record
// size div 4 + 1, so a torn last value (size not a multiple of 4) is overwritten.
void append_history(const std::string& fname, float value) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(fname, ec);
  const long long nrec = (ec ? 0 : static_cast<long long>(size)) / 4 + 1;
  std::FILE* f = std::fopen(fname.c_str(), nrec == 1 ? "wb" : "r+b");
  if (!f) fatal("cannot open history file " + fname + ": " + std::strerror(errno));
  errno = 0;
  bool ok = std::fseek(f, static_cast<long>(4 * (nrec - 1)), SEEK_SET) == 0 &&
            std::fwrite(&value, sizeof value, 1, f) == 1 && std::fflush(f) == 0;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok)
    fatal("write error on history file " + fname + (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

double vel_err(const Array2& v, const Array2& vt, int zfrom) {
  if (mympi0::rank != 0) return 0.0;
  const int x1 = v.xlo(), x2 = v.xhi(), z2 = v.zhi();
  if (zfrom < v.zlo()) zfrom = v.zlo();
  if (zfrom > z2) return 0.0;
  // One partial sum per row, the rows added in order afterwards: the same bits whatever the
  // number of threads that shared the rows. Squares are single precision, their sums double.
  std::vector<double> rows(static_cast<std::size_t>(z2 - zfrom + 1));
#pragma omp parallel for schedule(static)
  for (int z = zfrom; z <= z2; ++z) {
    double s = 0.0;
    for (int x = x1; x <= x2; ++x) {
      const float d = v(x, z) - vt(x, z);
      s += static_cast<double>(d * d);
    }
    rows[static_cast<std::size_t>(z - zfrom)] = s;
  }
  double sum = 0.0;
  for (const double s : rows) sum += s;
  return std::sqrt(sum);
}

void save_stuff(float& slot, float f, Array2& vel, int iter, const io_param& io, const entire_param& ep,
                const Array2& vel_true, Array2* grad) {
  using mystring_mod::decimal_text;
  using mystring_mod::fmt_es;
  using mystring_mod::fmt_int;
  using mystring_mod::name100;
  using mystring_mod::trim_right;

  if (mympi0::rank != 0) {
    slot = 0.0f;
    return;
  }
  // The model and the gradient of the iteration are written before its values are appended
  // to the histories, so that a history value always has its complete model.
  if (!is_na(io.vel_out_file))
    io_model(vel, name100(trim_right(io.vel_out_file) + decimal_text(iter) + ".dat"), io.XFAST, false);
  if (!is_na(io.grd_ite_file) && grad != nullptr)
    io_model(*grad, name100(trim_right(io.grd_ite_file) + decimal_text(iter) + ".dat"), io.XFAST, false);

  slot = 0.0f;
  const float ed = std::sqrt(f);  // data error
  if (!is_na(io.dat_Err_file)) {
    slot = ed;
    append_history(io.dat_Err_file, ed);
  }
  if (io.V_TRU_AVAIL) {
    // Rows added above the model for the free surface take no part in the model error.
    const int FREESURF = ep.op.FREESURF;
    const int zfrom = FREESURF >= 2 ? FREESURF + 1 : vel.zlo();
    const float em = static_cast<float>(vel_err(vel, vel_true, zfrom));
    slot = em;
    append_history(io.vel_Err_file, em);
  } else {
    slot = -1.0f;
  }

  const std::string line = slot > 0.0f
                               ? "Iter, WvfrmErr, VeloErr" + fmt_int(iter, 4) + fmt_es(ed, 13, 4) + fmt_es(slot, 13, 4)
                               : "Iter, WvfrmErr         " + fmt_int(iter, 4) + fmt_es(ed, 13, 4);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace vornal::myio
