// The misfit kinds of the time domain, each its value and its adjoint source (1/2) dJ/dc (the
// formulas: objective.hpp). Every sum is in double precision, samples in order within a trace
// and traces in order within the bundle; the kinds that normalise traces first gather the
// sums of every trace (their eps depends on all of them), then write the adjoint sources.
#include <cmath>

#include "objective/hilbert.hpp"
#include "objective/objective.hpp"

namespace vornal::objective {

namespace {

// e(0..nt-1) *= w: the adjoint source of the weighted trace w c with respect to c. A sample of
// weight 0 becomes exactly 0.
void weigh(float* e, const float* w, int nt) {
  if (!w) return;
  for (int t = 0; t < nt; ++t) e[t] = w[t] == 0.0f ? 0.0f : e[t] * w[t];
}

// Per trace k (index k - 1): |c|^2, <o, c>, |o|^2 of the pairs as they are compared; returns
// the bundle's eps, eps_frac times the mean of |c|^2 over its traces.
double gather_sums(trace_pairs& tp, double eps_frac, workspace& ws) {
  const int nb = tp.count(), nt = tp.samples();
  ws.cc.assign(static_cast<std::size_t>(nb), 0.0);
  ws.oc.assign(static_cast<std::size_t>(nb), 0.0);
  ws.oo.assign(static_cast<std::size_t>(nb), 0.0);
  double energy = 0.0;
  for (int k = 1; k <= nb; ++k) {
    const trace_pairs::pair p = tp.at(k);
    double cc = 0.0, oc = 0.0, oo = 0.0;
    for (int t = 0; t < nt; ++t) {
      const double c = p.c[t], o = p.o[t];
      cc += c * c;
      oc += o * c;
      oo += o * o;
    }
    const std::size_t i = static_cast<std::size_t>(k - 1);
    ws.cc[i] = cc, ws.oc[i] = oc, ws.oo[i] = oo;
    energy += cc;
  }
  return nb > 0 ? eps_frac * energy / nb : 0.0;
}

// kappa = (eps_frac / nb) sum_k dJ_k/deps over the traces with D_k = |c_k|^2 + eps > 0,
// dJ_k/deps = djk(k - 1, D_k): the adjoint sources' term from eps's dependence on every trace.
template <class F>
double kappa_of(const workspace& ws, int nb, double eps, double eps_frac, F djk) {
  double sum = 0.0;
  for (int k = 1; k <= nb; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const double D = ws.cc[i] + eps;
    if (D > 0.0) sum += djk(i, D);
  }
  return nb > 0 ? eps_frac / nb * sum : 0.0;
}

}  // namespace

// J = sum |c - o|^2; adjoint source c - o.
double difference(trace_pairs& tp, Array2& e) {
  const int nt = tp.samples();
  double sum = 0.0;
  for (int k = 1; k <= tp.count(); ++k) {
    const trace_pairs::pair p = tp.at(k);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) {
      ek[t] = p.c[t] - p.o[t];
      sum += static_cast<double>(ek[t]) * static_cast<double>(ek[t]);
    }
    weigh(ek, p.w, nt);
  }
  return sum;
}

// J = sum |a c - o|^2, a = <o, c> / |c|^2 (0 without simulated energy); the residual a c - o,
// as the original measure hands it on.
double gain_as_written(trace_pairs& tp, workspace& ws, Array2& e) {
  const int nt = tp.samples();
  gather_sums(tp, 0.0, ws);
  double sum = 0.0;
  for (int k = 1; k <= tp.count(); ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const float a = ws.cc[i] != 0.0 ? static_cast<float>(ws.oc[i] / ws.cc[i]) : 0.0f;
    const trace_pairs::pair p = tp.at(k);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) ek[t] = std::fma(a, p.c[t], -p.o[t]);
    for (int t = 0; t < nt; ++t) sum += static_cast<double>(ek[t]) * static_cast<double>(ek[t]);
    weigh(ek, p.w, nt);
  }
  return sum;
}

// J = sum_k |a_k c_k - o_k|^2, a_k = <o_k, c_k> / D_k, D_k = |c_k|^2 + eps. With r = a c - o,
// (1/2) dJ/dc_k = a_k (r_k - eps (o_k - 2 a_k c_k) / D_k) + kappa c_k, where dJ_k/deps =
// 2 a_k^2 eps / D_k and kappa = (eps_frac / nb) sum_k dJ_k/deps.
double gain(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e) {
  const int nb = tp.count(), nt = tp.samples();
  const double eps = gather_sums(tp, eps_frac, ws);
  const double kappa = kappa_of(ws, nb, eps, eps_frac, [&](std::size_t i, double D) {
    const double a = ws.oc[i] / D;
    return 2.0 * a * a * eps / D;
  });
  double sum = 0.0;
  for (int k = 1; k <= nb; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const double D = ws.cc[i] + eps;
    const double a = D > 0.0 ? ws.oc[i] / D : 0.0;
    const double b = D > 0.0 ? eps / D : 0.0;
    const trace_pairs::pair p = tp.at(k);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) {
      const double c = p.c[t], o = p.o[t];
      const double r = a * c - o;
      sum += r * r;
      ek[t] = static_cast<float>(a * (r - b * (o - 2.0 * a * c)) + kappa * c);
    }
    weigh(ek, p.w, nt);
  }
  return sum;
}

