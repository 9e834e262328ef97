// The look at the fit (--fit): for a model and the run's parameter file, every chosen source is
// modelled on its own, as in forward modelling, and its modelled gather and its residual
// (observed - modelled) are written beside the run's results, with one line of data error per
// source.
//
// The comparison is in the time domain, with the recorded gathers the run reads: with TOW = 0
// the per-source files of all receivers, with TOW != 0 and one source per bundle the
// per-source files of the source's receiver window (the "M" files of forward modelling). The
// recorded data of frequency selection are spectra, which make no gathers to look at: that
// case is refused with a line that says what to give instead.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/myparser.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "driver/progress.hpp"
#include "driver/wavelet_estimate.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "io/myio.hpp"
#include "objective/objective.hpp"
#include "source/encoding.hpp"

namespace vornal {

namespace ms = mystring_mod;

namespace {

const char* const kFitSourcesRule = "a list of source numbers in 1..ns such as 1,5,12 or 3-8, or all";

// fit_sources: "all", or numbers and ranges a-b separated by commas or blanks; chosen(1..ns).
std::vector<bool> parse_sources(const std::string& text, int ns) {
  std::vector<bool> chosen(static_cast<std::size_t>(ns) + 1, false);
  const std::string t = ms::trim(text);
  auto bad = [&](const std::string& why) {
    fatal("bad value for key fit_sources: " + t + " (" + why + "; " + kFitSourcesRule + ")");
  };
  if (t == "all") {
    std::fill(chosen.begin() + 1, chosen.end(), true);
    return chosen;
  }
  std::size_t i = 0;
  bool any = false;
  auto number = [&]() {
    const std::size_t b = i;
    long long v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - b < 10) v = 10 * v + (t[i++] - '0');
    if (i == b) bad("a source number expected at \"" + t.substr(b) + "\"");
    return v;
  };
  while (i < t.size()) {
    if (t[i] == ',' || t[i] == ' ') {
      ++i;
      continue;
    }
    const long long a = number();
    long long z = a;
    if (i < t.size() && t[i] == '-') {
      ++i;
      z = number();
    }
    if (a < 1 || z > ns || z < a)
      bad(a == z ? "source " + ms::decimal_text(a) + " is not in 1.." + ms::decimal_text(ns)
                 : "range " + ms::decimal_text(a) + "-" + ms::decimal_text(z) + " is not within 1.." +
                       ms::decimal_text(ns));
    for (long long k = a; k <= z; ++k) chosen[static_cast<std::size_t>(k)] = true;
    any = true;
  }
  if (!any) bad("no source named");
  return chosen;
}

// The iterations k of the files <stem><k><tail> in the directory of stem, k as the program
// writes it (plain decimal). Rank 0.
std::vector<long long> iterations_of(const std::string& stem, const std::string& tail) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(stem).parent_path();
  const std::string base = fs::path(stem).filename().string();
  std::vector<long long> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= base.size() + tail.size() || name.compare(0, base.size(), base) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string digits = name.substr(base.size(), name.size() - base.size() - tail.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ms::decimal_text(std::stoll(digits)) != digits || !it->is_regular_file(ec)) continue;  // as written
    found.push_back(std::stoll(digits));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The stem of the run's per-iteration models, <vel_out_file>B<nbundles>_, or "" without one.
std::string model_stem(const io_param& io, int nbundles) {
  if (is_na(io.vel_out_file)) return {};
  return ms::trim_right(io.vel_out_file) + "B" + ms::decimal_text(nbundles) + "_";
}

// The last model the run wrote: <vel_out_file>B<nbundles>_<k>.dat with the largest k found
// in its directory (a run continued in stages goes on past the maxIter of its first file).
// Rank 0.
std::string last_model(const std::string& stem) {
  if (stem.empty())
    fatal("fit: no fit_model given, and vel_out_file is not given, so there is no model of the run to take");
  const std::vector<long long> ks = iterations_of(stem, ".dat");
  if (ks.empty()) fatal("fit: no fit_model given, and no model of the run found: no file " + stem + "N.dat");
  return ms::name100(stem + ms::decimal_text(ks.back()) + ".dat");
}

// The estimate the run used in `model`, when it makes them (every > 0: estimate_wavelet or
// estimate_source_strength): the estimate <stem><j><tail> with the largest j up to the model's
// iteration k (the run estimates in the model of an iteration before it uses it), or the last
// estimate when the model is none of the run's. "" when the run estimates nothing or no
// estimate is there. Rank 0.
std::string run_estimate(int every, const std::string& stem, const std::string& model, const std::string& tail) {
  if (every <= 0 || stem.empty()) return {};
  long long k = -1;
  const std::string m = ms::trim_right(model);
  for (long long it : iterations_of(stem, ".dat"))
    if (m == stem + ms::decimal_text(it) + ".dat") k = it;
  std::string best;
  for (long long j : iterations_of(stem, tail))
    if (k < 0 || j <= k) best = stem + ms::decimal_text(j) + tail;
  return best;
}

// Where the gathers of the fit go: the directory of the run's models (vel_out_file), else that
// of the model; the model's name without its extension. Rank 0.
std::string output_stem(const io_param& io, const std::string& model) {
  namespace fs = std::filesystem;
  fs::path dir = is_na(io.vel_out_file) ? fs::path(model).parent_path() : fs::path(io.vel_out_file).parent_path();
  const std::string key = is_na(io.vel_out_file) ? "fit_model" : "vel_out_file";
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    fatal("fit: the directory " + dir.string() + " of " + key + ", where the fit writes its gathers, does not exist");
  if (::access(dir.c_str(), W_OK) != 0)
    fatal("fit: the directory " + dir.string() + " of " + key + ", where the fit writes its gathers, is not writable");
  const fs::path name = fs::path(model).stem();
  return dir == "." ? name.string() : (dir / name).string();
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string es(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4e", v);
  return b;
}

}  // namespace

bool wants_fit(int argc, char** argv) { return myparser::has_flag(myparser::args_t(argv + 1, argv + argc), "--fit"); }

void fit_all(run_state& rs, int* argc, char*** argv) {
  mympi0::init_mpi(argc, argv);
  choose_simd_target();
  choose_time_blocks();
  init_params(rs, myparser::args_t(*argv + 1, *argv + *argc));

  entire_param& ep = rs.entire_param;
  const bool root = mympi0::rank == 0;
  const int ns = ep.sr.ns;
  const int nb_run = std::min(ep.sr.nbtot, ns);  // the run's bundles, as its result names count them
  if (ns < 1) fatal("bad value for key ns: " + ms::decimal_text(ns) + " (must be at least 1)");
  if (nb_run < 1) fatal("bad value for key nbundles: " + ms::decimal_text(nb_run) + " (must be at least 1)");
  if (ep.op.TOW != 0 && nb_run < ns)
    fatal("fit: frequency selection (TOW = " + ms::decimal_text(ep.op.TOW) +
          ", nbundles = " + ms::decimal_text(nb_run) + " < ns = " + ms::decimal_text(ns) +
          ") reads recorded spectra, and the fit compares time-domain gathers: give nbundles=" + ms::decimal_text(ns) +
          " and a csgin_file that names the time-domain files of the receiver windows"
          " (the M files of forward modelling)");
  if (is_na(ep.io.csgin_file))
    fatal("fit: csgin_file is not given; the fit compares modelled gathers with the recorded ones");

  std::string sources_text;
  myparser::readcmdstring(rs.args, "fit_sources", sources_text, std::string("all"));
  const std::vector<bool> chosen = parse_sources(sources_text, ns);

  std::string model, stem, estimate, strengths;
  myparser::readcmdstring(rs.args, "fit_model", model, std::string("n/a"));
  if (root) {
    const std::string run_stem = model_stem(ep.io, nb_run);
    if (is_na(model)) model = last_model(run_stem);
    stem = output_stem(ep.io, model);
    estimate = run_estimate(ep.sr.estimate_wavelet, run_stem, model, "_wavelet.bin");
    strengths = run_estimate(ep.sr.estimate_source_strength, run_stem, model, "_strength.bin");
    ep.io.vel_ini_file = model;  // the set-up reads, checks and broadcasts it as the model
  }
  mympi0::bcast_name(model);
  mympi0::bcast_name(stem);

  // Every source on its own, with neutral encoders, as in forward modelling; the recorded
  // gathers are read as the inversion reads them.
  ep.op.FWI = 1;
  ep.sr.nbtot = ns;
  ep.sr.ncb = 1;
  rs.extIter = 0;
  rs.fit = true;
  init_setup(rs);

  const int nt = ep.dm.nt;
  // The wavelet: the one the run fired in this model. A run that estimates it fired its
  // estimates, as written (filtered already by the fmax of the stage that made them).
  std::string wavelet_used;
  if (root) {
    if (!estimate.empty()) {
      myio::read_record(estimate, ep.sr.s.data(), static_cast<std::size_t>(nt));
      wavelet_used = "the run's estimate " + estimate;
    } else {
      wavelet_used = is_na(ep.io.srcwvlt_file) ? "the built-in Ricker wavelet of f0 = " + num(ep.sr.f0) + " Hz"
                                               : "srcwvlt_file " + ms::trim_right(ep.io.srcwvlt_file);
      if (ep.sr.fmax > 0.0f) wavelet_used += ", filtered by fmax";
      if (ep.sr.estimate_wavelet > 0) wavelet_used += " (the run estimates the wavelet, but no estimate of it is there)";
    }
  }
  mympi0::bcast(ep.sr.s.data(), static_cast<std::size_t>(nt));
  // The strengths the run fired in this model: its estimate for it, else source_strength_file
  // (read by the set-up), else 1.
  std::string strengths_used;
  if (ep.sr.strength.allocated()) {
    if (root) {
      if (!strengths.empty()) {
        myio::read_record(strengths, ep.sr.strength.data(), static_cast<std::size_t>(ns));
        strengths_used = "the run's estimate " + strengths;
      } else if (!is_na(ep.io.source_strength_file)) {
        strengths_used = "source_strength_file " + ms::trim_right(ep.io.source_strength_file);
      } else {
        strengths_used = "1 for every source (the run estimates them, but no estimate of them is there)";
      }
    }
    mympi0::bcast(ep.sr.strength.data(), static_cast<std::size_t>(ns));
  }
  int mine = 0;
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) mine += chosen[static_cast<std::size_t>(ib)] ? 1 : 0;
  int nchosen = 0;
  for (int i = 1; i <= ns; ++i) nchosen += chosen[static_cast<std::size_t>(i)] ? 1 : 0;
  if (root) {
    std::string line = "fit: model " + model + ", " + ms::decimal_text(nchosen) + " of " + ms::decimal_text(ns) +
                       " sources; gathers " + stem + "_mod<source>.bin (modelled) and " + stem +
                       "_res<source>.bin (observed - modelled), and " + stem +
                       "_obs<source>.bin (observed, as the misfit sees them)";
    if (ep.io.V_TRU_AVAIL) {
      const int zfrom = ep.op.FREESURF >= 2 ? ep.op.FREESURF + 1 : rs.vel.zlo();
      line += "; model error " + es(myio::vel_err(rs.vel, rs.vel_true, zfrom));
    }
    std::printf("%s\nfit: wavelet: %s\n", line.c_str(), wavelet_used.c_str());
    if (!strengths_used.empty()) std::printf("fit: source strengths: %s\n", strengths_used.c_str());
    std::fflush(stdout);
  }

