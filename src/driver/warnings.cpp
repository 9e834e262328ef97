/*
 * Looks for settings and files that let a run start but probably not as meant, and prints a line
 * for each finding. The checks print nothing themselves: each returns its text, or nothing when
 * there is no cause, and startup_warnings collects the results on rank 0 and passes them to warn.
 * Nothing here stops the run or changes its parameters. Every process must call startup_warnings,
 * because it gathers core and thread counts before the other ranks leave. The models and the
 * wavelet must be in place by then, since several checks read their values.
 */
#include "driver/warnings.hpp"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/param_keys.hpp"
#include "config/setup.hpp"
#include "core/mympi0.hpp"
#include "driver/run_state.hpp"
#include "io/myio.hpp"

namespace vornal::warnings {

namespace {

// Four significant digits keep the messages short: 1500 stays "1500", 37.5 stays "37.5" and
// 1234.56 becomes "1235".
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Size of a file in bytes; nothing when it does not exist or is no regular file.
std::optional<std::uintmax_t> size_of(const std::string& name) {
  // The overloads with an error code are used so that a missing or unreadable file gives nothing
  // instead of an exception. The second test covers a file that vanishes or fails between the two
  // calls.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return std::nullopt;
  const std::uintmax_t n = std::filesystem::file_size(name, ec);
  if (ec) return std::nullopt;
  return n;
}

// The slowest velocity of the models the run has read (rank 0).
float slowest_velocity(const run_state& rs) {
  // Starting from infinity lets an empty array contribute nothing. With no model at all the result
  // stays infinite, and dispersion takes that as nothing to check.
  float v = std::numeric_limits<float>::infinity();
  for (const Array2* a : {&rs.vel, &rs.vel_true})
    for (std::size_t i = 0; i < a->size(); ++i) v = std::min(v, a->data()[i]);
  return v;
}

}  // namespace

// Flushed at once, so the line is not left in the buffer if the run stops soon after. The text is
// an argument and not the format, so a percent sign in a file name does no harm.
void warn(const std::string& text) {
  std::printf("warning: %s\n", text.c_str());
  std::fflush(stdout);
}

// Speaks only for a fresh inversion: with extIter other than 0, values already in the files are no
// cause for a warning.
std::optional<std::string> history_files(const entire_param& ep, std::int32_t extIter) {
  if (extIter != 0 || ep.op.FWI == 0) return std::nullopt;
  std::vector<const std::string*> names;
  if (!is_na(ep.io.dat_Err_file)) names.push_back(&ep.io.dat_Err_file);
  if (ep.io.V_TRU_AVAIL) names.push_back(&ep.io.vel_Err_file);
  std::string found;
  for (const std::string* n : names) {
    // The files are counted in values of 4 bytes, rounded down. A missing file counts as 0 like an
    // empty one, and neither is reported; a file of 40 bytes is reported with 10 values.
    const std::uintmax_t values = size_of(*n).value_or(0) / 4;
    if (values == 0) continue;
    found += (found.empty() ? "" : ", ") + *n + " (" + std::to_string(values) + (values == 1 ? " value)" : " values)");
  }
  if (found.empty()) return std::nullopt;
  return "extIter = 0 starts a fresh run, but the history files already hold values: " + found +
         "; this run appends its own behind them (delete the files to keep the histories apart)";
}

std::optional<std::string> misfit_keys(const entire_param& ep) {
  const op_param& op = ep.op;
  // The unset case must leave before the name is looked up: the names are indexed by misfit - 1,
  // so misfit has to be a number from 1 up to the count of names.
  if (op.FWI == 0 || op.misfit == kMisfitUnset || !op.Derr_mode_given) return std::nullopt;
  return "misfit = " + std::string(kMisfitNames[op.misfit - 1]) + " is given, so Derr_mode = " +
         std::to_string(op.Derr_mode) + " is ignored (Derr_mode chooses the misfit only without the key misfit)";
}

// Returns the first cause that applies. Those that clear the memory after every iteration come
// first, because then L-BFGS never has a history to use; the later ones only concern clears that
// fall at different iterations.
std::optional<std::string> lbfgs_clears(const entire_param& ep) {
  const sr_param& sr = ep.sr;
  if (ep.op.FWI == 0 || !uses_lbfgs(ep.op)) return std::nullopt;
  // With fewer bundles than sources some bundle must hold several, and only then do draws of
  // encoders matter. Then k also serves as a divisor below, so encode_every must not be 0.
  const bool encoded = sr.nbtot < sr.ns;
  const int k = sr.encode_every, w = sr.estimate_wavelet, h = sr.estimate_source_strength;
  const std::string see = " (see docs/guide.md, Which optimizer)";
  if (encoded && k == 1)
    return "optimizer = lbfgs with new encoders after every update (encode_every = 1): each draw clears the L-BFGS "
           "memory, so every iteration searches the preconditioned gradient; give encode_every >= 2" +
           see;
  if (w == 1)
    return "optimizer = lbfgs with a wavelet estimate after every iteration (estimate_wavelet = 1): each estimate "
           "clears the L-BFGS memory, so every iteration searches the preconditioned gradient" +
           see;
  if (h == 1)
    return "optimizer = lbfgs with a source strength estimate after every iteration (estimate_source_strength = 1): "
           "each estimate clears the L-BFGS memory, so every iteration searches the preconditioned gradient" +
           see;
  // A multiple lets every estimate coincide with a draw, so that it costs no extra clear. With k =
  // 3, w = 6 passes because 6 % 3 is 0, while w = 4 leaves 1 and warns.
  if (encoded && w > 0 && w % k != 0)
    return "optimizer = lbfgs: the wavelet estimates (every " + std::to_string(w) +
           " iterations) and the draws of "
           "encoders (every " +
           std::to_string(k) +
           ") clear the L-BFGS memory at different iterations; give estimate_wavelet a multiple of encode_every" + see;
  if (encoded && h > 0 && h % k != 0)
    return "optimizer = lbfgs: the source strength estimates (every " + std::to_string(h) +
           " iterations) and the draws of encoders (every " + std::to_string(k) +
           ") clear the L-BFGS memory at different iterations; give estimate_source_strength a multiple of "
           "encode_every" +
           see;
  // Here either interval may be the multiple, so both remainders must be nonzero: 2 and 6 pass
  // because 6 % 2 is 0, while 4 and 6 leave 4 and 2 and warn. This applies without encoding too.
  if (w > 0 && h > 0 && w % h != 0 && h % w != 0)
    return "optimizer = lbfgs: the wavelet estimates (every " + std::to_string(w) +
           " iterations) and the source strength estimates (every " + std::to_string(h) +
           ") clear the L-BFGS memory at different iterations; give one a multiple of the other" + see;
  return std::nullopt;
}

std::optional<std::string> model_range(const Array2& vel, const entire_param& ep) {
  // The test for an empty model must come first: minmax_element would return the end pointer for
  // it, and that is dereferenced below.
  if (ep.op.FWI == 0 || vel.size() == 0) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(vel.data(), vel.data() + vel.size());
  // Both limits belong to the range, so a model that just touches vmin or vmax gives no warning.
  if (*lo >= ep.dm.vmin && *hi <= ep.dm.vmax) return std::nullopt;
  return "the starting model " + ep.io.vel_ini_file + " holds velocities from " + num(*lo) + " to " + num(*hi) +
         ", outside [vmin, vmax] = [" + num(ep.dm.vmin) + ", " + num(ep.dm.vmax) +
         "]; the first model update clamps them into that range";
}

// The highest frequency, in Hz, at which the wavelet still has at least 1 % of its peak amplitude.
// Without a wavelet file no spectrum is taken and 2.5 times f0 is used: 25 Hz for f0 = 10.
float wavelet_top_frequency(const entire_param& ep) {
  const int nt = ep.dm.nt;
  if (is_na(ep.io.srcwvlt_file)) return 2.5f * ep.sr.f0;
  std::vector<float> spectrum(static_cast<std::size_t>(nt));
  myfftw0::r2hc(ep.sr.s.data(), spectrum.data());
  // Halfcomplex order: spectrum[k] real and spectrum[nt-k] imaginary part of frequency k.
  std::vector<double> amp(static_cast<std::size_t>(nt / 2 + 1));
  for (int k = 0; k <= nt / 2; ++k) {
    const double re = spectrum[static_cast<std::size_t>(k)];
    // Frequency 0 and, for even nt, frequency nt/2 have no imaginary part. Without this case k = 0
    // would read one past the end, and k = nt/2 would take its real part twice. For nt = 8, k = 3
    // pairs with element 5, while k = 4 stands alone.
    const double im = (k == 0 || 2 * k == nt) ? 0.0 : spectrum[static_cast<std::size_t>(nt - k)];
    amp[static_cast<std::size_t>(k)] = std::hypot(re, im);
  }
  const double peak = *std::max_element(amp.begin(), amp.end());
  // The scan runs downwards so that the first hit is the highest frequency; dips in the spectrum
  // below it do not matter.
  int top = 0;
  for (int k = nt / 2; k >= 0; --k)
    if (amp[static_cast<std::size_t>(k)] >= 0.01 * peak) {
      top = k;
      break;
    }
  // Neighbouring frequencies lie 1 / (nt dt) apart: with nt = 1000 and dt = 0.002 s that is 0.5
  // Hz, so top = 60 gives 30 Hz.
  return static_cast<float>(top / (static_cast<double>(nt) * ep.dm.dt));
}

// The lower-order stencil needs more points per wavelength. dispersion names the order by the same
// test on lx, so the two must change together.
double points_needed(const dm_param& dm) { return dm.lx == 2 ? 5.0 : 3.5; }

std::optional<std::string> dispersion(float vslow, float fmax, const dm_param& dm) {
  // Written as negated comparisons so that NaN is turned away together with zero and negative
  // values. The last test catches the infinity that slowest_velocity gives when there is no model.
  if (!(fmax > 0.0f) || !(vslow > 0.0f) || !std::isfinite(vslow)) return std::nullopt;
  const double need = points_needed(dm);
  // Shortest wavelength over grid spacing. For 1500 m/s, 40 Hz and dx = 10 m this is 37.5 / 10 =
  // 3.75 points: enough for a need of 3.5 but not for 5, where the advice becomes dx <= 1500 / 40
  // / 5 = 7.5.
  const double points = static_cast<double>(vslow) / fmax / dm.dx;
  if (points >= need) return std::nullopt;
  return "numerical dispersion: " + num(points) + " grid points per shortest wavelength (slowest velocity " +
         num(vslow) + " of the models, highest frequency " + num(fmax) + " Hz of the wavelet, dx = " + num(dm.dx) +
         "), fewer than the " + num(need) + " that the " + (dm.lx == 2 ? "fourth" : "eighth") +
         "-order stencil needs; dx <= " + num(vslow / fmax / need) + " would satisfy it";
}

// Lists the name and the expected size of every source's gather without touching the files;
// longer_files compares them with the disk. The list is empty for a run that reads no recorded
// data.
std::vector<needed_file> recorded_gathers(const entire_param& ep) {
  std::vector<needed_file> out;
  const io_param& io = ep.io;
  if (ep.op.FWI == 0 || is_na(io.csgin_file)) return out;
  const sr_param& sr = ep.sr;
  const std::uintmax_t nt = static_cast<std::uintmax_t>(ep.dm.nt);
  // Per source: all ng receivers (TOW = 0) or its window; the rows are nt time samples, or
  // the 2*nw values of the recorded spectra in frequency selection. With receiver windows
  // and no frequency selection every bundle is one source, named by its number.
  const std::uintmax_t rows = ep.op.SINU ? 2 * static_cast<std::uintmax_t>(std::max(sr.nw, 0)) : nt;
  for (int isrc = 1; isrc <= sr.ns; ++isrc) {
    // An empty window would give a count below zero, which would wrap to a huge size when made
    // unsigned, so it is held at 0. For 100 traces of 1000 samples the size is 4 * 1000 * 100 =
    // 400000 bytes.
    const int traces = ep.op.TOW == 0 ? sr.ng : std::max(ridx2(isrc, ep) - ridx1(isrc, ep) + 1, 0);
    out.push_back(
        {myio::gather_name(io.csgin_file, "", isrc, io.csgfile_ext), 4 * rows * static_cast<std::uintmax_t>(traces)});
  }
  return out;
}

// Names the first file that is too long and only counts the others, so many gathers still give one
// line. Missing files and files of exactly the right size or shorter are passed over.
std::optional<std::string> longer_files(const std::vector<needed_file>& files, const std::string& kind,
                                        const std::string& consequence) {
  const needed_file* first = nullptr;
  std::uintmax_t found = 0;
  int count = 0;
  for (const needed_file& f : files) {
    if (f.bytes == 0) continue;  // nothing is read from it
    const auto n = size_of(f.name);
    if (!n || *n <= f.bytes) continue;
    if (!first) {
      first = &f;
      found = *n;
    }
    ++count;
  }
  if (!first) return std::nullopt;
  return kind + " " + first->name + " is longer than the run needs: " + std::to_string(first->bytes) +
         " bytes expected, " + std::to_string(found) + " found" +
         (count > 1 ? " (and " + std::to_string(count - 1) + " more such files)" : std::string()) +
         "; only the leading part is read. " + consequence;
}

// Both lists are indexed by rank. The message shows the first affected rank as the example, but
// its advice uses the largest thread count among the affected ones, so that it suits them all.
// With cores {4, 1, 2} and threads {4, 4, 8}, ranks 1 and 2 are affected, rank 1 is shown and 8
// cores are advised.
std::optional<std::string> shared_cores(const std::vector<std::int32_t>& cores,
                                        const std::vector<std::int32_t>& threads) {
  int affected = 0, first = -1, most = 0;
  for (std::size_t r = 0; r < cores.size() && r < threads.size(); ++r) {
    // A count of 0 means that the affinity could not be read, so nothing can be said about that
    // rank.
    if (cores[r] <= 0 || cores[r] >= threads[r]) continue;
    if (first < 0) first = static_cast<int>(r);
    ++affected;
    most = std::max(most, static_cast<int>(threads[r]));
  }
  if (first < 0) return std::nullopt;
  const auto f = static_cast<std::size_t>(first);
  return std::to_string(affected) + " of " + std::to_string(cores.size()) +
         " processes run more OpenMP threads than their CPU affinity holds cores (rank " + std::to_string(first) +
         ": " + std::to_string(threads[f]) + " threads on " + std::to_string(cores[f]) +
         (cores[f] == 1 ? " core" : " cores") +
         "), so threads share cores and the run is several times slower; start mpirun with --bind-to none, or with "
         "--map-by slot:PE=" +
         std::to_string(most) + " to give each process " + std::to_string(most) + " cores";
}

// The number of cores the calling thread may run on, which a launcher's binding can make smaller
// than the machine's. A failed query gives 0, the value that shared_cores skips.
std::int32_t affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

void startup_warnings(run_state& rs, const std::string& parfile) {
  const entire_param& ep = rs.entire_param;
  // Both gathers must stand before the return of the other ranks: rank 0 would otherwise wait for
  // values that never come.
  const std::vector<std::int32_t> cores = mympi0::gather(affinity_cores());
  const std::vector<std::int32_t> threads = mympi0::gather(omp_get_max_threads());
  if (mympi0::rank != 0) return;

  // Results are pushed as they come, empty or not, and the empty ones are dropped at the end; the
  // order of the pushes is the order in which the warnings appear.
  std::vector<std::optional<std::string>> lines;
  for (const std::string& l : param_keys::unknown_key_lines(parfile)) lines.emplace_back(l);
  if (!rs.fit) lines.push_back(history_files(ep, rs.extIter));  // the fit appends to none
  lines.push_back(misfit_keys(ep));
  lines.push_back(lbfgs_clears(ep));
  lines.push_back(model_range(rs.vel, ep));
  lines.push_back(dispersion(slowest_velocity(rs), wavelet_top_frequency(ep), ep.dm));

  // Model files in the order they are read: the true model, then the starting model.
  const std::uintmax_t model_bytes = 4 * static_cast<std::uintmax_t>(rs.vel.size());
  std::vector<needed_file> models;
  if (ep.io.V_TRU_AVAIL) models.push_back({ep.io.vel_tru_file, model_bytes});
  models.push_back({ep.io.vel_ini_file, model_bytes});
  lines.push_back(longer_files(models, "model file",
                               "If the model was made with another nz or nx than this run's, it is read scrambled."));
  lines.push_back(longer_files(recorded_gathers(ep), "recorded gather",
                               "If the data were made with another nt or ng than this run's, every trace is read "
                               "scrambled."));
  lines.push_back(shared_cores(cores, threads));
  for (const auto& l : lines)
    if (l) warn(*l);
}

// Asks for the lines again from the parameter file, so it needs nothing kept from
// startup_warnings. It makes no collective call, so rank 0 does not wait for the others here.
void repeat_unknown_keys(const std::string& parfile) {
  if (mympi0::rank != 0) return;
  for (const std::string& l : param_keys::unknown_key_lines(parfile)) warn(l);
}

}  // namespace vornal::warnings
