#include "config/setup.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "config/float_int.hpp"
#include "config/free_format.hpp"
#include "config/key_table.hpp"
#include "config/lowpass.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/finite.hpp"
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

// Every process checks the same broadcast values: the stop is printed once, by rank 0.
[[noreturn]] void bad_param(const std::string& key, const std::string& value, const std::string& rule) {
  fatal_all("bad value for key " + key + ": " + value + " (" + rule + ")");
}

// nw derived from the peak frequency (step 9): the frequency steps up to 2.5*f0, rounded.
std::int32_t derived_nw(const dm_param& dm, const sr_param& sr) {
  return trunc_int(std::fma(dm.dt * 2.5f, static_cast<float>(dm.nt) * sr.f0, 0.5f));
}

// The first number of a file of the system, or -1.
double number_in(const char* path) {
  double v = -1.0;
  if (std::FILE* f = std::fopen(path, "r")) {
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) == 1) v = static_cast<double>(n);
    std::fclose(f);
  }
  return v;
}

// The memory this process may use, bytes: what the node holds for the job, or less where a
// resource limit of the process says so.
double memory_limit() {
  double limit = node_memory();
  for (int r : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit rl{};
    if (::getrlimit(r, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<double>(rl.rlim_cur));
  }
  return limit;
}

// Floats that a process needs at least, from the parameters alone, in double precision so
// that nothing overflows: the propagator's wavefields, coefficient and saved ring, the
// driver's model and work arrays, the wavelet and its transform, the gathers of one bundle and
// the per-source records of the process's share. It mirrors the allocations of the set-up
// (init_fdtd, alloc_mem, init_csg, init_bund) and leaves out what is small beside them.
double floats_needed(const entire_param& ep, long long nzt, long long nw) {
  const op_param& op = ep.op;
  const dm_param& dm = ep.dm;
  const sr_param& sr = ep.sr;
  auto pos = [](long long v) { return static_cast<double>(std::max(v, 0LL)); };
  auto padded = [](double n) { return std::ceil(n / 16.0) * 16.0 + 16.0; };  // row padding, at most
  const double lx = pos(dm.lx), npml = pos(dm.npml), nx = pos(dm.nx), nz = pos(nzt), nt = pos(dm.nt);
  const double gx = nx + 2.0 * npml, gz = nz + (op.FREESURF == 1 ? 1.0 : 2.0) * npml;
  const double fields =
      2.0 * padded(gx + 2.0 * lx) * (gz + 2.0 * lx) + padded(gx) * gz + 2.0 * padded(nx + 2.0) * (nz + 2.0) + nx * nz;
  const double ring = std::max(nt - 2.0, 0.0) * (2.0 * (nx + 2.0) * lx + 2.0 * lx * std::max(nz - 2.0 * lx + 2.0, 0.0));
  double driver = (mympi0::rank == 0 ? 9.0 : 5.0) * nx * nz;
  // The gradient smoothing of an inversion, on rank 0: mask, weights and one scratch.
  if (mympi0::rank == 0 && op.FWI != 0 && (dm.smooth_x > 0.0f || dm.smooth_z > 0.0f)) driver += 3.0 * nx * nz;
  // The L-BFGS memory on rank 0: m pairs of two arrays and the recursion's vector in double.
  if (mympi0::rank == 0 && op.FWI != 0 && uses_lbfgs(op)) driver += (2.0 * pos(op.lbfgs_memory) + 2.0) * nx * nz;
  const double wavelet = 4.0 * nt;  // s, trctmp, the transform's buffer and plan
  const double ng = pos(sr.ng);
  const double traces = op.TOW == 0 ? ng : std::min(std::max(pos(sr.saptr), 1.0), std::max(ng, 1.0));
  const double rows_e = op.SINU ? 2.0 * pos(nw) : nt;
  double gathers = nt * traces;          // c
  if (!op.SINU) gathers += nt * traces;  // o
  if (op.FWI != 0)
    gathers += rows_e * traces;  // e
  else if (op.TOW != 0)
    gathers += 2.0 * pos(nw) * traces;
  // The misfit's weights of the data selection (objective/objective.hpp), one source per bundle.
  const bool selection = sr.offset_min_given || sr.offset_max_given || sr.mute_t0_given || sr.mute_v_given ||
                         sr.mute_len_given || sr.mute_taper_given || sr.estimate_wavelet > 0 ||
                         sr.estimate_source_strength > 0;
  if (op.FWI != 0 && !op.SINU && sr.nbtot >= sr.ns && selection) gathers += nt * traces;
  const double sources = pos(sr.ns) / std::max(mympi0::nsize, 1);
  const double records = sources * (3.0 + 32.0);  // encoders and the source record, in floats
  return fields + ring + driver + wavelet + gathers + records;
}

// fmax must lie below the Nyquist frequency, and the filter's delay must leave part of the
// record: the delay grows as 1/fmax.
void check_fmax(const dm_param& dm, const sr_param& sr) {
  const float nyquist = 0.5f / dm.dt;
  if (!(sr.fmax < nyquist))
    bad_param("fmax", num(sr.fmax), "must be below the Nyquist frequency 1/(2*dt) = " + num(nyquist) + " Hz");
  const int L = lowpass::half_length(sr.fmax, dm.dt);
  if (L >= dm.nt)
    bad_param("fmax", num(sr.fmax),
              "the low-pass filter delays every trace by " + ms::decimal_text(L) + " samples (" +
                  num(static_cast<float>(L) * dm.dt) + " s), the record holds nt = " + ms::decimal_text(dm.nt) +
                  "; give a larger fmax or a longer record");
}

// The wavelet estimate's period, and the data selection: its values, and the one source per
// bundle it needs in an inversion (forward modelling takes no notice of it).
void check_selection(const entire_param& ep) {
  const sr_param& sr = ep.sr;
  key_table::check("estimate_wavelet", sr.estimate_wavelet);
  key_table::check("estimate_source_strength", sr.estimate_source_strength);
  const std::pair<const char*, std::pair<bool, float>> keys[] = {
      {"offset_min", {sr.offset_min_given, sr.offset_min}}, {"offset_max", {sr.offset_max_given, sr.offset_max}},
      {"mute_t0", {sr.mute_t0_given, sr.mute_t0}},          {"mute_v", {sr.mute_v_given, sr.mute_v}},
      {"mute_len", {sr.mute_len_given, sr.mute_len}},       {"mute_taper", {sr.mute_taper_given, sr.mute_taper}},
  };
  bool any = false;
  std::string given;
  for (const auto& [key, value] : keys) {
    if (!value.first) continue;
    if (!std::isfinite(value.second)) bad_param(key, num(value.second), "must be a finite number");
    any = true;
    given += (given.empty() ? "" : ", ") + std::string(key);
  }
  // The plain ranges of the key table, each only when given (the values are finite here).
  auto check_given = [](const char* key, bool given, float v) {
    if (given) key_table::check(key, v);
  };
  check_given("offset_min", sr.offset_min_given, sr.offset_min);
  check_given("offset_max", sr.offset_max_given, sr.offset_max);
  if (sr.offset_min_given && sr.offset_max_given && sr.offset_min > sr.offset_max)
    bad_param("offset_min", num(sr.offset_min), "must not exceed offset_max = " + num(sr.offset_max));
  check_given("mute_v", sr.mute_v_given, sr.mute_v);
  check_given("mute_len", sr.mute_len_given, sr.mute_len);
  check_given("mute_taper", sr.mute_taper_given, sr.mute_taper);
  if (sr.mute_taper_given && sr.mute_len_given && 2.0f * sr.mute_taper > sr.mute_len)
    bad_param("mute_taper", num(sr.mute_taper),
              "a taper at each edge of the mute window: 2*mute_taper must not exceed mute_len = " + num(sr.mute_len));
  if (any && ep.op.FWI != 0 && sr.nbtot < sr.ns) {
    std::string line = "data selection (" + given +
                       ") needs one source per bundle: its weights depend on the source, which an encoded "
                       "supergather mixes (nbundles = " +
                       ms::decimal_text(sr.nbtot) + " < ns = " + ms::decimal_text(sr.ns) +
                       "); give nbundles = " + ms::decimal_text(sr.ns);
    if (ep.op.SINU == 1) line += ", or select offsets by the receiver windows of frequency selection (slead, saptr)";
    fatal_all(line);
  }
}

// The strengths of source_strength_file into sr.strength(1..ns), on rank 0: exactly ns float32
// values, each finite and positive; anything else stops naming the file.
void read_strengths(sr_param& sr, const std::string& fname) {
  const std::string what = "source strength file " + fname + " (source_strength_file)";
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(fname, ec);
  const std::uintmax_t size = regular ? std::filesystem::file_size(fname, ec) : 0;
  std::FILE* f = regular && !ec ? std::fopen(fname.c_str(), "rb") : nullptr;
  if (!f) fatal(what + " cannot be opened");
  const std::uintmax_t need = 4 * static_cast<std::uintmax_t>(sr.ns);
  if (size != need) {
    std::fclose(f);
    fatal(what + " holds " + ms::decimal_text(static_cast<long long>(size)) + " bytes: one float32 strength per " +
          "source expected, ns = " + ms::decimal_text(sr.ns) + " values (" +
          ms::decimal_text(static_cast<long long>(need)) + " bytes)");
  }
  const std::size_t got = std::fread(sr.strength.data(), sizeof(float), static_cast<std::size_t>(sr.ns), f);
  std::fclose(f);
  if (got != static_cast<std::size_t>(sr.ns)) fatal(what + " cannot be read");
  for (int i = 1; i <= sr.ns; ++i) {
    const float h = sr.strength(i);
    if (!std::isfinite(h)) fatal(what + " holds a non-finite value (" + num(h) + ") for source " + ms::decimal_text(i));
    if (!(h > 0.0f))
      fatal(what + " holds the strength " + num(h) + " for source " + ms::decimal_text(i) +
            ": a strength multiplies the source's wavelet and must be positive");
  }
}

}  // namespace

