// The source wavelet from the data: the least-squares wavelet (source/wavelet_fit.hpp) of the
// modelled and recorded traces of every bundle of every process, as the misfit sees them
// (encoded supergathers, filtered by fmax, weighted by the data selection; the emitted lines
// of frequency selection). It fits the recorded amplitude whatever the misfit's kind; gain and
// correlation do not depend on that amplitude.
//
// Each process sums the spectra of each of its bundles apart; the bundles' sums reach rank 0
// one bundle to a slot (every slot has one owner, so the reduction adds only zeros to it and is
// exact) and rank 0 adds them in bundle order. The estimate therefore does not depend on the
// number of processes or threads.
#include "driver/wavelet_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/problem.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/finite.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "io/myio.hpp"
#include "source/encoding.hpp"
#include "source/source_multi.hpp"

namespace vornal::wavelet {

namespace {

namespace ms = mystring_mod;

std::string fixed(double v, int decimals) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

sums make_sums(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  sums s;
  s.bi1 = rs.pr.bi1;
  s.bi2 = rs.pr.bi2;
  s.nf = ep.op.SINU ? ep.sr.nw : wavelet_fit::lines();
  s.part.assign(static_cast<std::size_t>(std::max(s.bi2 - s.bi1 + 1, 0)) * 3 * static_cast<std::size_t>(s.nf), 0.0);
  return s;
}

double* sums::num(int ib) { return part.data() + static_cast<std::size_t>(ib - bi1) * 3 * nf; }
double* sums::den(int ib) { return num(ib) + 2 * static_cast<std::size_t>(nf); }

void add_traces(sums& s, int ib, objective::workspace& ws, const csg& g, const bund& b, const entire_param& ep) {
  double *num = s.num(ib), *den = s.den(ib);
  objective::trace_pairs tp = objective::pairs_of(ws, g, b, ep);
  for (int k = 1; k <= tp.count(); ++k) {
    const objective::trace_pairs::pair p = tp.at(k);
    wavelet_fit::add_trace(p.c, p.o, num, den);
  }
}

void add_bundle(run_state& rs, sums& s, int ib) {
  entire_param& ep = rs.entire_param;
  const bund& b = rs.pr.bund(ib);
  csg& g = rs.pr.csg;
  if (!ep.op.SINU) load_n_encode_csg(ib, rs.pr, ep);
  problem::propagate(rs.fd, rs.pml, g, b, ep);
  if (!ep.op.SINU) {
    add_traces(s, ib, rs.obj, g, b, ep);
    return;
  }
  // Frequency selection: each line against the recorded line of the source that emits it, at
  // the receivers of its clan, as the misfit compares them.
  double *num = s.num(ib), *den = s.den(ib);
  objective::lines_of(rs.obj, g, b, ep, [&](int iw0, float sre, float sim, float pre, float pim) {
    wavelet_fit::add_line(sre, sim, pre, pim, num, den, iw0 - 1);
  });
}

void reduce(const sums& s, int nbtot, std::vector<double>& num, std::vector<double>& den) {
  const std::size_t per = 3 * static_cast<std::size_t>(s.nf);
  std::vector<double> mine(kSlots * per), all(mympi0::rank == 0 ? kSlots * per : 0);
  if (mympi0::rank == 0) {
    num.assign(2 * static_cast<std::size_t>(s.nf), 0.0);
    den.assign(static_cast<std::size_t>(s.nf), 0.0);
  }
  for (int first = 1; first <= nbtot; first += kSlots) {
    const int last = std::min(first + kSlots - 1, nbtot);
    std::fill(mine.begin(), mine.end(), 0.0);
    for (int ib = std::max(first, s.bi1); ib <= std::min(last, s.bi2); ++ib)
      std::copy_n(s.part.data() + static_cast<std::size_t>(ib - s.bi1) * per, per,
                  mine.data() + static_cast<std::size_t>(ib - first) * per);
    mympi0::reduce_sum(mine.data(), mympi0::rank == 0 ? all.data() : nullptr, mine.size());
    if (mympi0::rank != 0) continue;
    for (int ib = first; ib <= last; ++ib) {
      const double* p = all.data() + static_cast<std::size_t>(ib - first) * per;
      for (int f = 0; f < 2 * s.nf; ++f) num[static_cast<std::size_t>(f)] += p[f];
      for (int f = 0; f < s.nf; ++f) den[static_cast<std::size_t>(f)] += p[2 * s.nf + f];
    }
  }
}

result solve(const entire_param& ep, const std::vector<double>& num, const std::vector<double>& den,
             const std::string& what) {
  const sr_param& sr = ep.sr;
  const int nt = ep.dm.nt;
  result r;
  r.s.assign(static_cast<std::size_t>(nt), 0.0f);
  if (!(*std::max_element(den.begin(), den.end()) > 0.0)) {
    r.finding = what +
                ": the modelled traces hold no energy (within the data selection), so no wavelet fits them to the "
                "recorded ones";
    return r;
  }
  std::vector<float> old(static_cast<std::size_t>(nt));
  if (ep.op.SINU) {
    const int nw = sr.nw;
    r.sw.assign(static_cast<std::size_t>(nw), 0.0f);
    r.phw.assign(static_cast<std::size_t>(nw), 0.0f);
    wavelet_fit::estimate_lines(sr.sw.data(), sr.phw.data(), num.data(), den.data(), nw, r.sw.data(), r.phw.data());
    wavelet_fit::lines_to_trace(r.sw.data(), r.phw.data(), nw, nt, r.s.data());
    // The wavelet replaced, as the lines the sources emit.
    wavelet_fit::lines_to_trace(sr.sw.data(), sr.phw.data(), nw, nt, old.data());
  } else {
    wavelet_fit::estimate(sr.s.data(), num.data(), den.data(), r.s.data());
    std::copy_n(sr.s.data(), nt, old.data());
  }
  const std::size_t bad = first_nonfinite(r.s.data(), r.s.size());
  if (bad < r.s.size()) {
    r.finding = what + ": the estimated wavelet is not finite (sample " +
                ms::decimal_text(static_cast<long long>(bad) + 1) + ": " + myio::value_text(r.s[bad]) + ")";
    return r;
  }
  if (std::all_of(r.s.begin(), r.s.end(), [](float v) { return v == 0.0f; })) {
    r.finding = what +
                ": the estimated wavelet is zero: the recorded traces, as the misfit sees them (filtered by fmax, "
                "within the data selection), hold no energy where the modelled ones do";
    return r;
  }
  r.cmp = wavelet_fit::compare(old.data(), r.s.data(), nt, ep.dm.dt, ep.op.SINU != 0);
  return r;
}

std::string figures(const wavelet_fit::comparison& c, const std::string& against) {
  return "correlation with " + against + " " + fixed(c.correlation, 4) + ", amplitude ratio " + fixed(c.amplitude, 4) +
         ", time shift of the correlation peak " + (c.shift >= 0.0 ? "+" : "") + fixed(c.shift, 4) + " s";
}

}  // namespace vornal::wavelet

namespace vornal {

float wavelet_estimate_setup(const run_state& rs) {
  const entire_param& ep = rs.entire_param;
  if (!ep.op.SINU) wavelet_fit::init(ep.dm.nt);
  // Time domain: two padded traces and their transforms; per bundle of the process, and for
  // the slots of the reduction (twice on rank 0), 3 nf sums in double precision.
  const double nf = ep.op.SINU ? ep.sr.nw : wavelet_fit::lines();
  const double buffers = ep.op.SINU ? 0.0 : 4.0 * 4.0 * wavelet_fit::padded_length();
  const double bundles = std::max(rs.pr.bi2 - rs.pr.bi1 + 1, 0) + (mympi0::rank == 0 ? 2.0 : 1.0) * wavelet::kSlots;
  return static_cast<float>(buffers + 8.0 * 3.0 * nf * bundles);
}

void estimate_wavelet(run_state& rs) {
  entire_param& ep = rs.entire_param;
  sr_param& sr = ep.sr;
  const bool root = mympi0::rank == 0;
  const std::string what = "wavelet estimate in the model of iteration " + mystring_mod::decimal_text(rs.iter);

  wavelet::sums s = wavelet::make_sums(rs);
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) wavelet::add_bundle(rs, s, ib);
  std::vector<double> num, den;
  wavelet::reduce(s, sr.nbtot, num, den);
  wavelet::result r;
  if (root) r = wavelet::solve(ep, num, den, what);
  mympi0::stop_if_any(r.finding);  // nothing written yet

