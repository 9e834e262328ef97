// The objective of the inversion: every misfit kind with its adjoint source, the data weights
// of the selection, the sums over traces, bundles and processes, and the misfit's slope along
// a search direction. Nothing else forms a residual.
//
// For every kind the misfit J of a bundle compares the simulated traces c_k with the recorded
// o_k, k = 1..nb (both times the weights w_k of the data selection where it is in force), and
// the adjoint source written for the back-propagation is (1/2) dJ/dc: the residual c - o of
// the plain difference. The gradient the adjoint propagation makes from it is then
// grad = -(1/2) dJ/ds (s the slowness) for every kind, so the slope of J along a slowness
// direction d is -2 <grad, d> (slope below) with no rule of its own per kind.
//
//   difference   J = sum_k |c_k - o_k|^2.
//   gain         J = sum_k |a_k c_k - o_k|^2, a_k = <o_k, c_k> / (|c_k|^2 + eps): each
//                simulated trace scaled by its best gain, with the exact derivative
//                (1/2) dJ/dc_k = a_k (r_k - eps (o_k - 2 a_k c_k) / (|c_k|^2 + eps)), r_k = a_k c_k - o_k.
//   correlation  J = sum_k (1 - <c_k, o_k> / (sqrt(|c_k|^2 + eps) |o_k|)) over the traces with
//                recorded energy: insensitive to each trace's amplitude, zero at a perfect fit
//                (up to eps) and never negative.
//   envelope     J = sum_k |E(c_k) - E(o_k)|^2, E(x) = sqrt(x^2 + H(x)^2 + eps/nt) per sample,
//                H the Hilbert transform: adjoint source q c - H(q H c), q = (E(c) - E(o)) / E(c).
//   gain as written (Derr_mode = 1 without the key misfit): the gain a_k = <o_k, c_k> / |c_k|^2
//                and the residual a_k c_k - o_k as the original measure defines them; that
//                residual lacks the factor a_k of the derivative, so its gradient is not exact.
//
// eps = eps_misfit times the mean simulated trace energy of the bundle, (1/nb) sum_k |c_k|^2:
// the derivative of a trace-normalised misfit grows like 1/|c| on traces whose simulated energy
// is small, and eps bounds it. eps depends on every simulated trace, and the adjoint sources
// include that term too (kappa c_k, kappa = (eps_misfit / nb) dJ/deps), so they are the exact
// derivative of the misfit as it is computed.
//
// Frequency selection compares the emitted lines S (the 2/nt-scaled spectra of the simulated
// traces) with the recorded lines P of the sources that emit them (times their polarity):
// difference J = sum |S - P|^2; gain J = sum |g S - P|^2 with one gain g = <P, S> / (|S|^2 + eps)
// for the whole bundle and its exact derivative; gain as written g = <P, S> / |S|^2 with the
// residual g S - P. The adjoint source of each line and receiver is handed on as its amplitude
// and phase (the injection turns them back into a line).
//
// Every sum is formed in double precision in a fixed order: samples in order within a trace,
// traces in order within a bundle; a process's bundle values reach rank 0 one bundle to a slot
// and are added there in bundle order, so the misfit does not depend on the number of processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "core/array.hpp"
#include "core/offvec.hpp"

namespace vornal::objective {

enum class kind : std::int8_t { difference, gain, correlation, envelope, gain_as_written };

// The kind in force: the one the key misfit names, else Derr_mode's (1: gain_as_written, any
// other value: difference).
kind kind_of(const entire_param& ep);
// "difference", "gain", "correlation", "envelope", "gain as written, Derr_mode = 1".
std::string name_of(kind k);
// One line for the start-up report and the dry run: the kind, its formula in words and, for the
// kinds that take one, eps.
std::string describe(const entire_param& ep);
// The kind takes eps_misfit.
bool stabilised(kind k);

class hilbert;

// Scratch of the misfit, made once for a run (init) so that an evaluation allocates nothing.
struct workspace {
  workspace();
  ~workspace();
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;

  Array2 w;                            // weights of the samples of one bundle (data selection), else empty
  std::vector<float> trace;            // scratch traces of nt samples (weighted pairs, Hilbert transforms)
  std::vector<double> cc, oc, oo;      // per trace: |c|^2, <o, c>, |o|^2
  std::unique_ptr<hilbert> transform;  // the Hilbert transform of the envelope, else null
  OffVec<float> fft;                   // one trace of scratch for the spectra of frequency selection
  std::vector<double> values;          // the misfits of this process's bundles, in bundle order
};

// Sizes the workspace for the run (traces of nt samples, up to ntr of them a bundle, nbundles
// of this process); returns its bytes. allocate = false (the dry run): the bytes alone.
double init(workspace& ws, const entire_param& ep, int ntr, int nbundles, bool allocate = true);

// The traces of a bundle as the misfit compares them: pair k (1..count) is the simulated trace
// c_k and the recorded o_k, each times its weights w_k (null when no weights are in force, then
// c and o are the rows themselves). The pointers stay valid until the next call of at().
class trace_pairs {
 public:
  trace_pairs(const Array2& c, const Array2& o, const Array2* w, int nb, int nt, std::vector<float>& scratch);
  struct pair {
    const float* c;
    const float* o;
    const float* w;
  };
  pair at(int k);
  int count() const { return nb_; }
  int samples() const { return nt_; }
  bool weighted() const { return w_ != nullptr; }

