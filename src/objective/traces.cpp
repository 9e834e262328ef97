// The traces as the misfit compares them (the weights of the data selection), the kind in
// force, and the misfit of a bundle.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "objective/hilbert.hpp"
#include "objective/objective.hpp"
#include "source/selection.hpp"

namespace vornal::objective {

namespace {

// Scratch traces of nt samples: a weighted pair, and four more for the envelope.
constexpr std::size_t kScratchTraces = 6;

}  // namespace

// Defined here, where hilbert.hpp is included: the header only forward-declares hilbert, and
// unique_ptr needs the complete type to destroy it.
workspace::workspace() = default;
workspace::~workspace() = default;

kind kind_of(const entire_param& ep) {
  switch (ep.op.misfit) {
    case kMisfitDifference:
      return kind::difference;
    case kMisfitGain:
      return kind::gain;
    case kMisfitCorrelation:
      return kind::correlation;
    case kMisfitEnvelope:
      return kind::envelope;
    default:
      return ep.op.Derr_mode == 1 ? kind::gain_as_written : kind::difference;
  }
}

std::string name_of(kind k) {
  switch (k) {
    case kind::difference:
      return "difference";
    case kind::gain:
      return "gain";
    case kind::correlation:
      return "correlation";
    case kind::envelope:
      return "envelope";
    case kind::gain_as_written:
      break;
  }
  return "gain as written, Derr_mode = 1";
}

bool stabilised(kind k) { return k == kind::gain || k == kind::correlation || k == kind::envelope; }

std::string describe(const entire_param& ep) {
  const kind k = kind_of(ep);
  const bool lines = ep.op.SINU != 0;
  std::string what;
  switch (k) {
    case kind::difference:
      what = lines ? "the least-squares difference of the emitted lines, sum |S - P|^2"
                   : "the least-squares difference, sum |c - o|^2";
      break;
    case kind::gain:
      what = lines ? "sum |g S - P|^2 with the best gain g of the bundle, and its exact derivative"
                   : "sum |a c - o|^2 with the best gain a of every trace, and its exact derivative";
      break;
    case kind::correlation:
      what = "sum (1 - <c, o>/(|c| |o|)) over the traces, insensitive to their amplitudes";
      break;
    case kind::envelope:
      what = "sum |E(c) - E(o)|^2 of the envelopes E from the Hilbert transform";
      break;
    case kind::gain_as_written:
      what = std::string(lines ? "sum |g S - P|^2 with the best gain g of the bundle"
                               : "sum |a c - o|^2 with the best gain a of every trace") +
             ", its residual injected without the gain's factor (not the exact derivative; misfit=gain has it)";
      break;
  }
  std::string line = "misfit: " + name_of(k) + ", " + what;
  if (stabilised(k)) {
    char b[96];
    // The fixed text is under 60 characters and %g adds at most 13, so 96 bytes hold the line.
    std::snprintf(b, sizeof b, "; eps = %g of the mean simulated trace energy of a bundle",
                  static_cast<double>(ep.sr.eps_misfit));
    line += b;
  }
  return line;
}

// Sizes are added up beside each allocation under the same conditions, so a change to one needs
// the same change to the other. In the time domain without selection or envelope, nt = 1000, ntr =
// 100 and nbundles = 4 give 32 + 24000 + 2400 = 26432 bytes. A run without inversion needs no
// workspace and returns 0.
double init(workspace& ws, const entire_param& ep, int ntr, int nbundles, bool allocate) {
  if (ep.op.FWI == 0) return 0.0;
  const std::size_t nt = static_cast<std::size_t>(std::max(ep.dm.nt, 0));
  const std::size_t traces = static_cast<std::size_t>(std::max(ntr, 1));
  const std::size_t bundles = static_cast<std::size_t>(std::max(nbundles, 0));
  double bytes = 8.0 * static_cast<double>(bundles);
  if (allocate) ws.values.assign(bundles, 0.0);
  // Frequency selection returns early: its misfit works on spectra in g.e and needs only one trace
  // for the transform, no pairs, weights or per-trace sums.
  if (ep.op.SINU) {
    if (allocate) ws.fft.allocate(1, ep.dm.nt);
    return bytes + 4.0 * static_cast<double>(nt);
  }
  // 24 bytes a trace are the three doubles in cc, oc and oo.
  bytes += 4.0 * static_cast<double>(kScratchTraces * nt) + 24.0 * static_cast<double>(traces);
  if (allocate) {
    ws.trace.assign(kScratchTraces * nt, 0.0f);
    for (std::vector<double>* v : {&ws.cc, &ws.oc, &ws.oo}) v->assign(traces, 0.0);
  }
  if (selection::in_force(ep)) {
    bytes += 4.0 * static_cast<double>(nt * traces);
    if (allocate) ws.w.allocate(1, ep.dm.nt, 1, static_cast<int>(traces));
  }
  if (kind_of(ep) == kind::envelope) {
    // Mirrors the buffers of the hilbert constructor: np floats and np/2 + 1 complex values of 8
    // bytes, with np from the same good_size call.
    const double np = myfftw0::good_size(2 * ep.dm.nt);
    bytes += 4.0 * np + 8.0 * (np / 2 + 1);
    if (allocate) ws.transform = std::make_unique<hilbert>(ep.dm.nt);
  }
  return bytes;
}

trace_pairs::trace_pairs(const Array2& c, const Array2& o, const Array2* w, int nb, int nt,
                         std::vector<float>& scratch)
    : c_(c), o_(o), w_(w), nb_(nb), nt_(nt) {
  // Resizing may move the storage, so it comes before the pointers are taken. All six traces are
  // reserved although pairs use only the first two: envelope works in traces three to six of the
  // same vector, and a resize there would leave wc_ and wo_ dangling.
  const std::size_t need = kScratchTraces * static_cast<std::size_t>(std::max(nt, 0));
  if (scratch.size() < need) scratch.resize(need);
  wc_ = scratch.data();
  wo_ = wc_ + nt;
}

trace_pairs::pair trace_pairs::at(int k) {
  const float* c = c_.row(k);
  const float* o = o_.row(k);
  if (!w_) return {c, o, nullptr};
  const float* w = w_->row(k);
  for (int t = 0; t < nt_; ++t) {
    // The test for zero is not redundant: 0 times an infinity or NaN is NaN, so a muted sample is
    // set to 0 outright.
    wc_[t] = w[t] == 0.0f ? 0.0f : w[t] * c[t];
    wo_[t] = w[t] == 0.0f ? 0.0f : w[t] * o[t];
  }
  return {wc_, wo_, w};
}

// The result refers to g.c, g.o, ws.w and ws.trace without copying them, so g and ws must outlive
// it, and a second call on the same workspace overwrites the weights and scratch of the first.
trace_pairs pairs_of(workspace& ws, const csg& g, const bund& b, const entire_param& ep) {
  const int nt = ep.dm.nt, nb = b.rj2 - b.rj1 + 1;
  const Array2* w = nullptr;
  if (selection::in_force(ep)) {
    if (ws.w.nx() < nt || ws.w.nz() < nb) ws.w.allocate(1, nt, 1, nb);
    for (int k = 1; k <= nb; ++k) {
      float* wk = ws.w.row(k);
      // Zero weights clear both sides of the pair, so the simulated trace adds no energy to the
      // sums or to eps either.
      if (selection::dead(g.o.row(k), nt)) {
        for (int t = 0; t < nt; ++t) wk[t] = 0.0f;
      } else {
        // Trace k is receiver rj1 + k - 1: with rj1 = 101, k = 3 asks for the weight of receiver
        // 103.
        selection::sample_weights(selection::weight_of(ep, b.si1, b.rj1 + k - 1), wk, nt, ep.dm.dt);
      }
    }
    w = &ws.w;
  }
  return trace_pairs(g.c, g.o, w, nb, nt, ws.trace);
}

double bundle_misfit(workspace& ws, csg& g, const bund& b, const entire_param& ep) {
  // Tested before the kind, since lines reads kind_of itself and compares with recorded spectra,
  // not with g.o.
  if (ep.op.SINU) return lines(ws, g, b, ep);
  trace_pairs tp = pairs_of(ws, g, b, ep);
  const double eps = ep.sr.eps_misfit;
  switch (kind_of(ep)) {
    case kind::difference:
      return difference(tp, g.e);
    case kind::gain:
      return gain(tp, eps, ws, g.e);
    case kind::correlation:
      return correlation(tp, eps, ws, g.e);
    case kind::envelope:
      return envelope(tp, eps, ws, g.e);
    case kind::gain_as_written:
      break;
  }
  return gain_as_written(tp, ws, g.e);
}

scale_sums scale_of(workspace& ws, csg& g, const bund& b, const entire_param& ep) {
  scale_sums r;
  const int nb = b.rj2 - b.rj1 + 1;
  if (ep.op.SINU) {
    // lines_of leaves the simulated spectra in g.e, so an adjoint source held there is lost.
    lines_of(ws, g, b, ep, [&](int, float sre, float sim, float pre, float pim) {
      r.cc += static_cast<double>(sre) * sre + static_cast<double>(sim) * sim;
      r.oc += static_cast<double>(sre) * pre + static_cast<double>(sim) * pim;
      r.oo += static_cast<double>(pre) * pre + static_cast<double>(pim) * pim;
    });
  } else {
    trace_pairs tp = pairs_of(ws, g, b, ep);
    for (int k = 1; k <= tp.count(); ++k) {
      const trace_pairs::pair p = tp.at(k);
      for (int t = 0; t < tp.samples(); ++t) {
        const double c = p.c[t], o = p.o[t];
        r.cc += c * c;
        r.oc += o * c;
        r.oo += o * o;
      }
    }
  }
  // Formed only after the loops, as it needs the complete cc. With eps_misfit = 0.01, cc = 50 and
  // nb = 10, eps is 0.05; oc = 100.1 then gives value() = 100.1 / 50.05 = 2.
  r.eps = nb > 0 ? static_cast<double>(ep.sr.eps_misfit) * r.cc / nb : 0.0;
  return r;
}

double fit_residual(workspace& ws, const csg& g, const bund& b, const entire_param& ep, Array2& r, double& energy) {
  trace_pairs tp = pairs_of(ws, g, b, ep);
  const int nt = tp.samples();
  double misfit = 0.0;
  energy = 0.0;
  for (int k = 1; k <= tp.count(); ++k) {
    const trace_pairs::pair p = tp.at(k);
    float* rk = r.row(k);
    for (int t = 0; t < nt; ++t) {
      // The pair already carries the weights, so w is applied once here, whereas the adjoint
      // sources take it a second time through weigh. The sign is also opposite to the c - o of
      // difference.
      rk[t] = p.o[t] - p.c[t];
      misfit += static_cast<double>(rk[t]) * rk[t];
      energy += static_cast<double>(p.o[t]) * p.o[t];
    }
  }
  return misfit;
}

}  // namespace vornal::objective