  std::string where;
  if (root) {
    if (is_na(ep.io.vel_out_file)) {
      where = "not written (vel_out_file is n/a)";
    } else {
      const std::string name = mystring_mod::name100(mystring_mod::trim_right(ep.io.vel_out_file) +
                                                     mystring_mod::decimal_text(rs.iter) + "_wavelet.bin");
      myio::write_record(name, r.s.data(), r.s.size());
      where = "written to " + name;
    }
  } else {
    r.s.resize(static_cast<std::size_t>(ep.dm.nt));
  }
  // From here on every process fires the estimate: the samples, and in frequency selection
  // the lines the sources emit.
  mympi0::bcast(r.s.data(), r.s.size());
  std::copy_n(r.s.data(), ep.dm.nt, sr.s.data());
  if (ep.op.SINU) {
    if (!root) r.sw.resize(static_cast<std::size_t>(sr.nw)), r.phw.resize(static_cast<std::size_t>(sr.nw));
    mympi0::bcast(r.sw.data(), r.sw.size());
    mympi0::bcast(r.phw.data(), r.phw.size());
    std::copy_n(r.sw.data(), sr.nw, sr.sw.data());
    std::copy_n(r.phw.data(), sr.nw, sr.phw.data());
  }
  if (root) {
    const std::string against = ep.op.SINU ? "the wavelet it replaces (their lines 1..nw)" : "the wavelet it replaces";
    std::printf("%s: %s; %s\n", what.c_str(), wavelet::figures(r.cmp, against).c_str(), where.c_str());
    std::fflush(stdout);
  }
}

}  // namespace vornal
