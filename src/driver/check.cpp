// The dry run, vornal --check: the run's own set-up with nothing written, then the inputs the
// run reads before its first propagation, and a report of what the run would read, write,
// allocate and compute. Every stop is the run's own, made by the code the run uses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "config/param_keys.hpp"
#include "config/setup.hpp"
#include "core/mympi0.hpp"
#include "driver/run_state.hpp"
#include "driver/timing.hpp"
#include "io/myio.hpp"
#include "objective/objective.hpp"
#include "optim/lbfgs.hpp"
#include "source/encoding.hpp"

namespace vornal {

namespace {

namespace ms = mystring_mod;

// Per process, gathered on rank 0: bundle range, source range, the four byte counts; its node
// (the lowest rank on it), the node's memory and what it has available; the seconds of reading
// the process's recorded gathers once and the costs of one bundle (timing.hpp).
enum field {
  kBi1,
  kBi2,
  kSi1,
  kSi2,
  kMemCsg,
  kMemDrv,
  kMemPml,
  kMemFd,
  kNode,
  kNodeMem,
  kNodeAvail,
  kRead,
  kFwdFixed,
  kFwdStep,
  kAdjFixed,
  kAdjStep,
  kMisfit,
  kAlone,
  kFields
};

void line(const std::string& s) { std::printf("%s\n", s.c_str()); }

// "first .. last (n files)", or the one name.
std::string name_range(const std::string& first, const std::string& last, long long n) {
  if (n <= 1) return first;
  return first + " .. " + last + " (" + ms::decimal_text(n) + " files)";
}

// Values a history file holds now: the run appends to them.
std::string history_note(const std::string& fname) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(fname, ec);
  if (ec || size < 4) return "appended to; new";
  return "appended to; holds " + ms::decimal_text(static_cast<long long>(size / 4)) + " values now";
}

std::string gather_shape(long long rows, const char* what, long long traces) {
  return ms::decimal_text(rows) + " " + what + " x " + ms::decimal_text(traces) + " traces";
}

void report_reads(const run_state& rs, const std::string& parfile) {
  const entire_param& ep = rs.entire_param;
  const io_param& io = ep.io;
  const sr_param& sr = ep.sr;
  const dm_param& dm = ep.dm;
  const bool fwi = ep.op.FWI != 0;
  const std::string shape =
      ms::decimal_text(dm.nx) + " x " + ms::decimal_text(dm.nz) + " float32, XFAST=" + (io.XFAST ? "T" : "F");

  line("reads:");
  line("  parameter file        " + parfile);
  line(std::string(fwi ? "  starting model        " : "  model simulated       ") + io.vel_ini_file + " (" + shape +
       ")");
  if (io.V_TRU_AVAIL) line("  true model            " + io.vel_tru_file + " (" + shape + ")");
  if (is_na(io.srcwvlt_file)) {
    char f0[32];
    std::snprintf(f0, sizeof f0, "%g", static_cast<double>(sr.f0));
    line(std::string("  wavelet               built in, f0 = ") + f0 + " Hz");
  } else {
    line("  wavelet               " + io.srcwvlt_file + " (up to " + ms::decimal_text(dm.nt) + " float32)");
  }
  if (!is_na(io.source_strength_file))
    line("  source strengths      " + io.source_strength_file + " (" + ms::decimal_text(sr.ns) +
         " float32, one per source)");
  if (sr.waterBtm.allocated() && sr.waterBtm.size() > 0)
    line("  water bottom          " + io.waterbottom_file + " (" + ms::decimal_text(dm.nx) + " values)");
  if (fwi && sr.nbtot < sr.ns) {
    std::error_code ec;
    const std::string where = std::filesystem::absolute(rs.enc.table_path, ec).string();
    line("  quasi-random table    " + (ec ? rs.enc.table_path : where));
  }
  if (fwi && ep.op.SINU && !is_na(io.freq_encod_file))
    line("  frequency assignment  " + io.freq_encod_file + " (one block of " + ms::decimal_text(sr.nbtot) + " x " +
         ms::decimal_text(sr.nw) + " int32 per encoder draw)");
  if (!fwi) return;
  if (is_na(io.csgin_file)) {
    line("  recorded gathers      none (csgin_file = n/a)");
    return;
  }
  // Per source (time encoding, frequency selection) or per bundle (windows, one source each).
  const bool per_bundle = ep.op.TOW != 0 && !ep.op.SINU;
  const int n = per_bundle ? sr.nbtot : sr.ns;
  const std::string first = myio::gather_name(io.csgin_file, "", 1, io.csgfile_ext);
  const std::string last = myio::gather_name(io.csgin_file, "", n, io.csgfile_ext);
  const int window = std::clamp(sr.saptr, 0, sr.ng);  // receivers of a source's window, at most
  std::string what;
  if (ep.op.SINU) {
    what = "spectra, " + gather_shape(2LL * sr.nw, "values", window) + " at most";
  } else if (per_bundle) {
    what = gather_shape(dm.nt, "samples", window) + " at most";
  } else {
    what = gather_shape(dm.nt, "samples", sr.ng);
  }
  line("  recorded gathers      " + name_range(first, last, n) + ", " + what + "; each read by its process");
}

void report_writes(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const io_param& io = ep.io;
  const sr_param& sr = ep.sr;
  const int np = mympi0::nsize;

  line("writes:");
  const std::string runlog = "log/vornal.log";
  const std::string logs = per_rank_log_name(runlog, 0) + (np > 1 ? " .. " + per_rank_log_name(runlog, np - 1) : "");
  line("  run logs              " + runlog + ", " + logs + " (appended to)");
  if (ep.op.FWI == 0) {
    const std::string& out = io.csgout_file;
    line("  wavelet               " + myio::wavelet_name(out));
    if (ep.op.TOW == 0) {
      line("  gathers               " +
           name_range(myio::gather_name(out, "", 1, ".bin"), myio::gather_name(out, "", sr.ns, ".bin"), sr.ns));
    } else {
      line("  gathers               " +
           name_range(myio::gather_name(out, "M", 1, ".bin"), myio::gather_name(out, "M", sr.ns, ".bin"), sr.ns));
      line("  spectra               " +
           name_range(myio::gather_name(out, "S", 1, ".bin"), myio::gather_name(out, "S", sr.ns, ".bin"), sr.ns));
    }
    return;
  }
  // Saved iterations: 0 in a fresh run (the starting model), then every iteration run.
  const int lo = rs.extIter == 0 ? 0 : rs.extIter + 1;
  const int hi = rs.extIter == 0 ? std::max(rs.maxIter, 0) : rs.maxIter;
  const long long n = hi >= lo ? hi - lo + 1 : 0;
  auto per_iteration = [&](const char* label, const std::string& stem) {
    if (is_na(stem)) return;
    auto name = [&](int it) { return ms::name100(ms::trim_right(stem) + ms::decimal_text(it) + ".dat"); };
    line(std::string(label) + (n == 0 ? std::string("none (no iteration to run)") : name_range(name(lo), name(hi), n)));
  };
  per_iteration("  models                ", io.vel_out_file);
  per_iteration("  gradients             ", io.grd_ite_file);
  if (!is_na(io.dat_Err_file))
    line("  data error history    " + io.dat_Err_file + " (" + history_note(io.dat_Err_file) + ")");
  if (io.V_TRU_AVAIL) line("  model error history   " + io.vel_Err_file + " (" + history_note(io.vel_Err_file) + ")");
}

void report_layout(const Array2& info) {
  line("layout (" + ms::decimal_text(mympi0::nsize) + (mympi0::nsize == 1 ? " process):" : " processes):"));
  for (int r = 0; r < mympi0::nsize; ++r) {
    const int z = r + 1;
    const int bi1 = static_cast<int>(info(kBi1 + 1, z)), bi2 = static_cast<int>(info(kBi2 + 1, z));
    std::string s = "  rank " + ms::decimal_text(r) + ": ";
    if (bi1 > bi2) {
      s += "no bundle";
    } else {
      s += (bi1 == bi2 ? "bundle " + ms::decimal_text(bi1)
                       : "bundles " + ms::decimal_text(bi1) + ".." + ms::decimal_text(bi2));
      const int si1 = static_cast<int>(info(kSi1 + 1, z)), si2 = static_cast<int>(info(kSi2 + 1, z));
      s += si1 == si2 ? ", source " + ms::decimal_text(si1)
                      : ", sources " + ms::decimal_text(si1) + ".." + ms::decimal_text(si2);
    }
    line(s);
  }
}

double get(const Array2& info, field f, int r) { return info(f + 1, r + 1); }

void report_memory(const Array2& info, const std::vector<std::string>& hosts) {
  line("memory per process (MB) [csg, fwi_optim, pml, fdtd] & total, as the run's memory line:");
  double all = 0.0;
  std::vector<double> total(static_cast<std::size_t>(mympi0::nsize), 0.0);
  for (int r = 0; r < mympi0::nsize; ++r) {
    double m[4];
    for (int k = 0; k < 4; ++k) total[r] += m[k] = info(kMemCsg + k + 1, r + 1);
    std::printf("  rank %d: %.3f %.3f %.3f %.3f  total %.3f\n", r, m[0] * 1e-6, m[1] * 1e-6, m[2] * 1e-6, m[3] * 1e-6,
                total[r] * 1e-6);
    all += total[r];
  }
  std::printf("  all processes: %.3f\n", all * 1e-6);
  // The processes that share a node, added up, against what the node holds for the job.
  for (int n = 0; n < mympi0::nsize; ++n) {
    if (static_cast<int>(get(info, kNode, n)) != n) continue;
    std::vector<int> ranks;
    double sum = 0.0;
    for (int r = n; r < mympi0::nsize; ++r)
      if (static_cast<int>(get(info, kNode, r)) == n) ranks.push_back(r), sum += total[r];
    std::string who = ranks.size() == 1 ? "rank " + ms::decimal_text(n) : "ranks ";
    for (std::size_t i = 0; ranks.size() > 1 && i < ranks.size(); ++i) {
      // Runs of consecutive ranks as a..b.
      std::size_t j = i;
      while (j + 1 < ranks.size() && ranks[j + 1] == ranks[j] + 1) ++j;
      who += (i > 0 ? ", " : "") + ms::decimal_text(ranks[i]) +
             (j > i ? ".." + ms::decimal_text(ranks[j]) : std::string());
      i = j;
    }
    const std::string host = n < static_cast<int>(hosts.size()) && !hosts[n].empty() ? hosts[n] : "?";
    std::printf("  node %s (%s): %.3f, of %.3f the node holds (%.3f available now)\n", host.c_str(), who.c_str(),
                sum * 1e-6, get(info, kNodeMem, n) * 1e-6, get(info, kNodeAvail, n) * 1e-6);
  }
}

// A duration in the unit that reads best.
std::string duration(double s) {
  char b[32];
  if (s < 120.0)
    std::snprintf(b, sizeof b, "%.3g s", s);
  else if (s < 7200.0)
    std::snprintf(b, sizeof b, "%.3g min", s / 60.0);
  else
    std::snprintf(b, sizeof b, "%.3g h", s / 3600.0);
  return b;
}

// The estimates of an inversion made every k iterations (estimate_wavelet,
// estimate_source_strength): in the model of iteration extIter and every k iterations after,
// before maxIter (the last model's misfit keeps what its line search used; a continuation
// estimates in that model).
long long estimates_every(const run_state& rs, int k) {
  if (rs.entire_param.op.FWI == 0 || k <= 0) return 0;
  return std::max(rs.maxIter - rs.extIter - 1, 0) / k + 1;
}

// The iterations of an L-BFGS run that start with an empty memory, as far as set-up can tell:
// the first, and each one after a change of the misfit (new encoders of an encoded run, every
// encode_every iterations; a wavelet or a source strength estimate). A failed line search, a pair that is skipped
// and a direction that does not descend add more, unknown in advance.
long long empty_memory_iterations(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const int k = ep.sr.encode_every, w = ep.sr.estimate_wavelet, h = ep.sr.estimate_source_strength;
  const bool encoded = ep.sr.nbtot < ep.sr.ns;
  long long n = 0;
  for (int j = rs.extIter + 1; j <= rs.maxIter; ++j) {
    const int before = j - 1 - rs.extIter;  // iterations done when iteration j starts
    n += before == 0 || (encoded && k > 0 && before % k == 0) || (w > 0 && before % w == 0) ||
         (h > 0 && before % h == 0);
  }
  return n;
}

// The optimizer and what it keeps on rank 0, and the encoders' period of an encoded run.
void report_optimizer(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const op_param& op = ep.op;
  const double cells = static_cast<double>(ep.dm.nx) * ep.dm.nz;
  if (uses_lbfgs(op)) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.3f", 4.0 * myoptim::lbfgs_floats(op.lbfgs_memory, cells) * 1e-6);
    line("optimizer: L-BFGS with a memory of " + ms::decimal_text(op.lbfgs_memory) + " pairs (" +
         ms::decimal_text(2LL * op.lbfgs_memory) + " model-sized arrays and the recursion's vector in double on rank " +
         "0, " + mb + " MB, counted in its memory), the preconditioner (PRECND = " + ms::decimal_text(op.PRECND) +
         ") its first inverse Hessian; the first trial is the quasi-Newton step 1 once the memory holds a pair, the "
         "preconditioned gradient with the first-iteration step where it is empty (in " +
         ms::decimal_text(empty_memory_iterations(rs)) + " of the iterations at least)");
  } else {
    line("optimizer: the preconditioned conjugate gradient (Polak-Ribiere), restarted every CGreset = " +
         ms::decimal_text(op.CGreset) + " iterations");
  }
  if (ep.sr.nbtot < ep.sr.ns && ep.sr.encode_every > 1)
    line("encoders: new ones every " + ms::decimal_text(ep.sr.encode_every) +
         " iterations (encode_every) and after a failed line search");
}