double node_memory() {
  double limit = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
  if (!(limit > 0.0)) limit = 1e300;  // unknown: no limit from here
  const double group = number_in("/sys/fs/cgroup/memory.max");
  if (group > 0.0) limit = std::min(limit, group);
  return limit;
}

double node_memory_available() {
  double avail = -1.0;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char key[64];
    unsigned long long kb = 0;
    while (std::fscanf(f, "%63s %llu kB", key, &kb) == 2)
      if (std::string(key) == "MemAvailable:") {
        avail = 1024.0 * static_cast<double>(kb);
        break;
      }
    std::fclose(f);
  }
  const double limit = node_memory();
  if (avail < 0.0) avail = limit;
  const double used = number_in("/sys/fs/cgroup/memory.current");
  const double group = number_in("/sys/fs/cgroup/memory.max");
  if (group > 0.0 && used >= 0.0) avail = std::min(avail, std::max(group - used, 0.0));
  return std::min(avail, limit);
}

void check_extents(const entire_param& ep) {
  const op_param& op = ep.op;
  const dm_param& dm = ep.dm;
  const sr_param& sr = ep.sr;
  // Every extent of the padded grid fits an index, with room for the row padding.
  constexpr long long kIndexMax = INT_MAX - 64;
  const long long pad = op.FREESURF >= 2 ? op.FREESURF : 0;
  const long long nzt = static_cast<long long>(dm.nz) + pad;
  const long long nx = dm.nx, npml = dm.npml, lx = dm.lx;
  auto fits = [&](const char* axis, long long n, const char* key0, long long v0, const char* formula) {
    if (n <= kIndexMax) return;
    // The key named is the largest term of the sum.
    const char* key = key0;
    long long v = v0;
    if (2 * npml > v0 && 2 * npml >= 2 * lx)
      key = "npml", v = npml;
    else if (2 * lx > v0 && 2 * lx > 2 * npml)
      key = "FDhalfw", v = lx;
    bad_param(key, ms::decimal_text(v),
              std::string("the padded grid has ") + formula + " = " + ms::decimal_text(n) + " " + axis +
                  ", more than an index can count (" + ms::decimal_text(kIndexMax) + ")");
  };
  fits("columns", nx + 2 * npml + 2 * lx, "nx", nx, "nx+2*npml+2*FDhalfw");
  fits("rows", nzt + 2 * npml + 2 * lx, "nz", dm.nz, "nz+2*npml+2*FDhalfw");
  if (op.MUTE == 2 && 2LL * dm.nt > INT_MAX)
    bad_param("nt", ms::decimal_text(dm.nt), "MUTE = 2 runs 2*nt steps, more than a step counter can count");

  // Frequency lines 1..nw of a transform of nt samples: real and imaginary parts are distinct
  // only below nt/2. It matters wherever frequency-domain data are made or read: frequency
  // selection, and forward modelling with receiver windows (the S gathers). A meaningless nt,
  // dt or f0 is left to check_params.
  const bool freq_domain = op.SINU == 1 || (op.FWI == 0 && op.TOW != 0);
  const bool derivable = dm.nt >= 3 && dm.dt > 0.0f && sr.f0 > 0.0f;
  const long long nw = sr.nw > 0 ? sr.nw : (derivable ? derived_nw(dm, sr) : 0);
  if (freq_domain && dm.nt >= 3 && (sr.nw > 0 || derivable) && 2 * nw + 1 > dm.nt) {
    const std::string use =
        op.SINU == 1 ? "frequency selection needs" : "the frequency-domain gathers of receiver windows need";
    bad_param("nw", ms::decimal_text(nw) + (sr.nw > 0 ? "" : " (derived from f0)"),
              use + " 2*nw+1 <= nt = " + ms::decimal_text(dm.nt));
  }

  // The memory: a run that cannot fit stops here, before anything large is allocated or the
  // transform is planned. Each process against what it may use, and the processes that share
  // a node together against what the node holds. Processes may differ (their share, their
  // node), so they agree.
  const double need = 4.0 * floats_needed(ep, nzt, nw), limit = memory_limit();
  const mympi0::node_share node = mympi0::node_sum(need);
  const double node_limit = node_memory();
  std::string finding;
  char buf[200];
  if (need > limit) {
    std::snprintf(buf, sizeof buf, " (this run needs at least %.0f MB on process %d, which may use %.0f MB)",
                  need * 1e-6, mympi0::rank, limit * 1e-6);
    finding = std::string(kOutOfMemory) + buf;
  } else if (node.size > 1 && mympi0::rank == node.first && node.sum > node_limit) {
    const std::string host = mympi0::host_name();
    std::snprintf(buf, sizeof buf,
                  " (the %d processes on node %s, ranks from %d, need at least %.0f MB together; the node holds "
                  "%.0f MB)",
                  node.size, host.empty() ? "?" : host.c_str(), node.first, node.sum * 1e-6, node_limit * 1e-6);
    finding = std::string(kOutOfMemory) + buf;
  }
  mympi0::stop_if_any(finding);
}

