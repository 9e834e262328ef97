// The box sweep of the gradient, one thread's rows at a time. Each model row: L = the
// Laplacian of the source level qb (five-point form within lx-1 cells of the box edge); when
// imaging, grad += L * lam (and the illumination Green2 += L^2); then either the reverse
// leapfrog qa := vdt2 * L + (2 qb - qa) followed by the ring of slot `slot` in this row
// (rebuild), or L stored into laplac (the last level). The rebuild alone is
// wave_1step_backprop; the adjoint loop runs it imaging, fused with the adjoint step.
// Compiled once per vector target with the kernels (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_BOX_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_BOX_PART_INL_HPP_
#undef VORNAL_FDTD_BOX_PART_INL_HPP_
#else
#define VORNAL_FDTD_BOX_PART_INL_HPP_
#endif

#include "fdtd/kernels-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

// Pointers of one model row of the box sweep, at column x3.
struct box_row_ptrs {
  const float* pb;
  float* pa;
  const float* lam;
  float* g;
  float* g2;
  const float* v2;
  float* lap;
  box_row_ptrs(const box_sweep& s, int j) {
    const fdtd_2d& f = s.f;
    const int x3 = f.x3;
    auto at = [&](auto* a) { return a ? a->row(j) + (x3 - a->xlo()) : nullptr; };
    pb = s.qb.row(j) + (x3 - s.qb.xlo());
    pa = s.qa.row(j) + (x3 - s.qa.xlo());
    lam = at(s.lam);
    g = at(s.grad);
    g2 = at(s.green2);
    v2 = f.vdt2.row(j) + (x3 - f.vdt2.xlo());
    lap = s.f.laplac.row(j) + (x3 - s.f.laplac.xlo());
  }
};

// What the sweep does with L at cells i.. of a row (q: the source level there).
template <bool Image, bool G2, bool Last, class Tag, class V = typename Tag::V>
VORNAL_KERNEL void box_apply(Tag t, const box_row_ptrs& r, int i, V L, V q) {
  if constexpr (Image) {
    kern::put(t, r.g + i, kern::fmadd(L, kern::load(t, r.lam + i), kern::load(t, r.g + i)));
    if constexpr (G2) kern::put(t, r.g2 + i, kern::fmadd(L, L, kern::load(t, r.g2 + i)));
  }
  if constexpr (Last)
    kern::put(t, r.lap + i, L);
  else
    kern::put(t, r.pa + i, kern::fmadd(kern::load(t, r.v2 + i), L, (q + q) - kern::load(t, r.pa + i)));
}

template <int K, bool Image, bool G2, bool Last>
struct box_rows_impl {
  static constexpr int outputs = 1 + Image + (Image && G2);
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
    kern::sweep<1, outputs>(m, out(r) + i0, [&](auto t, int ii) {
      const int i = i0 + ii;
      box_apply<Image, G2, Last>(t, r, i, kern::laplacian5(t, r.pb + i, ld, dx_2), kern::load(t, r.pb + i));
    });
  }
  // The full stencil on columns [lo, hi) of one band row, two and four band rows (the column
  // vectors shared).
  void full(const box_row_ptrs& r, int lo, int hi) const {
    kern::sweep<1, outputs>(hi - lo, out(r) + lo, [&](auto t, int ii) {
      const int i = lo + ii;
      box_apply<Image, G2, Last>(t, r, i, kern::laplacian<K>(t, r.pb + i, ld, c), kern::load(t, r.pb + i));
    });
  }
  void full2(const box_row_ptrs& r0, const box_row_ptrs& r1, int lo, int hi) const {
    kern::sweep<2, outputs>(hi - lo, out(r0) + lo, [&](auto t, int ii) {
      using V = typename decltype(t)::V;
      const int i = lo + ii;
      V l0, l1, q0, q1;
      kern::laplacian2<K>(t, r0.pb + i, ld, c, l0, l1, q0, q1);
      box_apply<Image, G2, Last>(t, r0, i, l0, q0);
      box_apply<Image, G2, Last>(t, r1, i, l1, q1);
    });
  }
  void full4(const box_row_ptrs* r, int lo, int hi) const {
    kern::sweep<4, outputs>(hi - lo, out(r[0]) + lo, [&](auto t, int ii) {
      using V = typename decltype(t)::V;
      const int i = lo + ii;
      V l[4], q[4];
      kern::laplacian4<K>(t, r[0].pb + i, ld, c, l, q);
      for (int u = 0; u < 4; ++u) box_apply<Image, G2, Last>(t, r[u], i, l[u], q[u]);
    });
  }

  // Columns [c0, c1) (counted from x3) of the model rows j..j+m-1: the five-point form on the
  // edge bands, the full stencil between them.
  void rows(int j, int m, int c0, int c1) const {
    auto five_in = [&](const box_row_ptrs& r, int lo, int hi) {
      lo = std::max(lo, c0);
      hi = std::min(hi, c1);
      if (lo < hi) five(r, lo, hi - lo);
    };
    const int fa = std::max(a, c0), fb = std::min(b, c1);  // the full stencil's columns here
    if (m == 4) {
      if (!band(j) || !band(j + 3)) {
        rows(j, 2, c0, c1);
        rows(j + 2, 2, c0, c1);
        return;
      }
      const box_row_ptrs r[4] = {{s, j}, {s, j + 1}, {s, j + 2}, {s, j + 3}};
      for (const box_row_ptrs& p : r) five_in(p, 0, a);
      if (fa < fb) full4(r, fa, fb);
      for (const box_row_ptrs& p : r) five_in(p, b, n);
    } else if (m == 2 && band(j) && band(j + 1)) {
      const box_row_ptrs r0(s, j), r1(s, j + 1);
      five_in(r0, 0, a);
      five_in(r1, 0, a);
      if (fa < fb) full2(r0, r1, fa, fb);
      five_in(r0, b, n);
      five_in(r1, b, n);
    } else {
      for (int r = j; r < j + m; ++r) {
        const box_row_ptrs p(s, r);
        if (band(r)) {
          five_in(p, 0, a);
          if (fa < fb) full(p, fa, fb);
          five_in(p, b, n);
        } else {
          five_in(p, 0, n);
        }
      }
    }
  }

  // Model rows j..j+m-1, each followed by its ring cells when rebuilding.
  void rows(int j, int m) const {
    rows(j, m, 0, n);
    if constexpr (!Last)
      for (int r = j; r < j + m; ++r) part::restore_row(s.f, s.qa, r, s.slot);
  }
};

// The model rows j..j+m-1 of the box sweep, for the thread that owns them; thread 0 and the
// last thread also restore the box rows just above and below the model.
template <int K, bool Image, bool G2, bool Last>
void box_rows(const box_sweep& s, int j, int m, const kern::coefs& c) {
  box_rows_impl<K, Image, G2, Last>(s, c).rows(j, m);
}
template <bool Last>
void box_margin_rows(const box_sweep& s, int t, int nth) {
  if constexpr (!Last) {
    if (t == 0) part::restore_row(s.f, s.qa, s.f.zb1, s.slot);
    if (t == nth - 1) part::restore_row(s.f, s.qa, s.f.zb6, s.slot);
  }
}

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
