// The stencil sweeps of sweeps.hpp, compiled once for every vector target: Highway's
// foreach_target.h re-includes this file with HWY_TARGET set to each target of
// simd_targets.hpp, and each sweep dispatches to the kernels of the target chosen at start-up
// (simd.cpp), one HWY_DYNAMIC_DISPATCH entry per sweep.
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

template <int K>
void step_k(const step_args& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  step_thread<K>(s, c, omp_get_thread_num(), omp_get_num_threads(), [](int, int) {});
}

template <int K>
void cpml_step_k(const cpml_args& s) {
  const kern::coefs c(s.f.coef);
  const cpml_coefs k(s.f);
#pragma omp parallel
  cpml_step_thread<K>(s, c, k, omp_get_thread_num(), omp_get_num_threads(), [](int, int) {});
}

template <int K>
void laplace_k(fdtd_2d& f, const Array2& pw) {
  const kern::coefs c(f.coef);
  const int n = f.x4 - f.x3 + 1;
  // Full stencil on columns xb3..xb4, five-point form on the rest of the row.
  const int a = std::clamp(f.xb3 - f.x3, 0, n);
  const int b = std::clamp(f.xb4 + 1 - f.x3, a, n);
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(pw.ld());
  const float dx_2 = f.dx_2;
#pragma omp parallel for schedule(static)
  for (int j = f.z3; j <= f.z4; ++j) {
    float* out = f.laplac.row(j) + (f.x3 - f.laplac.xlo());
    const float* p = pw.row(j) + (f.x3 - pw.xlo());
    if (j < f.zb3 || j > f.zb4)
      kern::laplace_row<K>(out, p, ld, n, n, n, c, dx_2);
    else
      kern::laplace_row<K>(out, p, ld, n, a, b, c, dx_2);
  }
}

// One parallel region: the adjoint step (pn := next level from pc, with the boundary in use)
// and the box sweep over the same model rows, each thread sweeping the box rows right after
// its adjoint rows.
template <int K, bool G2>
void adjoint_step_and_rebuild_k(Array2& pn, const Array2& pc, mypml& pml, const box_sweep& s) {
  const fdtd_2d& f = s.f;
  const kern::coefs c(f.coef);
  const auto after = [&](int j, int m) { box_rows<K, true, G2, false>(s, j, m, c); };
  if (!pml.cpml) {
    const step_args st{f, pn, pc, pml.phi, pml.eta};
#pragma omp parallel
    {
      const int t = omp_get_thread_num(), nth = omp_get_num_threads();
      step_thread<K>(st, c, t, nth, after);
      box_margin_rows<false>(s, t, nth);
    }
  } else {
    const cpml_args st{f, pn, pc, pml};
    const cpml_coefs k(f);
#pragma omp parallel
    {
      // The C-PML divides the rows with the layers weighed in, so the first and the last model
      // rows need not be thread 0's and the last thread's: the box rows above and below go
      // with them.
      bool first = false, last = false;
      const auto after_t = [&](int j, int m) {
        first = first || j == f.z3;
        last = last || j + m - 1 == f.z4;
        after(j, m);
      };
      cpml_step_thread<K>(st, c, k, omp_get_thread_num(), omp_get_num_threads(), after_t);
      if (first) part::restore_row(s.f, s.qa, s.f.zb1, s.slot);
      if (last) part::restore_row(s.f, s.qa, s.f.zb6, s.slot);
    }
  }
}

// The box sweep alone over the model rows, each thread taking its rows (model_rows), in one
// parallel region.
template <int K, bool Image, bool G2, bool Last>
void box_pass_k(const box_sweep& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), nth = omp_get_num_threads();
    int ja, jb;
    part::model_rows(s.f, t, nth, ja, jb);
    box_rows<K, Image, G2, Last>(s, ja, jb - ja, c);
    box_margin_rows<Last>(s, t, nth);
  }
}

// The forward run on the time-blocked path: every tile computes its cells of step it, then
// does the step's work on them (tile_part.hpp).
template <int K>
void forward_k(const forward_blocks& w) {
  const fdtd_2d& f = w.f;
  const kern::coefs c(f.coef);
  const cpml_coefs k(f);
  const auto tile = [&](const time_blocks::tile& t) {
    const int it = w.it0 + 1 + t.level;
    Array2& pn = *w.level[it % 2];
    wave_tile<K>(f, pn, *w.level[(it + 1) % 2], w.pml, c, k, t);
    part::finish_forward(w.f, pn, it, t, w.b, w.ep, w.gather);
  };
  time_blocks::progress done(w.plan.strips());
#pragma omp parallel
  time_blocks::walk(w.plan, w.levels, omp_get_thread_num(), omp_get_num_threads(), done, tile);
}

