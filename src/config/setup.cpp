#include "config/setup.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "config/float_int.hpp"
#include "config/free_format.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"

// The derived values are formed with the operations in the order written, each rounded to
// single precision: no fused multiply-adds except the one asked for explicitly (nw).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vornal {

namespace ms = mystring_mod;

namespace {

constexpr float kTwoPi = 6.2831855f;

// Appends `tail` to a name that is given (not "n/a"), keeping the 100-character limit.
void extend_name(std::string& name, const std::string& tail) {
  if (!is_na(name)) name = ms::name100(ms::trim_right(name) + tail);
}

bool blank_line(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

[[noreturn]] void bad_param(const std::string& key, const std::string& value, const std::string& rule) {
  fatal("bad value for key " + key + ": " + value + " (" + rule + ")");
}

}  // namespace

void check_params(const entire_param& ep) {
  const op_param& op = ep.op;
  const dm_param& dm = ep.dm;
  const sr_param& sr = ep.sr;
  auto at_least = [](const char* key, long long v, long long lo) {
    if (v < lo) bad_param(key, ms::decimal_text(v), "must be at least " + ms::decimal_text(lo));
  };
  auto positive = [](const char* key, float v) {
    if (!(v > 0.0f)) bad_param(key, num(v), "must be positive");
  };
  at_least("nx", dm.nx, 1);
  // nz as given in the parameter file, before the rows added for FREESURF >= 2.
  at_least("nz", dm.nz - (op.FREESURF >= 2 ? op.FREESURF : 0), 1);
  at_least("nt", dm.nt, 3);
  at_least("ns", sr.ns, 1);
  at_least("ng", sr.ng, 1);
  at_least("nbundles", sr.nbtot, 1);
  at_least("nclans_per_bundle", sr.ncb, 1);
  positive("dx", dm.dx);
  positive("dt", dm.dt);
  positive("f0", sr.f0);
  if (dm.lx != 2 && dm.lx < 4) bad_param("FDhalfw", ms::decimal_text(dm.lx), "must be 2 or at least 4");
  at_least("npml", dm.npml, 1);
  if (op.CPML != 0 && op.CPML != 1) bad_param("CPML", ms::decimal_text(op.CPML), "must be 0 or 1");
  positive("vmax", dm.vmax);
  if (op.FWI != 0) {
    // The velocity bounds of the model updates and the conjugate-gradient cycle.
    positive("vmin", dm.vmin);
    if (dm.vmin > dm.vmax) bad_param("vmin", num(dm.vmin), "must not exceed vmax = " + num(dm.vmax));
    at_least("CGreset", op.CGreset, 1);
    at_least("CGresetBlock", op.CGresetBlock, 1);
  } else {
    at_least("FWD_sbsmp", op.FWD_sbsmp, 1);
  }
  // Sources and receivers stand on model cells; receivers in the order of increasing column.
  at_least("dg", sr.dg, 1);
  at_least("ds", sr.ds, 0);
  auto on_grid = [](const char* key, long long v, long long hi, const char* what) {
    if (v < 1 || v > hi)
      bad_param(key, ms::decimal_text(v), std::string(what) + " must lie in 1.." + ms::decimal_text(hi));
  };
  // The last position of a line: the step is the key named; the message shows the whole sum.
  auto last_on_grid = [&](const char* key, int first, int n, int step, const char* what, const char* formula) {
    const long long last = first + static_cast<long long>(n - 1) * step;
    if (last < 1 || last > dm.nx)
      bad_param(key, ms::decimal_text(step),
                std::string(what) + ", " + formula + " = " + ms::decimal_text(first) + "+(" + ms::decimal_text(n) +
                    "-1)*" + ms::decimal_text(step) + " = " + ms::decimal_text(last) + ", must lie in 1.." +
                    ms::decimal_text(dm.nx));
  };
  // Rows are reported as given in the parameter file: the rows added for FREESURF >= 2 have
  // moved them, and the model, down by pad rows.
  const int pad = op.FREESURF >= 2 ? op.FREESURF : 0;
  auto row_on_grid = [&](const char* key, int row, const char* what) {
    if (row < 1 || row > dm.nz) {
      std::string rule = std::string(what) + " must lie in " + ms::decimal_text(1 - pad) + ".." +
                         ms::decimal_text(static_cast<long long>(dm.nz) - pad);
      if (pad > 0) rule += ", the model being lowered by FREESURF = " + ms::decimal_text(pad) + " rows";
      bad_param(key, ms::decimal_text(static_cast<long long>(row) - pad), rule);
    }
  };
  on_grid("s1", sr.s1, dm.nx, "the column of the first source");
  last_on_grid("ds", sr.s1, sr.ns, sr.ds, "the column of the last source", "s1+(ns-1)*ds");
  row_on_grid("zs", sr.zs, "the source row");
  on_grid("g1", sr.g1, dm.nx, "the column of the first receiver");
  last_on_grid("dg", sr.g1, sr.ng, sr.dg, "the column of the last receiver", "g1+(ng-1)*dg");
  row_on_grid("zg", sr.zg, "the receiver row");
  if (op.SINU == 1 && 2LL * sr.nw + 1 > dm.nt)
    bad_param("nw", ms::decimal_text(sr.nw), "frequency selection needs 2*nw+1 <= nt = " + ms::decimal_text(dm.nt));
}

float init_entire_param(entire_param& ep, int extIter) {
  op_param& op = ep.op;
  dm_param& dm = ep.dm;
  sr_param& sr = ep.sr;
  io_param& io = ep.io;
  const bool root = mympi0::rank == 0;

  // 1. Never more bundles than sources.
  sr.nbtot = std::min(sr.nbtot, sr.ns);

  // 2. Forward modelling: one source per bundle, gathers written under csgout_file.
  if (op.FWI == 0) {
    if (is_na(io.csgout_file)) fatal("csgout_file needed for forward modeling!");
    dir_insert(io.csgout_file, trunc_int(sr.f0));
    sr.nbtot = sr.ns;
    sr.ncb = 1;
    if (root && !is_na(io.vel_tru_file)) io.vel_ini_file = io.vel_tru_file;
  }

  // 3., 4. Frequency selection when receiver windows are on and bundles hold several sources.
  op.SINU = (op.TOW != 0 && sr.nbtot < sr.ns) ? 1 : 0;
  if (op.MUTE == 2 && op.SINU == 0) op.MUTE = 0;

  // 5., 6. Added rows and the breakpoints of the padded grid.
  if (op.FREESURF >= 2) dm.nz += op.FREESURF;
  dm.z2 = 0;
  dm.z3 = 1;
  dm.z4 = dm.nz;
  dm.z5 = dm.nz + 1;
  dm.z6 = dm.nz + dm.npml;
  dm.x1 = 1 - dm.npml;
  dm.x2 = 0;
  dm.x3 = 1;
  dm.x4 = dm.nx;
  dm.x5 = dm.nx + 1;
  dm.x6 = dm.nx + dm.npml;
  dm.z1 = op.FREESURF == 1 ? 1 : 1 - dm.npml;

  // 7.-9. FFT plans and the frequency axis; nw counts the steps up to 2.5*f0, rounded.
  myfftw0::init_fftw(dm.nt);
  sr.w1 = sr.dw = kTwoPi / (static_cast<float>(dm.nt) * dm.dt);
  if (sr.nw <= 0) sr.nw = trunc_int(std::fma(dm.dt * 2.5f, static_cast<float>(dm.nt) * sr.f0, 0.5f));

  // 10. Sources and receivers move down with the added rows.
  const int pad = op.FREESURF >= 2 ? op.FREESURF : 0;
  sr.zs += pad;
  sr.zg += pad;

  // 11. Symmetric receiver window: t columns on either side of the source.
  if (op.TOW == 2) {
    const int t = sr.slead + sr.saptr - 1;
    sr.saptr = 2 * t + 1;
    sr.slead = -t;
  }

  // 12., 13. Mute window and the largest source delay (half a period, in steps).
  if (op.MUTE == 3 && op.TOW == 0) {
    const std::int32_t c = ceil_int(2.4f / dm.dt / sr.f0);
    sr.mskWinLen1 = c > INT_MIN ? c - 1 : c;
  }
  const int d = op.SINU == 1 ? 0 : ceil_int(0.5f / dm.dt / sr.f0);
  sr.MaxSrcDelay = sr.nbtot < sr.ns ? d : 0;

  // 14., 15. Water bottom, read on rank 0 and broadcast.
  float bytes = 0.0f;
  if (sr.z_fix_v < 1) {
    io.waterbottom_file = "n/a";
    sr.waterBtm.allocate(1, 0);
  } else if (!is_na(io.waterbottom_file)) {
    sr.waterBtm.allocate(1, dm.nx);
    if (root) read_tex_r1(sr.waterBtm, io.waterbottom_file, dm.nx);
    mympi0::bcast(sr.waterBtm.data(), static_cast<std::size_t>(sr.waterBtm.size()));
    bytes += 4.0f * static_cast<float>(dm.nx);
    sr.z_fix_v = pad + 1;
  }

  // 16. Wavelet: from the file (missing samples zero) or built in; rank 0, then broadcast.
  sr.s.allocate(1, dm.nt);
  sr.trctmp.allocate(1, dm.nt);
  bytes += 4.0f * 2.0f * static_cast<float>(dm.nt);
  if (root) {
    if (!is_na(io.srcwvlt_file)) {
      sr.s.fill(0.0f);
      int count = 0;
      read_binfile_r1(io.srcwvlt_file, sr.s, count);
    } else {
      ricker_t(sr.s, sr.f0, dm.dt);
    }
  }
  mympi0::bcast(sr.s.data(), static_cast<std::size_t>(sr.s.size()));

  // 17. Amplitude and phase spectrum of the wavelet for frequency selection. trctmp holds the
  // halfcomplex transform: (k+1) the real and (nt-k+1) the imaginary part of frequency k.
  if (op.TOW != 0 && sr.nbtot < sr.ns) {
    sr.sw.allocate(1, sr.nw);
    sr.phw.allocate(1, sr.nw);
    bytes += 4.0f * 2.0f * static_cast<float>(sr.nw);
    myfftw0::r2hc(sr.s.data(), sr.trctmp.data());
    // Real and imaginary parts are distinct only below nt/2; check_params stops the run
    // otherwise, so the lines are left zero here.
    if (2LL * sr.nw + 1 <= dm.nt) {
      for (int iw = 1; iw <= sr.nw; ++iw) {
        const float re = sr.trctmp(iw + 1);
        const float im = sr.trctmp(dm.nt - iw + 1);
        sr.sw(iw) = std::sqrt(re * re + im * im);
        sr.phw(iw) = std::atan2(im, re);
      }
    }
  }

  // 18., 19. Result names carry the bundle count; the true-model report is rank 0's.
  if (root) {
    const std::string n = ms::decimal_text(sr.nbtot);
    extend_name(io.vel_out_file, "B" + n + "_");
    extend_name(io.grd_ite_file, "B" + n + "_");
    extend_name(io.vel_Err_file, "B" + n + ".dat");
    extend_name(io.dat_Err_file, "B" + n + ".dat");
  }
  io.V_TRU_AVAIL = !is_na(io.vel_tru_file) && !is_na(io.vel_Err_file) && op.FWI != 0 && root;

  // 20. Recorded gathers live in the directory of the peak frequency.
  if (!is_na(io.csgin_file)) dir_insert(io.csgin_file, trunc_int(sr.f0));

  // 21. A continued run starts from the model saved after iteration extIter.
  if (extIter >= 1 && root && op.FWI != 0 && is_na(io.vel_out_file))
    fatal("extIter = " + ms::decimal_text(extIter) +
          " continues an earlier run, whose model is read from vel_out_file; vel_out_file is not given");
  if (extIter >= 1 && root)
    io.vel_ini_file = ms::name100(ms::trim_right(io.vel_out_file) + ms::decimal_text(extIter) + ".dat");

  check_params(ep);
  return bytes;
}

void kill_entire_param(entire_param& ep) {
  sr_param& sr = ep.sr;
  sr.waterBtm.release();
  sr.sw.release();
  sr.phw.release();
  sr.s.release();
  sr.trctmp.release();
}

void dir_insert(std::string& path, int n) {
  // The path as its 100-character field.
  std::string field = path.substr(0, std::min<std::size_t>(path.size(), 100));
  field.resize(100, ' ');
  // p: 1-based position of the last separator, '/' or '\', 0 when there is none.
  std::size_t p = 0;
  for (char sep : {'/', '\\'}) {
    const std::size_t i = field.rfind(sep);
    if (i != std::string::npos) p = std::max(p, i + 1);
  }
  const std::string dir = p == 0 ? "" : (p == 1 ? "/" : field.substr(0, p - 1));
  std::string file = field.substr(p, 50);
  std::string ext;
  const std::size_t dot = file.rfind('.');
  if (dot != std::string::npos) {
    ext = file.substr(dot, 8);
    file.resize(dot);
  }
  path = ms::name100(ms::trim_right(dir) + ms::decimal_text(n) + "/" + ms::trim_right(file) + ms::trim_right(ext));
}

void read_tex_r1(OffVec<float>& arr, const std::string& fname, int n) {
  arr.release();
  const std::string expected = ms::decimal_text(std::max(n, 0)) + " values expected";
  // A directory opens for reading but holds no lines: it cannot be opened as a text file.
  std::error_code ec;
  std::FILE* f = std::filesystem::is_directory(fname, ec) ? nullptr : std::fopen(fname.c_str(), "r");
  if (!f) fatal("cannot open text file " + fname + ": " + expected + ", 0 found");
  arr.allocate(1, n);
  int found = 0;
  std::string line;
  for (int lineno = 1; found < n && free_format::read_line(f, line); ++lineno) {
    // A free-format read passes over blank lines to the next value.
    if (blank_line(line)) continue;
    float v = 0.0f;
    if (!free_format::read_real(line, v)) {
      std::fclose(f);
      fatal("bad value on line " + ms::decimal_text(lineno) + " of text file " + fname + ": " + ms::trim(line));
    }
    arr(++found) = v;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || found < n)
    fatal("text file " + fname + " ends early: " + expected + ", " + ms::decimal_text(found) + " found");
}

void read_binfile_r1(const std::string& fname, OffVec<float>& arr, int& n) {
  n = 0;
  if (arr.size() == 0) return;  // no room: nothing to read
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fname, ec);
  const int count =
      ec ? 0 : static_cast<int>(std::min<std::uintmax_t>(size / 4, static_cast<std::uintmax_t>(arr.size())));
  std::FILE* f = ec ? nullptr : std::fopen(fname.c_str(), "rb");
  if (!f || count == 0) {
    if (f) std::fclose(f);
    fatal(std::string("  read error read_binfile_r1\n  file ") + fname +
          (f ? " holds no complete 4-byte value" : " cannot be opened"));
  }
  const std::size_t got = std::fread(arr.data(), sizeof(float), static_cast<std::size_t>(count), f);
  std::fclose(f);
  if (got != static_cast<std::size_t>(count))
    fatal("  read error read_binfile_r1\n  file " + fname + " cannot be read");
  n = count;
}

}  // namespace vornal