// The expected wall-clock time of the run from the timings of every process: an evaluation of
// the misfit (and gradient) lasts as long as its slowest process, which propagates its bundles
// one after another and reads their recorded gathers.
void report_time(const run_state& rs, const Array2& info) {
  const entire_param& ep = rs.entire_param;
  const double steps = ep.op.MUTE == 2 ? 2.0 * ep.dm.nt : ep.dm.nt;
  const bool fwi = ep.op.FWI != 0;
  double misfit = 0.0, gradient = 0.0;  // the slowest process's seconds per evaluation
  double alone = 0.0;                   // and per strength estimate
  int slowest = 0;
  // A process without a bundle has timed none; its sources alone take the slowest one's time.
  double fwd_top = 0.0, misfit_top = 0.0;
  for (int r = 0; r < mympi0::nsize; ++r) {
    fwd_top = std::max(fwd_top, get(info, kFwdFixed, r) + steps * get(info, kFwdStep, r));
    misfit_top = std::max(misfit_top, get(info, kMisfit, r));
  }
  for (int r = 0; r < mympi0::nsize; ++r) {
    const double nb = std::max(0.0, get(info, kBi2, r) - get(info, kBi1, r) + 1.0);
    const double fwd = get(info, kFwdFixed, r) + steps * get(info, kFwdStep, r);
    const double adj = get(info, kAdjFixed, r) + steps * get(info, kAdjStep, r);
    const double m = get(info, kRead, r) + nb * (fwd + get(info, kMisfit, r));
    const double g = m + nb * adj;
    if ((fwi ? g : m) > (fwi ? gradient : misfit)) slowest = r;
    misfit = std::max(misfit, m);
    gradient = std::max(gradient, g);
    // Each source of the process alone: its propagation, the misfit's sums and the reading of
    // its gather (the bundles' reading shared out over their sources).
    const double sources = nb > 0.0 ? std::max(1.0, get(info, kSi2, r) - get(info, kSi1, r) + 1.0) : 1.0;
    const double per = nb > 0.0 ? fwd + get(info, kMisfit, r) + get(info, kRead, r) / sources : fwd_top + misfit_top;
    alone = std::max(alone, get(info, kAlone, r) * per);
  }
  const double fwd0 = get(info, kFwdFixed, slowest) + steps * get(info, kFwdStep, slowest);
  const double adj0 = get(info, kAdjFixed, slowest) + steps * get(info, kAdjStep, slowest);
  std::string basis = "from " + ms::decimal_text(std::min(kTimedStepsShort, ep.dm.nt - 1)) + " and " +
                      ms::decimal_text(std::min(kTimedStepsLong, ep.dm.nt)) +
                      " timed steps of one bundle on every process; the slowest, rank " + ms::decimal_text(slowest) +
                      ", takes " + duration(fwd0) + " for a forward propagation";
  if (fwi) basis += ", " + duration(adj0) + " for an adjoint one";
  if (!fwi) {
    line("  expected wall-clock time on this machine: " + duration(misfit) + " (" + basis +
         "; writing the gathers not counted)");
    return;
  }
  const long long n = std::max(rs.maxIter - rs.extIter, 0);
  // Each wavelet estimate is one forward modelling of the bundles, as long as a misfit; each
  // strength estimate one propagation of every source alone.
  const long long wavelets = estimates_every(rs, ep.sr.estimate_wavelet);
  const long long strengths = estimates_every(rs, ep.sr.estimate_source_strength);
  const double estimates = static_cast<double>(wavelets) * misfit + static_cast<double>(strengths) * alone;
  const std::string which = wavelets > 0 ? (strengths > 0 ? "wavelet and strength estimates" : "wavelet estimates")
                                         : "strength estimates";
  if (n == 0) {
    line("  expected wall-clock time on this machine: " + duration(gradient + estimates) + " (" + basis + ")");
    return;
  }
  // The gradient of the starting model and of every iteration's model but the last, whose
  // misfit alone is evaluated; the trials of the line searches.
  auto total = [&](long long trials) {
    return static_cast<double>(n) * gradient + static_cast<double>(trials * n + 1) * misfit + estimates;
  };
  std::string usual;
  if (ep.op.LSEARCH == 1 && uses_lbfgs(ep.op)) {
    // The quasi-Newton step is mostly taken at its first trial; the iterations that start with an
    // empty memory search the preconditioned gradient by the parabola, mostly with two.
    const long long empty = empty_memory_iterations(rs);
    const double t = total(1) + static_cast<double>(empty) * misfit;
    usual = duration(t) +
            " with 1 trial per quasi-Newton iteration (its step 1, taken when it lowers the misfit "
            "enough) and 2 for the " +
            ms::decimal_text(empty) +
            " iterations that start with an empty memory (the parabola's first step and its minimum), " +
            duration(total(1)) + " with 1 for every iteration";
  } else if (ep.op.LSEARCH == 1) {
    usual = duration(total(2)) +
            " with 2 trials per iteration (the parabola's first step and its minimum, as most "
            "of its searches take), " +
            duration(total(1)) + " with 1";
  } else {
    usual = duration(total(5)) +
            " with 5 trials per iteration (2 to bracket the step and 3 of Brent's method, as "
            "most line searches take), " +
            duration(total(2)) + " with 2";
  }
  line("  expected wall-clock time on this machine: " + usual + "; each further trial per iteration adds " +
       duration(static_cast<double>(n) * misfit) + (estimates > 0.0 ? ", the " + which + " included" : std::string()) +
       " (" + basis + ")");
}