// The adjoint propagation on the time-blocked path. Level m of the walk: with MUTE 2 first the
// adjoint alone (steps N-1 .. nt), then pass k = nt-1 .. 2: the adjoint step to lambda(k) with
// its residual and edge condition, and the box sweep: L(Q(k)) imaged with lambda(k+1), the
// reverse leapfrog into Q(k-1) and the ring of slot k-1; last, the imaging of Q(1) alone.
// Before a pass writes Q(k-1) over R(k+1) at the sources' row, the sources of step k+1 are
// taken out of that row: the single step takes them out of Q(k+1) right after pass k+1, the
// last one to read it, so the values are the same.
template <int K, bool G2>
void gradient_k(const gradient_blocks& w) {
  fdtd_2d& f = w.f;
  const kern::coefs c(f.coef);
  const cpml_coefs k(f);
  const int N = w.N, nt = w.ep.dm.nt, zs = w.ep.sr.zs, alone = w.alone;
  const auto tile = [&](const time_blocks::tile& t) {
    const int m = t.level, p = m - alone;  // p: the pass counted from 0 (pass k = nt-1-p)
    const Array2& pc = *w.lam[m % 2];
    if (p < nt - 2) {
      Array2& pn = *w.lam[(m + 1) % 2];
      const int it = p < 0 ? N - 1 - m : nt - 1 - p;
      wave_tile<K>(f, pn, pc, w.pml, c, k, t);
      part::finish_adjoint(f, pn, it, t, w.b, w.res, w.ep);
    }
    if (p < 0) return;
    const int pass = nt - 1 - p;
    Array2& qa = *w.box[p % 2];
    if (p >= 1 && t.a <= zs && zs < t.b) inject_sources(qa, pass + 1, w.b, w.ep, f.vdt2, true, t.ca, t.cb - 1);
    const box_sweep s{f, *w.box[(p + 1) % 2], qa, &pc, &w.grad, w.green2, pass - 1};
    if (pass >= 2)
      box_tile<K, G2, false>(s, c, t);
    else
      box_tile<K, G2, true>(s, c, t);
  };
  time_blocks::progress done(w.plan.strips());
#pragma omp parallel
  time_blocks::walk(w.plan, alone + nt - 1, omp_get_thread_num(), omp_get_num_threads(), done, tile);
}

}  // namespace

// The entries of the dispatch tables: the stencil order picks the compiled instance.
void step(const step_args& s) {
  with_reach(s.f.lx, [&](auto K) { step_k<K()>(s); });
}
void cpml_step(const cpml_args& s) {
  with_reach(s.f.lx, [&](auto K) { cpml_step_k<K()>(s); });
}
void laplace(fdtd_2d& f, const Array2& pw) {
  with_reach(f.lx, [&](auto K) { laplace_k<K()>(f, pw); });
}
void adjoint_step_and_rebuild(Array2& pn, const Array2& pc, mypml& pml, const box_sweep& s, bool g2) {
  with_reach(s.f.lx, [&](auto K) {
    if (g2)
      adjoint_step_and_rebuild_k<K(), true>(pn, pc, pml, s);
    else
      adjoint_step_and_rebuild_k<K(), false>(pn, pc, pml, s);
  });
}
void box_rebuild(const box_sweep& s) {
  with_reach(s.f.lx, [&](auto K) { box_pass_k<K(), false, false, false>(s); });
}
void box_image_last(const box_sweep& s, bool g2) {
  with_reach(s.f.lx, [&](auto K) {
    if (g2)
      box_pass_k<K(), true, true, true>(s);
    else
      box_pass_k<K(), true, false, true>(s);
  });
}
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
std::int64_t target() { return HWY_TARGET; }
int lanes() { return kern::lanes; }

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vornal::fdtd::sweeps {

HWY_EXPORT(step);
HWY_EXPORT(cpml_step);
HWY_EXPORT(laplace);
HWY_EXPORT(adjoint_step_and_rebuild);
HWY_EXPORT(box_rebuild);
HWY_EXPORT(box_image_last);
HWY_EXPORT(forward);
HWY_EXPORT(gradient);
HWY_EXPORT(target);
HWY_EXPORT(lanes);

void step(const step_args& s) { HWY_DYNAMIC_DISPATCH(step)(s); }
void cpml_step(const cpml_args& s) { HWY_DYNAMIC_DISPATCH(cpml_step)(s); }
void laplace(fdtd_2d& f, const Array2& pw) { HWY_DYNAMIC_DISPATCH(laplace)(f, pw); }
void adjoint_step_and_rebuild(Array2& pn, const Array2& pc, mypml& pml, const box_sweep& s, bool g2) {
  HWY_DYNAMIC_DISPATCH(adjoint_step_and_rebuild)(pn, pc, pml, s, g2);
}
void box_rebuild(const box_sweep& s) { HWY_DYNAMIC_DISPATCH(box_rebuild)(s); }
void box_image_last(const box_sweep& s, bool g2) { HWY_DYNAMIC_DISPATCH(box_image_last)(s, g2); }
void forward(const forward_blocks& w) { HWY_DYNAMIC_DISPATCH(forward)(w); }
void gradient(const gradient_blocks& w) { HWY_DYNAMIC_DISPATCH(gradient)(w); }
std::int64_t target() { return HWY_DYNAMIC_DISPATCH(target)(); }
int lanes() { return HWY_DYNAMIC_DISPATCH(lanes)(); }

}  // namespace vornal::fdtd::sweeps
#endif
