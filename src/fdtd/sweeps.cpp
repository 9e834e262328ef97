// The stencil sweeps of sweeps.hpp, compiled once for every vector target: Highway's
// foreach_target.h re-includes this file with HWY_TARGET set to each target of
// simd_targets.hpp, and each sweep dispatches to the kernels of the target chosen at start-up
// (simd.cpp), one HWY_DYNAMIC_DISPATCH entry per sweep. Every sweep is a walk of tiles
// (time_blocks.hpp).
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The order matters (clang-format off): the set of targets before Highway's headers, the
// per-target headers after foreach_target.h.
// clang-format off
#include "fdtd/copy_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/simd_targets.hpp"
#include "fdtd/stencil_order.hpp"
#include "fdtd/sweeps.hpp"
#include "fdtd/tile_part.hpp"
#include "fdtd/time_blocks.hpp"
#include "source/source_multi.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fdtd/sweeps.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "fdtd/block_part-inl.hpp"
#include "fdtd/box_part-inl.hpp"
#include "fdtd/cpml_part-inl.hpp"
#include "fdtd/kernels-inl.hpp"
#include "fdtd/step_part-inl.hpp"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {
namespace {

// Walks the plan on every thread of one parallel region, tile(t) for each tile, and raises a
// tile's failure again once the region has ended (no exception leaves it).
template <class Tile>
void walk_all(const time_blocks::plan& plan, int levels, const Tile& tile) {
  time_blocks::progress done(plan.strips());
#pragma omp parallel
  time_blocks::walk(plan, levels, omp_get_thread_num(), omp_get_num_threads(), done, tile);
  done.rethrow();
}

// A forward propagation: every tile computes its cells of step it, then does what the step
// asks on them (tile_part.hpp). Step 1 from rest computes no cells: the levels are zero.
template <int K>
void forward_k(const forward_blocks& w) {
  const fdtd_2d& f = w.f;
  const kern::coefs c(f.coef);
  const cpml_coefs k(f);
  walk_all(w.plan, w.levels, [&](const time_blocks::tile& t) {
    const int it = w.it0 + 1 + t.level;
    Array2& pn = *w.level[it % 2];
    if (w.after != then::bundle || it > 1) wave_tile<K>(f, pn, *w.level[(it + 1) % 2], w.bnd, c, k, t);
    if (w.after == then::edge) part::finish_forward(w.f, pn, it, t, nullptr, nullptr, nullptr);
    if (w.after == then::bundle) part::finish_forward(w.f, pn, it, t, w.b, w.ep, w.gather);
  });
}

// The adjoint propagation. Level m of the walk: with MUTE 2 first the adjoint alone (steps
// N-1 .. nt), then pass k = nt-1 .. 2: the adjoint step to lambda(k) with its residual and
// edge condition, and the box sweep: L(Q(k)) imaged with lambda(k+1), the reverse leapfrog
// into Q(k-1) and the ring of slot k-1; last, the imaging of Q(1) alone. Before a pass writes
// Q(k-1) over R(k+1) at the sources' row, the sources of step k+1 are taken out of that row:
// R(k+1) is Q(k+1) less them, and pass k+1 was the last to read Q(k+1).
template <int K, bool G2>
void gradient_k(const gradient_blocks& w) {
  fdtd_2d& f = w.f;
  const kern::coefs c(f.coef);
  const cpml_coefs k(f);
  const int N = w.N, nt = w.ep.dm.nt, zs = w.ep.sr.zs, alone = w.alone;
  const int steps = alone + std::max(nt - 2, 0);  // adjoint steps
  walk_all(w.plan, alone + std::max(nt - 1, 0), [&](const time_blocks::tile& t) {
    const int m = t.level, p = m - alone;  // p: the pass counted from 0 (pass k = nt-1-p)
    const Array2& pc = *w.lam[m % 2];
    if (m < steps) {
      Array2& pn = *w.lam[(m + 1) % 2];
      const int it = p < 0 ? N - 1 - m : nt - 1 - p;
      wave_tile<K>(f, pn, pc, w.bnd, c, k, t);
      part::finish_adjoint(f, pn, it, t, w.b, w.res, w.ep);
    }
    if (p < 0) return;
    const int pass = nt - 1 - p;
    Array2& qa = *w.box[p % 2];
    if (p >= 1 && t.a <= zs && zs < t.b) inject_sources(qa, pass + 1, w.b, w.ep, f.vdt2, true, t.ca, t.cb - 1);
    const box_sweep s{f, *w.box[(p + 1) % 2], &qa, &pc, &w.grad, w.green2, pass - 1};
    if (pass >= 2)
      box_tile<K, true, G2, false>(s, c, t);
    else
      box_tile<K, true, G2, true>(s, c, t);
  });
}

// The box sweep alone, one level of the plan.
template <int K, bool Image, bool G2, bool Last>
void box_k(const box_sweep& s, const time_blocks::plan& plan) {
  const kern::coefs c(s.f.coef);
  walk_all(plan, 1, [&](const time_blocks::tile& t) { box_tile<K, Image, G2, Last>(s, c, t); });
}

}  // namespace

// The entries of the dispatch tables: the stencil order picks the compiled instance.
void forward(const forward_blocks& w) {
  with_reach(w.f.lx, [&](auto K) { forward_k<K()>(w); });
}
void gradient(const gradient_blocks& w) {
  with_reach(w.f.lx, [&](auto K) {
    if (w.g2)
      gradient_k<K(), true>(w);
    else
      gradient_k<K(), false>(w);
  });
}
void box(const box_sweep& s, box_op op, bool g2, const time_blocks::plan& plan) {
  with_reach(s.f.lx, [&](auto K) {
    if (op == box_op::rebuild)
      box_k<K(), false, false, false>(s, plan);
    else if (op == box_op::laplacian)
      box_k<K(), false, false, true>(s, plan);
    else if (g2)
      box_k<K(), true, true, true>(s, plan);
    else
      box_k<K(), true, false, true>(s, plan);
  });
}
std::int64_t target() { return HWY_TARGET; }
kernel_shape shape() { return {kern::lanes, kern::group_rows, kern::x_by_shifts}; }

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vornal::fdtd::sweeps {

HWY_EXPORT(forward);
HWY_EXPORT(gradient);
HWY_EXPORT(box);
HWY_EXPORT(target);
HWY_EXPORT(shape);

void forward(const forward_blocks& w) { HWY_DYNAMIC_DISPATCH(forward)(w); }
void gradient(const gradient_blocks& w) { HWY_DYNAMIC_DISPATCH(gradient)(w); }
void box(const box_sweep& s, box_op op, bool g2, const time_blocks::plan& plan) {
  HWY_DYNAMIC_DISPATCH(box)(s, op, g2, plan);
}
std::int64_t target() { return HWY_DYNAMIC_DISPATCH(target)(); }
kernel_shape shape() { return HWY_DYNAMIC_DISPATCH(shape)(); }

}  // namespace vornal::fdtd::sweeps
#endif