void report_propagations(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const dm_param& dm = ep.dm;
  const long long nb = ep.sr.nbtot;
  const int steps = ep.op.MUTE == 2 ? 2 * dm.nt : dm.nt;
  const long long cells = static_cast<long long>(dm.x6 - dm.x1 + 1) * (dm.z6 - dm.z1 + 1);
  line("propagations (one bundle over " + ms::decimal_text(steps) + " time steps on the " +
       ms::decimal_text(dm.x6 - dm.x1 + 1) + " x " + ms::decimal_text(dm.z6 - dm.z1 + 1) + " = " +
       ms::decimal_text(cells) + " cells of the padded grid):");
  if (ep.op.FWI == 0) {
    line("  forward modelling: " + ms::decimal_text(nb) + ", one per source");
    return;
  }
  const long long n = std::max(rs.maxIter - rs.extIter, 0);
  const std::string b = ms::decimal_text(nb), b2 = ms::decimal_text(2 * nb);
  line("  misfit (one line-search trial): " + b + ", one forward propagation per bundle");
  line("  misfit and gradient: " + b2 +
       ", a forward and an adjoint propagation per bundle (the adjoint also "
       "rebuilds the source wavefield inside the model)");
  if (n == 0) {
    line("  this run: the misfit and gradient of the starting model only: " + b2);
    return;
  }
  // The starting gradient; per iteration the line search, then the gradient of the new model
  // (the misfit alone after the last iteration).
  const long long total = 2 * nb + n * 2 * nb + (n - 1) * 2 * nb + nb;
  const std::string iterations = ms::decimal_text(rs.extIter + 1) + ".." + ms::decimal_text(rs.maxIter);
  if (ep.op.LSEARCH == 1) {
    // One trial fewer than with the bracketing when the parabola's minimum lies next to the
    // first trial step.
    line("  per iteration: " + b2 + " for the gradient (" + b + " after the last iteration) + " + b +
         " per line-search trial (LSEARCH=1): 1 when the parabola through the misfit, its slope and the first "
         "trial has its minimum within 10 % of the first step" +
         (uses_lbfgs(ep.op) ? std::string(" or the quasi-Newton step lowers the misfit enough") : std::string()) +
         ", 2 when it is tried; where the parabola cannot "
         "decide, the bracketing goes on from them (more to grow or shrink), then up to 3 of Brent's method");
    line("  this run, iterations " + iterations + ", with 1 to 2 trials per iteration: " +
         ms::decimal_text(total - n * nb) + " to " + ms::decimal_text(total) + "; each further trial adds " + b);
    return;
  }
  line("  per iteration: " + b2 + " for the gradient (" + b + " after the last iteration) + " + b +
       " per line-search trial; the trials are not known in advance: at least 2 to bracket the step (more "
       "when the bracket has to grow or shrink), then up to 3 of Brent's method");
  line("  this run, iterations " + iterations + ", with 2 trials per iteration: " + ms::decimal_text(total) +
       "; each further trial adds " + b);
}

