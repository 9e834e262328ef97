// Mode plain: the time step written as the straightforward OpenMP loop (rows shared out
// statically, one `if` per cell choosing the layer or the interior update, the eighth-order
// Laplacian written out, dense arrays) and as loops a compiler vectorises (plain_loops.cpp,
// compiled for this host), each followed by the same edge condition; against the
// propagator's own time step measured in the same run.
#include <omp.h>

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench.hpp"
#include "plain_loops.hpp"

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

// The arguments of the plain loops for one step from pc into pn.
plain_step_args step_args(const plain_state& s, Array2& pn, const Array2& pc) {
  const fdtd::fdtd_2d& f = s.f;
  auto plain = [](const Array2& a) {
    return plain_array{const_cast<float*>(a.row(a.zlo())), static_cast<long>(a.ld()), a.xlo(), a.zlo()};
  };
  plain_step_args r{};
  r.x1 = f.x1, r.x3 = f.x3, r.x4 = f.x4, r.x6 = f.x6;
  r.z1 = f.z1, r.z3 = f.z3, r.z4 = f.z4, r.z6 = f.z6;
  r.hdx_2 = f.hdx_2;
  r.pn = plain(pn), r.pc = plain(pc), r.vdt2 = plain(s.vdt2), r.phi = plain(s.phi), r.eta = plain(s.eta);
  for (int k = 0; k < 5; ++k) r.c[k] = f.coef[k];
  return r;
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
    plain.push_back(rate([&](Array2& pn, const Array2& pc) { plain_step(step_args(s, pn, pc)); }));
    split.push_back(rate([&](Array2& pn, const Array2& pc) { plain_split_step(step_args(s, pn, pc)); }));
    std::printf("  run %d: stencil %.0f Mcells/s, plain %.0f Mcells/s, split %.0f Mcells/s\n", r + 1, real.back(),
                plain.back(), split.back());
  }
  const double rp = median(plain), rs = median(real), rv = median(split);
  std::printf(
      "plain n=%d threads=%d simd=%s Mcells/s=%.0f stencil/plain=%.3f stencil_Mcells/s=%.0f "
      "split_Mcells/s=%.0f stencil/split=%.3f\n",
      o.n, omp_get_max_threads(), simd_word(), rp, rs / rp, rs, rv, rs / rv);
  return 0;
}

const bool registered = add_mode("plain", "the plain OpenMP loop of the time step against the propagator's", run);

}  // namespace
}  // namespace vornal::bench
