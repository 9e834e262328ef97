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

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fdtd/sweeps.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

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
std::int64_t target() { return HWY_DYNAMIC_DISPATCH(target)(); }
int lanes() { return HWY_DYNAMIC_DISPATCH(lanes)(); }

}  // namespace vornal::fdtd::sweeps
#endif