// The estimates of an inversion made every k iterations, `what` (estimate_wavelet,
// estimate_source_strength): in the models of iterations extIter, extIter + k, ... before
// maxIter, written as <vel_out_file><iteration><tail>; each adds `each`, `propagations`.
void report_estimates(const run_state& rs, const std::string& what, int k, const std::string& tail,
                      const std::string& each, long long propagations) {
  const long long n = estimates_every(rs, k);
  if (n == 0) return;
  const int first = rs.extIter, last = first + static_cast<int>(n - 1) * k;
  const io_param& io = rs.entire_param.io;
  auto name = [&](int it) { return ms::trim_right(io.vel_out_file) + ms::decimal_text(it) + tail; };
  line(what + ": " + ms::decimal_text(n) +
       (n > 1 ? ", in the models of iterations " + ms::decimal_text(first) + " .. " + ms::decimal_text(last) +
                    " (every " + ms::decimal_text(k) + ")"
              : ", in the model of iteration " + ms::decimal_text(first)) +
       ", " +
       (is_na(io.vel_out_file) ? std::string("not written (vel_out_file is n/a)")
                               : "written to " + name_range(name(first), name(last), n)) +
       "; each adds " + each + ", " + ms::decimal_text(propagations) + " propagations, " +
       ms::decimal_text(n * propagations) + " in this run");
}

