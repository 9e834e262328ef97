// The box sweep of the gradient, on a tile's model rows (block_part-inl.hpp). Each row: L = the
// Laplacian of the source level qb (five-point form within lx-1 cells of the box edge); when
// imaging, grad += L * lam (and the illumination Green2 += L^2); then either the reverse
// leapfrog qa := vdt2 * L + (2 qb - qa) followed by the ring of slot `slot` in this row
// (rebuild), or L stored into laplac (the last level). Without imaging the rebuild is
// wave_1step_backprop and the last level laplace_nx_nz; the adjoint propagation runs it
// imaging, on the same tiles as the adjoint step.
// Compiled once per vector target with the kernels (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_BOX_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_BOX_PART_INL_HPP_
#undef VORNAL_FDTD_BOX_PART_INL_HPP_
#else
#define VORNAL_FDTD_BOX_PART_INL_HPP_
#endif

#include <cstddef>

#include "fdtd/kernels-inl.hpp"
#include "fdtd/step_part-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

// The arrays of the box sweep at column x3 of a model row j, with their strides: row j+u of
// an array at its pointer + u * its stride. A group of rows passes this one set, not a set of
// pointers for each of its rows, so that its sweep keeps them in registers.
struct box_row_ptrs {
  const float* pb;
  float* pa;
  const float* lam;
  float* g;
  float* g2;
  const float* v2;
  float* lap;
  std::ptrdiff_t ld_pa = 0, ld_lam = 0, ld_g = 0, ld_g2 = 0, ld_v2 = 0, ld_lap = 0;
  box_row_ptrs(const box_sweep& s, int j) {
    const fdtd_2d& f = s.f;
    const int x3 = f.x3;
    auto start = [&](auto* a, std::ptrdiff_t& ld) {
      if (!a) return decltype(a->row(j))(nullptr);
      ld = ld_of(*a);
      return at(*a, x3, j);
    };
    pb = at(s.qb, x3, j);
    pa = start(s.qa, ld_pa);
    lam = start(s.lam, ld_lam);
    g = start(s.grad, ld_g);
    g2 = start(s.green2, ld_g2);
    v2 = start(&f.vdt2, ld_v2);
    lap = start(&s.f.laplac, ld_lap);
  }
};

// What the sweep does with L at cells i.. of row u of a group (q: the source level there).
template <bool Image, bool G2, bool Last, class Tag, class V = typename Tag::V>
VORNAL_KERNEL void box_apply(Tag t, const box_row_ptrs& r, int u, int i, V L, V q) {
  if constexpr (Image) {
    float* g = r.g + kern::rows_down(u, r.ld_g) + i;
    kern::put(t, g, kern::fmadd(L, kern::load(t, r.lam + kern::rows_down(u, r.ld_lam) + i), kern::load(t, g)));
    if constexpr (G2) {
      float* g2 = r.g2 + kern::rows_down(u, r.ld_g2) + i;
      kern::put(t, g2, kern::fmadd(L, L, kern::load(t, g2)));
    }
  }
  if constexpr (Last) {
    kern::put(t, r.lap + kern::rows_down(u, r.ld_lap) + i, L);
  } else {
    float* pa = r.pa + kern::rows_down(u, r.ld_pa) + i;
    kern::put(t, pa, kern::fmadd(kern::load(t, r.v2 + kern::rows_down(u, r.ld_v2) + i), L, (q + q) - kern::load(t, pa)));
  }
}

template <int K, bool Image, bool G2, bool Last>
struct box_rows_impl {
  const box_sweep& s;
  const kern::coefs& c;
  std::ptrdiff_t ld;
  int n, a, b;  // full stencil on columns a..b-1 of the band rows, five-point elsewhere

  box_rows_impl(const box_sweep& s_, const kern::coefs& c_) : s(s_), c(c_) {
    const fdtd_2d& f = s.f;
    ld = static_cast<std::ptrdiff_t>(s.qb.ld());
    n = f.x4 - f.x3 + 1;
    a = std::clamp(f.xb3 - f.x3, 0, n);
    b = std::clamp(f.xb4 + 1 - f.x3, a, n);
  }
  bool band(int j) const { return j >= s.f.zb3 && j <= s.f.zb4; }
  // The array whose stores the sweeps align.
  static float* out(const box_row_ptrs& r) { return Image ? r.g : Last ? r.lap : r.pa; }

  void five(const box_row_ptrs& r, int i0, int m) const {
    const float dx_2 = s.f.dx_2;
    kern::sweep(m, out(r) + i0, [&](auto t, int ii) VORNAL_BODY {
      const int i = i0 + ii;
      box_apply<Image, G2, Last>(t, r, 0, i, kern::laplacian5(t, r.pb + i, ld, dx_2), kern::load(t, r.pb + i));
    });
  }
  // The full stencil on columns [lo, hi) of the band rows j..j+M-1 (r at row j; the column
  // vectors shared). The pointers, the strides and the coefficients come by value, so that the
  // sweep's stores do not make its body reload them (see kern::interior_rows).
  template <int M>
  static void full(const box_row_ptrs r, const std::ptrdiff_t ld, const kern::coefs c, int lo, int hi) {
    kern::sweep(hi - lo, out(r) + lo, [&](auto t, int ii) VORNAL_BODY {
      using V = typename decltype(t)::V;
      const int i = lo + ii;
      V l[M], q[M];
      kern::laplacians<K, M>(t, r.pb + i, kern::rows_down(1, ld), c, l, q);
      VORNAL_UNROLL
      for (int u = 0; u < M; ++u) box_apply<Image, G2, Last>(t, r, u, i, l[u], q[u]);
    });
  }

  // Columns [c0, c1) (counted from x3) of the model rows j..j+M-1: the five-point form on the
  // edge bands, the full stencil between them, M rows at once where all M are band rows.
  template <int M>
  void rows(int j, int c0, int c1) const {
    if constexpr (M > 1) {
      if (!band(j) || !band(j + M - 1)) {
        rows<M / 2>(j, c0, c1);
        rows<M - M / 2>(j + M / 2, c0, c1);
        return;
      }
    }
    auto five_in = [&](const box_row_ptrs& r, int lo, int hi) {
      lo = std::max(lo, c0);
      hi = std::min(hi, c1);
      if (lo < hi) five(r, lo, hi - lo);
    };
    if (!band(j)) {  // M == 1 here
      five_in(box_row_ptrs(s, j), 0, n);
      return;
    }
    const int fa = std::max(a, c0), fb = std::min(b, c1);  // the full stencil's columns here
    for (int u = 0; u < M; ++u) five_in(box_row_ptrs(s, j + u), 0, a);
    if (fa < fb) full<M>(box_row_ptrs(s, j), ld, c, fa, fb);
    for (int u = 0; u < M; ++u) five_in(box_row_ptrs(s, j + u), b, n);
  }
};

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