void check_params(const entire_param& ep) {
  const op_param& op = ep.op;
  const dm_param& dm = ep.dm;
  const sr_param& sr = ep.sr;
  // The plain ranges of the key table, in this order.
  using key_table::check;
  for (const auto& [key, v] : {std::pair<const char*, double>{"nx", dm.nx},
                               // nz as given in the parameter file, before the rows added for FREESURF >= 2.
                               {"nz", dm.nz - (op.FREESURF >= 2 ? op.FREESURF : 0)},
                               {"nt", dm.nt},
                               {"ns", sr.ns},
                               {"ng", sr.ng},
                               {"nbundles", sr.nbtot},
                               {"nclans_per_bundle", sr.ncb},
                               {"dx", dm.dx},
                               {"dt", dm.dt},
                               {"f0", sr.f0},
                               {"FDhalfw", dm.lx},
                               {"npml", dm.npml},
                               {"CPML", op.CPML},
                               {"LSEARCH", op.LSEARCH},
                               {"vmax", dm.vmax},
                               // The lengths of the gradient smoothing (0: none along that axis).
                               {"smooth_x", dm.smooth_x},
                               {"smooth_z", dm.smooth_z}})
    check(key, v);
  if (op.FWI != 0) {
    // The velocity bounds of the model updates, the optimizer and the encoders' period.
    check("vmin", dm.vmin);
    if (dm.vmin > dm.vmax) bad_param("vmin", num(dm.vmin), "must not exceed vmax = " + num(dm.vmax));
    check("CGreset", op.CGreset);
    check("CGresetBlock", op.CGresetBlock);
    check("lbfgs_memory", op.lbfgs_memory);
    check("encode_every", sr.encode_every);
  } else {
    check("FWD_sbsmp", op.FWD_sbsmp);
  }
  // Sources and receivers stand on model cells; receivers in the order of increasing column.
  check("dg", sr.dg);
  check("ds", sr.ds);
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
  check_selection(ep);
  on_grid("s1", sr.s1, dm.nx, "the column of the first source");
  last_on_grid("ds", sr.s1, sr.ns, sr.ds, "the column of the last source", "s1+(ns-1)*ds");
  row_on_grid("zs", sr.zs, "the source row");
  on_grid("g1", sr.g1, dm.nx, "the column of the first receiver");
  last_on_grid("dg", sr.g1, sr.ng, sr.dg, "the column of the last receiver", "g1+(ng-1)*dg");
  row_on_grid("zg", sr.zg, "the receiver row");
  // Frequency selection compares each emitted line with the recorded line of the one source
  // that emits it: every clan must hold a single source.
  if (op.SINU == 1 && sr.nbtot >= 1) {
    const long long per_bundle = (static_cast<long long>(sr.ns) + sr.nbtot - 1) / sr.nbtot;
    if (sr.ncb < per_bundle)
      bad_param("nclans_per_bundle", ms::decimal_text(sr.ncb),
                "must be at least the number of sources per bundle in frequency selection, " +
                    ms::decimal_text(per_bundle) + " with ns = " + ms::decimal_text(sr.ns) +
                    " and nbundles = " + ms::decimal_text(sr.nbtot) + "; frequency selection follows from TOW = " +
                    ms::decimal_text(op.TOW) +
                    " (receiver windows moving with the source; 1 is TOW's default) with fewer bundles than "
                    "sources: give nclans_per_bundle=" +
                    ms::decimal_text(per_bundle) +
                    " for frequency selection, or TOW=0 for time encoding with every source recorded on all "
                    "receivers");
  }
  // The misfit: its stabiliser, and the kinds that compare lines.
  key_table::check("eps_misfit", sr.eps_misfit);
  if (op.FWI != 0 && op.SINU == 1 && (op.misfit == kMisfitCorrelation || op.misfit == kMisfitEnvelope))
    bad_param("misfit", kMisfitNames[op.misfit - 1],
              "frequency selection (TOW = " + ms::decimal_text(op.TOW) + ", nbundles = " + ms::decimal_text(sr.nbtot) +
                  " < ns = " + ms::decimal_text(sr.ns) +
                  ") compares the emitted lines: it takes misfit = difference or gain");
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
    if (is_na(io.csgout_file)) fatal_all("csgout_file needed for forward modeling!");
    dir_insert(io.csgout_file, trunc_int(sr.f0));
    sr.nbtot = sr.ns;
    sr.ncb = 1;
    if (root && !is_na(io.vel_tru_file)) io.vel_ini_file = io.vel_tru_file;
  }

  // 3., 4. Frequency selection when receiver windows are on and bundles hold several sources.
  op.SINU = (op.TOW != 0 && sr.nbtot < sr.ns) ? 1 : 0;
  if (op.MUTE == 2 && op.SINU == 0) op.MUTE = 0;

  // Sizes, in 64 bits, before anything is extended, allocated or planned.
  check_extents(ep);

  // 5., 6. Added rows and the breakpoints of the padded grid.
  if (op.FREESURF >= 2) dm.nz += op.FREESURF;
  set_breakpoints(dm, op.FREESURF);

  // 7.-9. FFT plans and the frequency axis; nw counts the steps up to 2.5*f0, rounded.
  myfftw0::init_fftw(dm.nt);
  sr.w1 = sr.dw = kTwoPi / (static_cast<float>(dm.nt) * dm.dt);
  const bool nw_given = sr.nw > 0;
  if (sr.nw <= 0) sr.nw = derived_nw(dm, sr);

  // Frequency continuation: the low-pass filter of wavelet and recorded data (off without
  // fmax; a meaningless dt or nt is left to check_params). In frequency selection fmax also
  // caps the lines used: the lines up to fmax, rounded, when nw is not given.
  lowpass::init(0.0f, dm.dt, dm.nt);
  if (sr.fmax > 0.0f && dm.dt > 0.0f && dm.nt >= 3) {
    check_fmax(dm, sr);
    lowpass::init(sr.fmax, dm.dt, dm.nt);
    if (op.SINU == 1) {
      const int cap = trunc_int(std::fma(dm.dt, static_cast<float>(dm.nt) * sr.fmax, 0.5f));
      sr.nw = nw_given ? std::min(sr.nw, cap) : cap;
    }
  }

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
    mympi0::on_root([&] { read_tex_r1(sr.waterBtm, io.waterbottom_file, dm.nx); });
    mympi0::bcast(sr.waterBtm.data(), static_cast<std::size_t>(sr.waterBtm.size()));
    bytes += 4.0f * static_cast<float>(dm.nx);
    sr.z_fix_v = pad + 1;
  }

  // 16. Wavelet: from the file (missing samples zero) or built in; rank 0, then broadcast.
  sr.s.allocate(1, dm.nt);
  sr.trctmp.allocate(1, dm.nt);
  bytes += 4.0f * 2.0f * static_cast<float>(dm.nt);
  mympi0::on_root([&] {
    if (!is_na(io.srcwvlt_file)) {
      sr.s.fill(0.0f);
      int count = 0;
      read_binfile_r1(io.srcwvlt_file, sr.s, count);
      const std::size_t bad = first_nonfinite(sr.s.data(), static_cast<std::size_t>(count));
      if (bad < static_cast<std::size_t>(count))
        fatal("wavelet file " + io.srcwvlt_file + " holds a non-finite value (" + num(sr.s(static_cast<int>(bad) + 1)) +
              ") at sample " + ms::decimal_text(static_cast<long long>(bad) + 1));
    } else {
      ricker_t(sr.s, sr.f0, dm.dt);
    }
    lowpass::apply(sr.s.data());  // frequency continuation (nothing without fmax)
  });
  mympi0::bcast(sr.s.data(), static_cast<std::size_t>(sr.s.size()));

  // The strength of every source: given (source_strength_file), or 1 until the inversion
  // estimates it. Without either key no strengths exist and every source fires the wavelet
  // as it is.
  const bool strengths_estimated = op.FWI != 0 && sr.estimate_source_strength > 0;
  if ((!is_na(io.source_strength_file) || strengths_estimated) && sr.ns >= 1) {
    sr.strength.allocate(1, sr.ns);
    sr.strength.fill(1.0f);
    sr.strength_out.allocate(1, sr.ns);
    sr.strength_out.fill(0);
    bytes += 8.0f * static_cast<float>(sr.ns);
    if (!is_na(io.source_strength_file)) {
      mympi0::on_root([&] { read_strengths(sr, io.source_strength_file); });
      mympi0::bcast(sr.strength.data(), static_cast<std::size_t>(sr.ns));
    }
  }

  // 17. Amplitude and phase spectrum of the wavelet for frequency selection. trctmp holds the
  // halfcomplex transform: (k+1) the real and (nt-k+1) the imaginary part of frequency k. The
  // amplitude carries the 2/nt of the recorded spectra (convert2fdomain): the line
  // sw*cos(w t + phw) is the one that the wavelet's own record holds, so a source emitting it
  // makes the lines that a forward run writes into its "S" files.
  if (op.TOW != 0 && sr.nbtot < sr.ns) {
    sr.sw.allocate(1, sr.nw);
    sr.phw.allocate(1, sr.nw);
    bytes += 4.0f * 2.0f * static_cast<float>(sr.nw);
    myfftw0::r2hc(sr.s.data(), sr.trctmp.data());
    // Real and imaginary parts are distinct only below nt/2; check_params stops the run
    // otherwise, so the lines are left zero here.
    if (2LL * sr.nw + 1 <= dm.nt) {
      const float scale = 2.0f / static_cast<float>(dm.nt);
      for (int iw = 1; iw <= sr.nw; ++iw) {
        const float re = sr.trctmp(iw + 1);
        const float im = sr.trctmp(dm.nt - iw + 1);
        sr.sw(iw) = scale * std::sqrt(re * re + im * im);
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
  mympi0::on_root([&] {
    if (extIter >= 1 && op.FWI != 0 && is_na(io.vel_out_file))
      fatal("extIter = " + ms::decimal_text(extIter) +
            " continues an earlier run, whose model is read from vel_out_file; vel_out_file is not given");
    if (extIter >= 1)
      io.vel_ini_file = ms::name100(ms::trim_right(io.vel_out_file) + ms::decimal_text(extIter) + ".dat");

    // Forward modelling of an iteration's model: the name carries ns bundles (one source per
    // bundle), which an encoded inversion's results never do. Say so instead of an I/O error.
    if (extIter >= 1 && op.FWI == 0) {
      if (is_na(io.vel_out_file))
        fatal("extIter = " + ms::decimal_text(extIter) + " selects the model saved after iteration " +
              ms::decimal_text(extIter) + ", named by vel_out_file; vel_out_file is not given");
      std::error_code ec;
      const std::string model = ms::trim_right(io.vel_ini_file);
      if (!std::filesystem::exists(model, ec))
        fatal("model file " + model + " does not exist: extIter = " + ms::decimal_text(extIter) +
              " selects the model saved after iteration " + ms::decimal_text(extIter) + ", with ns = " +
              ms::decimal_text(sr.ns) + " bundles in its name in forward modelling");
    }
  });

  check_params(ep);
  return bytes;
}

void set_breakpoints(dm_param& dm, std::int8_t FREESURF) {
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
  dm.z1 = FREESURF == 1 ? 1 : 1 - dm.npml;
}

void kill_entire_param(entire_param& ep) {
  sr_param& sr = ep.sr;
  sr.waterBtm.release();
  sr.strength.release();
  sr.strength_out.release();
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
    if (line.size() > free_format::kMaxLineLength) {
      std::fclose(f);
      fatal("text file " + fname + ", line " + ms::decimal_text(lineno) + ": longer than " +
            ms::decimal_text(static_cast<long long>(free_format::kMaxLineLength)) +
            " characters; it is not a text file of one value per line");
    }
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