// The dry run's report on rank 0, from the processes' figures; the exit status: 0, or 2 when
// the parameter file holds lines that name no key.
int report_check(const run_state& rs, const Array2& info, const std::vector<std::string>& hosts) {
  const entire_param& ep = rs.entire_param;
  const std::string& parfile = rs.parfile;
  const bool fwi = ep.op.FWI != 0;
  std::string mode;
  if (!fwi) {
    mode = "forward modelling, " + ms::decimal_text(ep.sr.ns) + " sources, one per bundle";
  } else {
    mode = rs.maxIter > rs.extIter
               ? "inversion, iterations " + ms::decimal_text(rs.extIter + 1) + ".." + ms::decimal_text(rs.maxIter)
               : std::string("inversion, the starting model's misfit and gradient only");
    mode += ", " + ms::decimal_text(ep.sr.nbtot) + " bundles of " + ms::decimal_text(ep.sr.ns) + " sources, ";
    if (ep.op.SINU) {
      mode += "frequency selection (" + ms::decimal_text(ep.sr.nw) + " frequency lines, up to " +
              ms::decimal_text(ep.sr.ncb) + " clans per bundle)";
    } else if (ep.sr.nbtot < ep.sr.ns) {
      mode += "time encoding";
    } else {
      mode += "one source per bundle, no encoding";
    }
  }
  line("vornal --check: " + mode);
  if (fwi) {
    line(objective::describe(ep));
    report_optimizer(rs);
  }
  report_reads(rs, parfile);
  report_writes(rs);
  report_layout(info);
  report_memory(info, hosts);
  report_propagations(rs);
  report_estimates(rs, "wavelet estimates", ep.sr.estimate_wavelet, "_wavelet.bin",
                   "one forward modelling of the bundles", ep.sr.nbtot);
  report_estimates(rs, "source strength estimates", ep.sr.estimate_source_strength, "_strength.bin",
                   "one propagation per source", ep.sr.ns);
  report_time(rs, info);
  line("check passed: every input was read and every set-up check made; the run would start. Nothing was written.");
  // A line that names no key is a remark to the run, which goes on with that key's default:
  // the check passes, but says so and ends with status 2, so that a script that checks
  // before it submits learns of it.
  const std::vector<std::string> unknown = param_keys::unknown_key_lines(parfile);
  if (!unknown.empty())
    line("check: " + ms::decimal_text(static_cast<long long>(unknown.size())) +
         (unknown.size() == 1 ? " line of parameter file " + parfile + " names"
                              : " lines of parameter file " + parfile + " name") +
         " no key (see the warnings above): the run would take " + (unknown.size() == 1 ? "it" : "them") +
         " for remarks and keep the defaults. Exit status 2.");
  std::fflush(stdout);
  return unknown.empty() ? 0 : 2;
}

}  // namespace