  // Per source: plain misfit, recorded energy, the run's own misfit measure, first receiver,
  // traces; summed onto rank 0, where every source has one owner.
  enum { kMisfit = 1, kEnergy, kRunMisfit, kFirst, kTraces, kRows = kTraces };
  Array2 stats(1, kRows, 1, ns), total(1, kRows, 1, ns);
  stats.fill(0.0f);
  total.fill(0.0f);

  // The least-squares wavelet of the model against the chosen recorded gathers, from the
  // same modelling.
  if (!wavelet_fit::ready()) wavelet_fit::init(nt);
  wavelet::sums ws = wavelet::make_sums(rs);

  randomize_encoder(rs.pr, ep, rs.enc);
  csg& g = rs.pr.csg;
  progress bar("fit", "sources of rank 0", mine, root);
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
    if (!chosen[static_cast<std::size_t>(ib)]) continue;
    const bund& b = rs.pr.bund(ib);
    load_n_encode_csg(ib, rs.pr, ep);
    fdtd::forward_a_bundle(rs.fd, rs.pml, g.c, nt, b, ep);
    const int nb = b.rj2 - b.rj1 + 1;
    myio::write_gather_subsampled(myio::gather_name(stem, "_mod", ib, ".bin"), g.c, nt, nb, 1);
    // The run's own misfit, then the residual gather, both as the misfit compares the traces
    // (weighted by the data selection).
    stats(kRunMisfit, ib) = static_cast<float>(objective::bundle_misfit(rs.obj, g, b, ep));
    wavelet::add_traces(ws, ib, rs.obj, g, b, ep);
    double energy = 0.0;
    // The observed gather as the misfit sees it (filtered by fmax as it was read, weighted by
    // the data selection), through the residual's gather before the residual takes it.
    objective::trace_pairs tp = objective::pairs_of(rs.obj, g, b, ep);
    for (int k = 1; k <= nb; ++k) std::copy_n(tp.at(k).o, nt, g.e.row(k));
    myio::write_gather_subsampled(myio::gather_name(stem, "_obs", ib, ".bin"), g.e, nt, nb, 1);
    const double misfit = objective::fit_residual(rs.obj, g, b, ep, g.e, energy);
    myio::write_gather_subsampled(myio::gather_name(stem, "_res", ib, ".bin"), g.e, nt, nb, 1);
    stats(kMisfit, ib) = static_cast<float>(misfit);
    stats(kEnergy, ib) = static_cast<float>(energy);
    stats(kFirst, ib) = static_cast<float>(b.rj1);
    stats(kTraces, ib) = static_cast<float>(nb);
    bar.step();
  }
  bar.done();
  mympi0::reduce_sum(stats, total);
  std::vector<double> num, den;
  wavelet::reduce(ws, ns, num, den);
  if (!root) return;

  double sum_misfit = 0.0, sum_energy = 0.0, sum_run = 0.0;
  const std::string measure = objective::name_of(objective::kind_of(ep));
  for (int i = 1; i <= ns; ++i) {
    if (!chosen[static_cast<std::size_t>(i)]) continue;
    const double m = total(kMisfit, i), en = total(kEnergy, i);
    sum_misfit += m;
    sum_energy += en;
    sum_run += total(kRunMisfit, i);
    const int j1 = static_cast<int>(total(kFirst, i)), n = static_cast<int>(total(kTraces, i));
    std::printf("fit: source %d, receivers %d..%d: relative L2 %s, misfit %s, run's misfit (%s) %s\n", i, j1,
                j1 + n - 1, en > 0.0 ? es(std::sqrt(m / en)).c_str() : "n/a (recorded gather silent)", es(m).c_str(),
                measure.c_str(), es(total(kRunMisfit, i)).c_str());
  }
  std::printf("fit: total of %d source%s: relative L2 %s, misfit %s, run's misfit (%s) %s\n", nchosen,
              nchosen == 1 ? "" : "s",
              sum_energy > 0.0 ? es(std::sqrt(sum_misfit / sum_energy)).c_str() : "n/a (recorded gathers silent)",
              es(sum_misfit).c_str(), measure.c_str(), es(sum_run).c_str());

  // The wavelet: written beside the gathers (a srcwvlt_file for a run from this model), under
  // a name of its own so that it never replaces the estimate an inversion wrote for the model
  // of that iteration (<vel_out_file>B<nbundles>_<k>_wavelet.bin).
  const std::string what = "fit: least-squares wavelet of " + model;
  const wavelet::result w = wavelet::solve(ep, num, den, what);
  if (!w.finding.empty()) {
    std::printf("%s; no wavelet written\n", w.finding.c_str());
  } else {
    const std::string name = stem + "_fit_wavelet.bin";
    myio::write_record(name, w.s.data(), w.s.size());
    std::printf("%s against the recorded gathers of the %d source%s: %s; written to %s\n", what.c_str(), nchosen,
                nchosen == 1 ? "" : "s", wavelet::figures(w.cmp, "the run's wavelet").c_str(), name.c_str());
  }
  std::fflush(stdout);
}

}  // namespace vornal
