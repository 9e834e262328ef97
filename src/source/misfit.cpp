// Frequency-domain traces and the misfit of a bundle with its residual (adjoint source).
#include <cmath>
#include <string>

#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "source/selection.hpp"
#include "source/source_multi.hpp"

namespace vornal {

void convert2fdomain(Array2& e, const csg& g, OffVec<float>& trctmp, int nt, int nw, int nb) {
  if (myfftw0::length() != nt)
    fatal("convert2fdomain: the FFT plan has length " + std::to_string(myfftw0::length()) + ", the traces " +
          std::to_string(nt) + " samples");
  if (trctmp.size() < nt) trctmp.allocate(1, nt);
  float* hc = trctmp.data();  // halfcomplex: r0, r1, ..., r(nt/2), i((nt+1)/2-1), ..., i1
  for (int k = 1; k <= nb; ++k) {
    myfftw0::r2hc(g.c.row(k), hc);
    for (int m = 1; m <= nw; ++m) {
      e(2 * m - 1, k) = hc[m];
      e(2 * m, k) = hc[nt - m];
    }
  }
  // A line A*cos(w_m t + phi) over the whole record now reads (A cos phi, A sin phi).
  const float scale = 2.0f / static_cast<float>(nt);
  for (int z = e.zlo(); z <= e.zhi(); ++z) {
    float* r = e.row(z);
    for (int i = 0; i < e.nx(); ++i) r[i] *= scale;
  }
}

void misfit_adaptgain(Array2& e, float& misfit, const Array2& c, const Array2& o, int nb, int nt) {
  misfit = 0.0f;
  for (int k = 1; k <= nb; ++k) {
    const float* ck = c.row(k);
    const float* ok = o.row(k);
    float* ek = e.row(k);
    // Every sum runs over the samples in order, each product rounded before it is added.
    float oc = 0.0f, cc = 0.0f;
    for (int t = 0; t < nt; ++t) {
      oc += ok[t] * ck[t];
      cc += ck[t] * ck[t];
    }
    // A trace without simulated energy gets gain 0 (its residual is -o for any gain).
    const float a = cc != 0.0f ? oc / cc : 0.0f;
    float ee = 0.0f;
    for (int t = 0; t < nt; ++t) ek[t] = std::fma(a, ck[t], -ok[t]);
    for (int t = 0; t < nt; ++t) ee += ek[t] * ek[t];
    misfit += ee;
  }
}

void misfit_adaptgain_f(float& misfit, csg& g, const bund& b, const entire_param& ep) {
  Array2& e = g.e;
  misfit = 0.0f;
  float gain = 1.0f;
  int isrc = 0, iclan = 0, iw0 = 0;

  if (ep.op.Derr_mode == 1) {
    // One gain for the whole bundle: <sim, p*obs> / <sim, sim> over the emitted lines.
    float s1 = 0.0f, s2 = 0.0f;
    iter_src_in_bund iter;
    while (iter.next(isrc, b, ep, iclan, iw0)) {
      const vornal::clan& c = b.clan(iclan);
      const Array2& obs = c.src(isrc).csgobs;
      const double p = b.polarity(isrc);
      double d1 = 0.0, d2 = 0.0;
      for (int rj = c.rj1; rj <= c.rj2; ++rj) {
        const int k = rj - b.rj1 + 1;
        for (int r = 2 * iw0 - 1; r <= 2 * iw0; ++r) {
          const double ev = e(r, k);
          d1 += ev * ev;
          d2 += ev * p * static_cast<double>(obs(r, rj));
        }
      }
      s1 += static_cast<float>(d1);
      s2 += static_cast<float>(d2);
    }
    // Without simulated energy on the emitted lines the gain is 0 rather than 0/0.
    gain = s1 != 0.0f ? s2 / s1 : 0.0f;
  }

  iter_src_in_bund iter;
  while (iter.next(isrc, b, ep, iclan, iw0)) {
    const vornal::clan& c = b.clan(iclan);
    const Array2& obs = c.src(isrc).csgobs;
    const float p = static_cast<float>(b.polarity(isrc));
    const int rre = 2 * iw0 - 1, rim = 2 * iw0;
    for (int rj = c.rj1; rj <= c.rj2; ++rj) {
      const int k = rj - b.rj1 + 1;
      e(rre, k) = std::fma(gain, e(rre, k), -(p * obs(rre, rj)));
      e(rim, k) = std::fma(gain, e(rim, k), -(p * obs(rim, rj)));
    }
    // The complex difference as amplitude and phase, as the residual injection expects.
    for (int rj = c.rj1; rj <= c.rj2; ++rj) {
      const int k = rj - b.rj1 + 1;
      const float re = e(rre, k), im = e(rim, k);
      const float pw = std::fma(re, re, im * im);
      misfit += pw;
      e(rre, k) = std::sqrt(pw);
      e(rim, k) = std::atan2(im, re);
    }
  }
}

float compute_misfit(csg& g, const bund& b, const entire_param& ep) {
  const int nt = ep.dm.nt;
  const int nb = b.rj2 - b.rj1 + 1;
  float misfit = 0.0f;

  if (ep.op.SINU) {
    static OffVec<float> work;  // one trace of scratch for the transform, kept for the run
    convert2fdomain(g.e, g, work, nt, ep.sr.nw, nb);
    misfit_adaptgain_f(misfit, g, b, ep);
    return misfit;
  }
  // The data selection weighs simulated and recorded traces alike, so that the misfit is
  // sum (w (c - o))^2 (with the adaptive gain fitted to the weighted traces), and once more
  // the residual: the adjoint source w^2 (c - o) is that misfit's derivative.
  const bool weighed = selection::in_force(ep);
  if (weighed) selection::weigh_bundle(g, b, ep);
  if (ep.op.Derr_mode == 1) {
    misfit_adaptgain(g.e, misfit, g.c, g.o, nb, nt);
  } else {
    // Plain difference; the squares summed in double precision, no factor one half.
    double sum = 0.0;
    for (int k = 1; k <= nb; ++k) {
      const float* ck = g.c.row(k);
      const float* ok = g.o.row(k);
      float* ek = g.e.row(k);
      for (int t = 0; t < nt; ++t) {
        ek[t] = ck[t] - ok[t];
        sum += static_cast<double>(ek[t]) * static_cast<double>(ek[t]);
      }
    }
    misfit = static_cast<float>(sum);
  }
  if (weighed) selection::weigh_residual(g.e, b, ep);
  return misfit;
}

}  // namespace vornal