bool take_check_flag(int& argc, char** argv) {
  if (argc < 1) return false;
  bool found = false;
  int k = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      found = true;
    } else {
      argv[k++] = argv[i];
    }
  }
  argv[k] = nullptr;
  argc = k;
  return found;
}

int check_run(run_state& rs) {
  entire_param& ep = rs.entire_param;
  // As both modes begin: the encoders, which read the quasi-random table and the first block
  // of the frequency-assignment file when the run needs them.
  randomize_encoder(rs.pr, ep, rs.enc);
  // Every recorded time-domain gather of the process's bundles, through the run's reader (the
  // spectra of frequency selection were read by the set-up).
  // Their reading is timed: the run reads them at every evaluation.
  const double t_read = mympi0::wtime();
  if (ep.op.FWI != 0 && !ep.op.SINU)
    for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) load_n_encode_csg(ib, rs.pr, ep);
  const double read = mympi0::wtime() - t_read;

  // No process goes on to its end before every other has read its inputs: a process that
  // ends while another stops on a bad input can leave mpirun hung instead of ending the job.
  mympi0::barrier();

  // The processes time one bundle each at the same time, sharing the machine as in the run.
  const bundle_cost cost = time_a_bundle(rs);
  const mympi0::node_share node = mympi0::node_sum(0.0);
  const std::vector<std::string> hosts = mympi0::gather(mympi0::host_name());

  // Each process's share and memory, summed onto rank 0 (each fills its own row).
  Array2 mine(1, kFields, 1, mympi0::nsize), info(1, kFields, 1, mympi0::nsize);
  mine.fill(0.0f);
  info.fill(0.0f);
  const int z = mympi0::rank + 1;
  const pr& p = rs.pr;
  mine(kBi1 + 1, z) = static_cast<float>(p.bi1);
  mine(kBi2 + 1, z) = static_cast<float>(p.bi2);
  if (p.bi1 <= p.bi2) {
    mine(kSi1 + 1, z) = static_cast<float>(p.bund(p.bi1).si1);
    mine(kSi2 + 1, z) = static_cast<float>(p.bund(p.bi2).si2);
  }
  for (int k = 0; k < 4; ++k) mine(kMemCsg + k + 1, z) = static_cast<float>(rs.mem_bytes[k]);
  const std::pair<field, double> more[] = {
      {kNode, node.first},
      {kNodeMem, node_memory()},
      {kNodeAvail, node_memory_available()},
      {kRead, read},
      {kFwdFixed, cost.forward_fixed},
      {kFwdStep, cost.forward_step},
      {kAdjFixed, cost.adjoint_fixed},
      {kAdjStep, cost.adjoint_step},
      {kMisfit, cost.misfit},
      {kAlone, static_cast<double>(std::max(rs.alone.bi2 - rs.alone.bi1 + 1, 0))},
  };
  for (const auto& [f, v] : more) mine(f + 1, z) = static_cast<float>(v);
  mympi0::reduce_sum(mine, info);
  std::int32_t status = mympi0::rank == 0 ? report_check(rs, info, hosts) : 0;
  mympi0::bcast(status);
  return status;
}

}  // namespace vornal
