// The cells of one tile (time_blocks.hpp): rows [a, b) by columns [ca, cb) of a level with the
// damping layer or the C-PML, and of the gradient's box sweep. Rows go in groups of M rows
// that share their column loads (kern::laplacians), the widest group that fits first; a cell's
// bits do not depend on the group it falls in, nor on where a segment starts or ends.
// Compiled once per vector target with the kernels (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_BLOCK_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_BLOCK_PART_INL_HPP_
#undef VORNAL_FDTD_BLOCK_PART_INL_HPP_
#else
#define VORNAL_FDTD_BLOCK_PART_INL_HPP_
#endif

#include <type_traits>

#include "fdtd/box_part-inl.hpp"
#include "fdtd/cpml_part-inl.hpp"
#include "fdtd/kernels-inl.hpp"
#include "fdtd/step_part-inl.hpp"
#include "fdtd/time_blocks.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

template <int M>
using rows_of = std::integral_constant<int, M>;

// Rows [a, b) in groups: f(j, rows_of<M>) with M = kern::group_rows while that many rows are
// left, then halves.
template <int M = kern::group_rows, class F>
inline void row_groups(int a, int b, F&& f) {
  int j = a;
  for (; b - j >= M; j += M) f(j, rows_of<M>{});
  if constexpr (M > 1) row_groups<M / 2>(j, b, f);
}

// The model rows j..j+M-1 of a tile: the left layer strip, the interior, the right strip, each
// on its columns within [ca, cb); layer.strips<M>(x, j, w) does w layer cells from column x.
template <int K, int M, class Layer>
inline void model_rows(const fdtd_2d& f, Array2& pn, const Array2& pc, const kern::coefs& c, int j, int ca, int cb,
                       const Layer& layer) {
  const int xl = std::max(ca, f.x1), nl = std::min(cb, f.x2 + 1) - xl;
  layer.template strips<M>(xl, j, nl);
  const int xi = std::max(ca, f.x3), n = std::min(cb, f.x4 + 1) - xi;
  if (n > 0) {
    const kern::strides ld{ld_of(pn), ld_of(pc), ld_of(f.vdt2)};
    kern::interior_rows<K, M>(at(pn, xi, j), at(pc, xi, j), at(f.vdt2, xi, j), ld, n, c);
  }
  const int xr = std::max(ca, f.x5), nr = std::min(cb, f.x6 + 1) - xr;
  layer.template strips<M>(xr, j, nr);
}

// A tile of a level with the damping layer: the full layer rows above and below the model,
// and the model rows.
template <int K>
void damping_tile(const step_args& s, const kern::coefs& c, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const damping_layer<K> layer{s, c};
  const auto full = [&](int j, auto M) { layer.template strips<M()>(w.ca, j, w.cb - w.ca); };
  row_groups(w.a, std::min(w.b, f.z3), full);
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1),
             [&](int j, auto M) { model_rows<K, M()>(f, s.pn, s.pc, c, j, w.ca, w.cb, layer); });
  row_groups(std::max(w.a, f.z4 + 1), w.b, full);
}

// A tile of a level with the C-PML. The top and bottom layers' psi of this level is read K
// rows away, so the tile first brings it K rows past its last row (from K rows above its
// first row when it is the first tile of its level in this trapezoid: the rows before belong
// to no other tile); a layer row then takes psi along x and its update; a model row's side
// strips both passes (cpml_layer::strips).
template <int K>
void cpml_tile(const cpml_args& s, const kern::coefs& c, const cpml_coefs& k, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const cpml_layer<K> layer{s, k};
  const int n = w.cb - w.ca;
  const int r0 = w.a == w.lo ? w.a - K : w.a + K, r1 = w.b + K;
  const auto psi_z = [&](int j, auto M) { layer.template psi_z<M()>(w.ca, j, n); };
  row_groups(std::max(r0, f.z1), std::min(r1, f.z3), psi_z);
  row_groups(std::max(r0, f.z4 + 1), std::min(r1, f.z6 + 1), psi_z);
  const auto full = [&](int j, auto M) { layer.template layer_rows<M()>(w.ca, j, n); };
  row_groups(w.a, std::min(w.b, f.z3), full);
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1),
             [&](int j, auto M) { model_rows<K, M()>(f, s.pn, s.pc, c, j, w.ca, w.cb, layer); });
  row_groups(std::max(w.a, f.z4 + 1), w.b, full);
}

// A tile of a level with the boundary b.
template <int K>
void wave_tile(const fdtd_2d& f, Array2& pn, const Array2& pc, const boundary& b, const kern::coefs& c,
               const cpml_coefs& k, const time_blocks::tile& w) {
  if (b.pml)
    cpml_tile<K>(cpml_args{f, pn, pc, *b.pml}, c, k, w);
  else
    damping_tile<K>(step_args{f, pn, pc, *b.phi, *b.eta}, c, w);
}

// A tile of the box sweep on the model's rows and columns within it: rebuilding (the ring of
// s.slot restored on each row, and on the box rows above and below the model with the tile
// that holds the model's first and last row), or the last level (Last); imaging with s.lam
// when Image.
template <int K, bool Image, bool G2, bool Last>
void box_tile(const box_sweep& s, const kern::coefs& c, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const box_rows_impl<K, Image, G2, Last> box(s, c);
  const int c0 = std::max(w.ca, f.x3) - f.x3, c1 = std::min(w.cb, f.x4 + 1) - f.x3;
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1), [&](int j, auto M) {
    if (c0 < c1) box.template rows<M()>(j, c0, c1);
    if constexpr (!Last)
      for (int r = j; r < j + M(); ++r) part::restore_row(f, *s.qa, r, s.slot, w.ca, w.cb);
  });
  if constexpr (!Last) {
    if (w.a <= f.z3 && f.z3 < w.b) part::restore_row(f, *s.qa, f.zb1, s.slot, w.ca, w.cb);
    if (w.a <= f.z4 && f.z4 < w.b) part::restore_row(f, *s.qa, f.zb6, s.slot, w.ca, w.cb);
  }
}

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