// J = sum over the traces with recorded energy of 1 - rho_k, rho_k = <c_k, o_k> / (sqrt(D_k)
// |o_k|), D_k = |c_k|^2 + eps. (1/2) dJ/dc_k = -(o_k - (<c_k, o_k> / D_k) c_k) / (2 sqrt(D_k)
// |o_k|) + kappa c_k, where dJ_k/deps = rho_k / (2 D_k) and kappa = (eps_frac / nb) sum_k
// dJ_k/deps. A trace without recorded energy adds nothing but its kappa c_k (its simulated
// energy enters eps).
double correlation(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e) {
  const int nb = tp.count(), nt = tp.samples();
  const double eps = gather_sums(tp, eps_frac, ws);
  const double kappa = kappa_of(ws, nb, eps, eps_frac, [&](std::size_t i, double D) {
    return ws.oo[i] > 0.0 ? ws.oc[i] / (std::sqrt(D) * std::sqrt(ws.oo[i])) / (2.0 * D) : 0.0;
  });
  double sum = 0.0;
  for (int k = 1; k <= nb; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const double D = ws.cc[i] + eps, oo = ws.oo[i];
    const bool counts = oo > 0.0;
    const bool moves = counts && D > 0.0;  // without any simulated energy rho is 0 and stays so
    const double scale = moves ? -1.0 / (2.0 * std::sqrt(D) * std::sqrt(oo)) : 0.0;
    const double along = moves ? ws.oc[i] / D : 0.0;
    if (counts) sum += 1.0 - (moves ? ws.oc[i] / (std::sqrt(D) * std::sqrt(oo)) : 0.0);
    const trace_pairs::pair p = tp.at(k);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) {
      const double c = p.c[t], o = p.o[t];
      ek[t] = static_cast<float>(scale * (o - along * c) + kappa * c);
    }
    weigh(ek, p.w, nt);
  }
  return sum;
}

// J = sum_k sum_t (E_c - E_o)^2, E_x = sqrt(x^2 + (H x)^2 + eta) with eta = eps / nt.
// (1/2) dJ/dc = q c + H^T (q H c) = q c - H (q H c), q = (E_c - E_o) / E_c, plus kappa c with
// dJ/deta = sum (E_c - E_o) (1/E_c - 1/E_o) and kappa = eps_frac / (nb nt) dJ/deta.
double envelope(trace_pairs& tp, double eps_frac, workspace& ws, Array2& e) {
  const int nb = tp.count(), nt = tp.samples();
  if (!ws.transform) ws.transform = std::make_unique<hilbert>(nt);
  if (ws.trace.size() < 6 * static_cast<std::size_t>(nt)) ws.trace.resize(6 * static_cast<std::size_t>(nt));
  float* hc = ws.trace.data() + 2 * nt;  // H c
  float* ho = hc + nt;                   // H o
  float* qh = ho + nt;                   // q H c, then H (q H c)
  const double eta = nt > 0 ? gather_sums(tp, eps_frac, ws) / nt : 0.0;
  double sum = 0.0, djde = 0.0;
  for (int k = 1; k <= nb; ++k) {
    const trace_pairs::pair p = tp.at(k);
    ws.transform->apply(p.c, hc);
    ws.transform->apply(p.o, ho);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) {
      const double c = p.c[t], o = p.o[t], h = hc[t], g = ho[t];
      const double ec = std::sqrt(c * c + h * h + eta), eo = std::sqrt(o * o + g * g + eta);
      const double d = ec - eo;
      sum += d * d;
      if (ec > 0.0 && eo > 0.0) djde += d * (1.0 / ec - 1.0 / eo);
      const double q = ec > 0.0 ? d / ec : 0.0;
      ek[t] = static_cast<float>(q * c);
      qh[t] = static_cast<float>(q * h);
    }
    ws.transform->apply(qh, qh);
    for (int t = 0; t < nt; ++t) ek[t] -= qh[t];
  }
  const double kappa = nb > 0 && nt > 0 ? eps_frac / (static_cast<double>(nb) * nt) * djde : 0.0;
  for (int k = 1; k <= nb; ++k) {
    const trace_pairs::pair p = tp.at(k);
    float* ek = e.row(k);
    for (int t = 0; t < nt; ++t) ek[t] = static_cast<float>(ek[t] + kappa * static_cast<double>(p.c[t]));
    weigh(ek, p.w, nt);
  }
  return sum;
}

}  // namespace vornal::objective