 private:
  const Array2& c_;
  const Array2& o_;
  const Array2* w_;
  int nb_, nt_;
  float* wc_;
  float* wo_;
};

// The pairs of bundle b in the gathers of g (time domain): the weights of the data selection,
// where it is in force, are put into ws.w first (a dead recorded trace weighs 0).
trace_pairs pairs_of(workspace& ws, const csg& g, const bund& b, const entire_param& ep);

// The kinds on the pairs of one bundle: each returns J and writes the adjoint source (1/2) dJ/dc
// of trace k, times w_k, into rows 1..nt of trace k of e. scratch: the workspace (the kinds that
// normalise traces keep their sums there). eps_frac: eps_misfit.
double difference(trace_pairs& tp, Array2& e);
double gain(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e);
double correlation(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e);
double envelope(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e);
double gain_as_written(trace_pairs& tp, workspace& ws, Array2& e);

// Frequency selection: the lines as the misfit compares them. Rows 1..2 nw of g.e become the
// scaled spectra of the simulated traces g.c (convert2fdomain), and f(iw0, S_re, S_im, P_re,
// P_im) is called for every emitted line iw0 at every receiver of the clan that emits it, S
// the simulated line and P the recorded one times the source's polarity.
void lines_of(workspace& ws, csg& g, const bund& b, const entire_param& ep,
              const std::function<void(int, float, float, float, float)>& f);
// Frequency selection: the misfit of bundle b from the simulated traces g.c and the recorded
// spectra of its sources, with rows 1..2 nw of g.e left holding the adjoint source of each
// emitted line at the receivers of its clan as amplitude (row 2m-1) and phase (row 2m).
double lines(workspace& ws, csg& g, const bund& b, const entire_param& ep);

// The misfit of bundle b, of the kind in force: the simulated g.c against the recorded g.o
// (time domain) or the recorded spectra (frequency selection), with the weights of the data
// selection; its adjoint source goes to g.e. g.c and g.o are left as they are.
double bundle_misfit(workspace& ws, csg& g, const bund& b, const entire_param& ep);

// The least-squares scale of the simulated traces against the recorded ones, as the misfit
// compares them (weighted by the data selection; in frequency selection the emitted lines S
// against the recorded lines P at the receivers of each clan, <c, o> = Re <S, P>):
// h = <c, o> / (|c|^2 + eps), eps the stabiliser of gain, eps_misfit times the mean simulated
// trace energy (1/nb) |c|^2. The strength estimate scales each source's gather by it.
struct scale_sums {
  double oc = 0.0;   // <c, o>
  double cc = 0.0;   // |c|^2
  double oo = 0.0;   // |o|^2
  double eps = 0.0;  // the stabiliser
  // h; not finite when the simulated traces hold no energy.
  double value() const { return oc / (cc + eps); }
};
scale_sums scale_of(workspace& ws, csg& g, const bund& b, const entire_param& ep);

// The look at the fit: r := w (o - c), the residual gather as the data selection weighs it
// (traces 1..nb); returns sum |w (o - c)|^2 and, in energy, sum |w o|^2.
double fit_residual(workspace& ws, const csg& g, const bund& b, const entire_param& ep, Array2& r, double& energy);

// The total over bundles 1..nbtot of every process of the values value(ib), ib = bi1..bi2 of
// this process (value[ib - bi1]): the values go to rank 0 one bundle to a slot and are added
// there in bundle order. Returns the total on rank 0 and 0 elsewhere. Collective.
double sum_over_bundles(const std::vector<double>& value, int bi1, int bi2, int nbtot);

// The slope of the misfit along the direction dir at step 0, d/da J(1/clamp(slow + a dir)),
// from the gradient grad = -(1/2) dJ/ds of the model slow: -2 <grad, dir> in double, x fastest,
// leaving out the cells that sit at a velocity bound while dir pushes them outwards (the clamp
// holds them). In frequency selection the gradient is nt/2 times that relation (the residual
// lines are injected without the 2/nt of the transform), and the factor is taken out.
double slope(const Array2& grad, const Array2& dir, const Array2& slow, const entire_param& ep);

}  // namespace vornal::objective
