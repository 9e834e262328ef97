// Mode plain: the time step written as the straightforward OpenMP loop (rows shared out
// statically, one `if` per cell choosing the layer or the interior update, the eighth-order
// Laplacian written out, dense arrays), followed by the same edge condition; against the
// propagator's own time step measured in the same run.
#include <omp.h>

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {
namespace {

constexpr int halo = 4;  // the eighth-order stencil's reach, whatever the order

// Dense copy of a on its own bounds widened by w cells on every side (zeros outside a).
Array2 dense_copy(const Array2& a, int w) {
  Array2 d(a.xlo() - w, a.xhi() + w, a.zlo() - w, a.zhi() + w, layout::dense);
  d.fill(0.0f);
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) d(x, z) = a(x, z);
  return d;
}

struct plain_state {
  const fdtd::fdtd_2d& f;
  Array2 p1, p2, vdt2, phi, eta;
  explicit plain_state(const grid& g)
      : f(g.f),
        p1(dense_copy(g.f.wvext1, halo - g.f.lx)),
        p2(dense_copy(g.f.wvext2, halo - g.f.lx)),
        vdt2(dense_copy(g.f.vdt2, 0)),
        phi(dense_copy(g.pml.phi, 0)),
        eta(dense_copy(g.pml.eta, 0)) {}
};

// The eighth-order Laplacian and the layer update of one cell, written as a plain loop
// writes them; cell i of rows whose pointers are at column 0.
struct plain_cell {
  float c0, c1, c2, c3, c4, hdx_2;
  std::ptrdiff_t ld, le;  // rows of the wavefields and of eta
  plain_cell(const fdtd::fdtd_2d& f, const Array2& pc, const Array2& eta)
      : c0(f.coef[0]),
        c1(f.coef[1]),
        c2(f.coef[2]),
        c3(f.coef[3]),
        c4(f.coef[4]),
        hdx_2(f.hdx_2),
        ld(static_cast<std::ptrdiff_t>(pc.ld())),
        le(static_cast<std::ptrdiff_t>(eta.ld())) {}
  float lap(const float* p) const {
    return c0 * p[0] + c1 * (p[1] + p[-1] + p[ld] + p[-ld]) + c2 * (p[2] + p[-2] + p[2 * ld] + p[-2 * ld]) +
           c3 * (p[3] + p[-3] + p[3 * ld] + p[-3 * ld]) + c4 * (p[4] + p[-4] + p[4 * ld] + p[-4 * ld]);
  }
  void layer(float* pn, const float* pc, const float* v2, float* phi, const float* eta, int i) const {
    const float* p = pc + i;
    const float e = eta[i];
    pn[i] = (v2[i] * (lap(p) + phi[i]) - p[0] * (e * (e - 2.0f) - 2.0f) - pn[i]) / (1.0f + 2.0f * e);
    const float g = (p[1] - p[-1]) * (eta[i + 1] - eta[i - 1]) + (eta[i + le] - eta[i - le]) * (p[ld] - p[-ld]);
    phi[i] = (phi[i] - hdx_2 * g) / (1.0f + e);
  }
  void interior(float* pn, const float* pc, const float* v2, int i) const {
    pn[i] = v2[i] * lap(pc + i) + 2.0f * pc[i] - pn[i];
  }
};

void plain_step(const fdtd::fdtd_2d& f, Array2& pn_a, const Array2& pc_a, const Array2& vdt2_a, Array2& phi_a,
                const Array2& eta_a) {
  const plain_cell cell(f, pc_a, eta_a);
#pragma omp parallel for schedule(static)
  for (int j = f.z1; j <= f.z6; ++j) {
    float* pn = pn_a.row(j) - pn_a.xlo();
    const float* pc = pc_a.row(j) - pc_a.xlo();
    const float* v2 = vdt2_a.row(j) - vdt2_a.xlo();
    float* phi = phi_a.row(j) - phi_a.xlo();
    const float* eta = eta_a.row(j) - eta_a.xlo();
    const bool layer_row = j < f.z3 || j > f.z4;
    for (int i = f.x1; i <= f.x6; ++i) {
      if (layer_row || i < f.x3 || i > f.x4)
        cell.layer(pn, pc, v2, phi, eta, i);
      else
        cell.interior(pn, pc, v2, i);
    }
  }
}

// The same update written as plain loops that a compiler vectorises: per row, the layer
// cells and the interior cells in separate loops (no branch inside a loop), rows shared out
// statically.
void plain_split_step(const fdtd::fdtd_2d& f, Array2& pn_a, const Array2& pc_a, const Array2& vdt2_a, Array2& phi_a,
                      const Array2& eta_a) {
  const plain_cell cell(f, pc_a, eta_a);
#pragma omp parallel for schedule(static)
  for (int j = f.z1; j <= f.z6; ++j) {
    float* __restrict pn = pn_a.row(j) - pn_a.xlo();
    const float* __restrict pc = pc_a.row(j) - pc_a.xlo();
    const float* __restrict v2 = vdt2_a.row(j) - vdt2_a.xlo();
    float* __restrict phi = phi_a.row(j) - phi_a.xlo();
    const float* __restrict eta = eta_a.row(j) - eta_a.xlo();
    auto layer = [&](int a, int b) {
#pragma omp simd
      for (int i = a; i <= b; ++i) cell.layer(pn, pc, v2, phi, eta, i);
    };
    if (j < f.z3 || j > f.z4) {
      layer(f.x1, f.x6);
      continue;
    }
    layer(f.x1, f.x2);
#pragma omp simd
    for (int i = f.x3; i <= f.x4; ++i) cell.interior(pn, pc, v2, i);
    layer(f.x5, f.x6);
  }
}

int run(const options& o) {
  grid g(o.n, 25, o.order, 3);
  plain_state s(g);
  const fdtd::fdtd_2d& f = g.f;
  const long cells = g.cells();
  const int h = f.lx - 1;
  // Each run times the propagator's steps and then the plain loop's, so that both figures of
  // a run see the same machine.
  auto rate = [&](auto step) {
    Array2* p1 = &s.p1;
    Array2* p2 = &s.p2;
    const double t0 = omp_get_wtime();
    for (int k = 0; k < o.steps; ++k) {
      step(*p2, *p1);
      std::swap(p1, p2);
      fdtd::put_free_surface(*p1, h, f.x1 - 1, f.x6 + 1, f.z1 - 1, f.z6 + 1);
    }
    return static_cast<double>(cells) * o.steps / (omp_get_wtime() - t0) * 1e-6;
  };
  std::vector<double> real, plain, split;
  for (int r = 0; r < o.reps; ++r) {
    real.push_back(bare_stencil_rate(g, o.steps, 1));
    plain.push_back(rate([&](Array2& pn, const Array2& pc) { plain_step(f, pn, pc, s.vdt2, s.phi, s.eta); }));
    split.push_back(rate([&](Array2& pn, const Array2& pc) { plain_split_step(f, pn, pc, s.vdt2, s.phi, s.eta); }));
    std::printf("  run %d: stencil %.0f Mcells/s, plain %.0f Mcells/s, split %.0f Mcells/s\n", r + 1, real.back(),
                plain.back(), split.back());
  }
  const double rp = median(plain), rs = median(real), rv = median(split);
  std::printf("plain n=%d threads=%d Mcells/s=%.0f stencil/plain=%.3f stencil_Mcells/s=%.0f split_Mcells/s=%.0f "
              "stencil/split=%.3f\n",
              o.n, omp_get_max_threads(), rp, rs / rp, rs, rv, rs / rv);
  return 0;
}

const bool registered = add_mode("plain", "the plain OpenMP loop of the time step against the propagator's", run);

}  // namespace
}  // namespace vornal::bench
