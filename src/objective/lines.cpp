// The misfit of frequency selection: the emitted lines of the simulated traces against the
// recorded lines of the sources that emit them, at the receivers of each clan (the formulas:
// objective.hpp). The adjoint source of a line is handed on as amplitude and phase.
#include <cmath>
#include <functional>

#include "objective/objective.hpp"
#include "source/source_multi.hpp"

namespace vornal::objective {

namespace {

// Calls f(iw0, S_re, S_im, P_re, P_im) for every emitted line iw0 of the bundle at every
// receiver of the clan that emits it, in the order of the source iterator: S the simulated
// line (references into rows 2 iw0 - 1 and 2 iw0 of e), P the recorded one times the source's
// polarity.
template <class F>
void each_line(Array2& e, const bund& b, const entire_param& ep, F&& f) {
  iter_src_in_bund iter;
  int isrc = 0, iclan = 0, iw0 = 0;
  while (iter.next(isrc, b, ep, iclan, iw0)) {
    const vornal::clan& c = b.clan(iclan);
    const Array2& obs = c.src(isrc).csgobs;
    const float p = static_cast<float>(b.polarity(isrc));
    const int rre = 2 * iw0 - 1, rim = 2 * iw0;
    for (int rj = c.rj1; rj <= c.rj2; ++rj) {
      const int k = rj - b.rj1 + 1;
      f(iw0, e(rre, k), e(rim, k), p * obs(rre, rj), p * obs(rim, rj));
    }
  }
}

// Rows 1..2 nw of g.e := the scaled spectra of the simulated traces of the bundle.
void spectra(workspace& ws, csg& g, const bund& b, const entire_param& ep) {
  const int nt = ep.dm.nt;
  if (ws.fft.size() < nt) ws.fft.allocate(1, nt);
  convert2fdomain(g.e, g, ws.fft, nt, ep.sr.nw, b.rj2 - b.rj1 + 1);
}

}  // namespace

void lines_of(workspace& ws, csg& g, const bund& b, const entire_param& ep,
              const std::function<void(int, float, float, float, float)>& f) {
  spectra(ws, g, b, ep);
  each_line(g.e, b, ep, [&](int iw0, float& sre, float& sim, float pre, float pim) { f(iw0, sre, sim, pre, pim); });
}

double lines(workspace& ws, csg& g, const bund& b, const entire_param& ep) {
  const int nb = b.rj2 - b.rj1 + 1;
  Array2& e = g.e;
  spectra(ws, g, b, ep);
  const kind k = kind_of(ep);

  // <S, S> and <P, S> over every emitted line, for the gains.
  double ss = 0.0, ps = 0.0;
  if (k != kind::difference)
    each_line(e, b, ep, [&](int, float& sre, float& sim, float pre, float pim) {
      ss += static_cast<double>(sre) * sre + static_cast<double>(sim) * sim;
      ps += static_cast<double>(sre) * pre + static_cast<double>(sim) * pim;
    });

  double misfit = 0.0;
  if (k == kind::gain) {
    // J = |g S - P|^2, g = <P, S> / D, D = |S|^2 + eps, eps = eps_frac |S|^2 / nb:
    // (1/2) dJ/dS = g (r - eps (P - 2 g S) / D) + kappa S, kappa = (eps_frac / nb) 2 g^2 eps / D.
    const double frac = ep.sr.eps_misfit;
    const double eps = nb > 0 ? frac * ss / nb : 0.0, D = ss + eps;
    const double gn = D > 0.0 ? ps / D : 0.0, beps = D > 0.0 ? eps / D : 0.0;
    const double kappa = nb > 0 ? frac / nb * 2.0 * gn * gn * beps : 0.0;
    each_line(e, b, ep, [&](int, float& sre, float& sim, float pre, float pim) {
      const double s_re = sre, s_im = sim;
      const double r_re = gn * s_re - pre, r_im = gn * s_im - pim;
      misfit += r_re * r_re + r_im * r_im;
      const double a_re = gn * (r_re - beps * (pre - 2.0 * gn * s_re)) + kappa * s_re;
      const double a_im = gn * (r_im - beps * (pim - 2.0 * gn * s_im)) + kappa * s_im;
      sre = static_cast<float>(std::sqrt(a_re * a_re + a_im * a_im));
      sim = static_cast<float>(std::atan2(a_im, a_re));
    });
    return misfit;
  }

  // The difference g S - P with g = 1, or the gain as written (no simulated energy: g = 0).
  const float gf = k == kind::difference ? 1.0f : (ss != 0.0 ? static_cast<float>(ps / ss) : 0.0f);
  each_line(e, b, ep, [&](int, float& sre, float& sim, float pre, float pim) {
    const float re = std::fma(gf, sre, -pre), im = std::fma(gf, sim, -pim);
    const float pw = std::fma(re, re, im * im);
    misfit += pw;
    sre = std::sqrt(pw);
    sim = std::atan2(im, re);
  });
  return misfit;
}

}  // namespace vornal::objective
