// Model files: raw float32 values, no header. With XFAST the file holds nz records of nx values
// (the x-fastest memory image of the model), otherwise nx records of nz values (its transpose).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"

namespace vornal::myio {

namespace {

// The open failure keeps its historical first line; the second says which file and why.
[[noreturn]] void open_error(const std::string& fname, const std::string& why) {
  fatal("  IO_model error!\nmodel file " + fname + ": " + why);
}

// Model values in file order: record after record.
void gather_records(const Array2& a, bool XFAST, std::vector<float>& buf) {
  const int nx = a.nx(), nz = a.nz();
  std::size_t k = 0;
  if (XFAST) {
    for (int z = a.zlo(); z <= a.zhi(); ++z) {
      const float* r = a.row(z);
      for (int i = 0; i < nx; ++i) buf[k++] = r[i];
    }
  } else {
    for (int x = a.xlo(); x <= a.xhi(); ++x)
      for (int j = 0; j < nz; ++j) buf[k++] = a(x, a.zlo() + j);
  }
}

}  // namespace

void io_model(Array2& a, const std::string& fname, bool XFAST, bool read) {
  if (mympi0::rank != 0) return;
  const std::size_t n = a.size();  // nx*nz values, an empty extent counting as 0
  const std::size_t bytes = n * sizeof(float);

  if (read) {
    std::error_code ec;
    if (!std::filesystem::exists(fname, ec)) open_error(fname, "no such file");
    if (std::filesystem::is_directory(fname, ec)) open_error(fname, "is a directory");
    std::FILE* f = std::fopen(fname.c_str(), "rb");
    if (!f) open_error(fname, std::strerror(errno));
    // Straight into place, checked as it comes: with XFAST record after record into the rows;
    // otherwise a few records (columns of the model) at a time, turned into the rows' order
    // while they are in cache. Reading stops at the first non-finite value.
    const std::size_t nx = static_cast<std::size_t>(a.nx()), nz = static_cast<std::size_t>(a.nz());
    std::size_t got = 0, bad = n;
    float bad_value = 0.0f;
    auto read_checked = [&](float* dst, std::size_t m) {
      std::size_t k = m;
      const std::size_t r = read_floats_checked(f, dst, m, k);
      if (k < r) bad = got + k, bad_value = dst[k];
      got += r;
      return r == m && bad == n;
    };
    if (XFAST) {
      for (int z = a.zlo(); z <= a.zhi() && read_checked(a.row(z), nx);) ++z;
    } else if (n > 0) {
      constexpr std::size_t records = 64;
      std::vector<float> buf(std::min(nx, records) * nz);
      for (std::size_t x0 = 0; x0 < nx; x0 += records) {
        const std::size_t m = std::min(records, nx - x0);
        if (!read_checked(buf.data(), m * nz)) break;
        for (std::size_t j = 0; j < nz; ++j) {
          float* r = a.row(a.zlo() + static_cast<int>(j)) + x0;
          for (std::size_t i = 0; i < m; ++i) r[i] = buf[i * nz + j];
        }
      }
    }
    std::fclose(f);
    if (bad < n) {
      // File position -> model cell: x fastest with XFAST, z fastest otherwise.
      const long long x = a.xlo() + static_cast<long long>(XFAST ? bad % nx : bad / nz);
      const long long z = a.zlo() + static_cast<long long>(XFAST ? bad / nx : bad % nz);
      fatal("model file " + fname + " holds a non-finite value (" + value_text(bad_value) +
            ") at x = " + std::to_string(x) + ", z = " + std::to_string(z));
    }
    if (got != n) {
      const auto size = std::filesystem::file_size(fname, ec);
      fatal("model file " + fname + " is too short: expected " + std::to_string(bytes) + " bytes, found " +
            std::to_string(ec ? 0 : size));
    }
    return;
  }

  // A written model file holds exactly nx*nz values, and replaces an earlier file of that name
  // only once it is complete.
  std::vector<float> buf(n);
  gather_records(a, XFAST, buf);
  const std::string open_failure = "  IO_model error!\nmodel file " + fname + ": cannot open for writing";
  write_file_atomically(fname, buf.data(), bytes, open_failure);
}

}  // namespace vornal::myio
