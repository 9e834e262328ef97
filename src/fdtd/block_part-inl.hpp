// The cells of one tile of the time-blocked path (time_blocks.hpp): rows [a, b) by columns
// [ca, cb) of a time step with the damping layer or the C-PML, and of the gradient's box
// sweep. The same kernels as the single step, on pieces of its rows: a cell's bits do not
// depend on where a segment starts or ends. Compiled once per vector target with the kernels
// (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_BLOCK_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_BLOCK_PART_INL_HPP_
#undef VORNAL_FDTD_BLOCK_PART_INL_HPP_
#else
#define VORNAL_FDTD_BLOCK_PART_INL_HPP_
#endif

#include "fdtd/box_part-inl.hpp"
#include "fdtd/cpml_part-inl.hpp"
#include "fdtd/kernels-inl.hpp"
#include "fdtd/step_part-inl.hpp"
#include "fdtd/time_blocks.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

// Rows [a, b) four at a time, then two, then one: f(j, m) for each group.
template <class F>
inline void row_groups(int a, int b, F&& f) {
  for (int j = a; j < b;) {
    const int m = b - j >= 4 ? 4 : b - j >= 2 ? 2 : 1;
    f(j, m);
    j += m;
  }
}

// The model rows j..j+m-1 of a tile: the left layer strip, the interior, the right strip, each
// on its columns within [ca, cb); strips(x, j, m, w) does w layer cells from column x.
template <int K, class Strips>
inline void model_rows(const fdtd_2d& f, Array2& pn, const Array2& pc, const kern::coefs& c, int j, int m, int ca,
                       int cb, const Strips& strips) {
  const int xl = std::max(ca, f.x1), nl = std::min(cb, f.x2 + 1) - xl;
  if (nl > 0) strips(xl, j, m, nl);
  const int xi = std::max(ca, f.x3), n = std::min(cb, f.x4 + 1) - xi;
  if (n > 0) {
    const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(pc.ld());
    const std::ptrdiff_t ldn = static_cast<std::ptrdiff_t>(pn.ld());
    const std::ptrdiff_t ldv = static_cast<std::ptrdiff_t>(f.vdt2.ld());
    const float* pcj = pc.row(j) + (xi - pc.xlo());
    float* pnj = pn.row(j) + (xi - pn.xlo());
    const float* v2j = f.vdt2.row(j) + (xi - f.vdt2.xlo());
    kern::interior_group<K>(m, pnj, ldn, pcj, ld, v2j, ldv, n, c);
  }
  const int xr = std::max(ca, f.x5), nr = std::min(cb, f.x6 + 1) - xr;
  if (nr > 0) strips(xr, j, m, nr);
}

// A tile of the time step with the damping layer: the full layer rows above and below the
// model, and the model rows.
template <int K>
void damping_tile(const step_args& s, const kern::coefs& c, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const damping_layer<K> layer{s, c};
  const auto strips = [&](int x, int j, int m, int n) { layer.strips(x, j, m, n); };
  row_groups(w.a, std::min(w.b, f.z3), [&](int j, int m) { strips(w.ca, j, m, w.cb - w.ca); });
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1),
             [&](int j, int m) { model_rows<K>(f, s.pn, s.pc, c, j, m, w.ca, w.cb, strips); });
  row_groups(std::max(w.a, f.z4 + 1), w.b, [&](int j, int m) { strips(w.ca, j, m, w.cb - w.ca); });
}

// A tile of the time step with the C-PML. The top and bottom layers' psi of this step is read
// K rows away, so the tile first brings it K rows past its last row (from K rows above its
// first row when it is the first tile of its level in this trapezoid: the rows before belong
// to no other tile); a layer row then takes psi along x and its update; a model row's side
// strips both passes (cpml_layer::strips).
template <int K>
void cpml_tile(const cpml_args& s, const kern::coefs& c, const cpml_coefs& k, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const cpml_layer<K> layer{s, k};
  const int n = w.cb - w.ca;
  const int r0 = w.a == w.lo ? w.a - K : w.a + K, r1 = w.b + K;
  for (int r = std::max(r0, f.z1); r < std::min(r1, f.z3); ++r) layer.psi_z(w.ca, r, n);
  for (int r = std::max(r0, f.z4 + 1); r < std::min(r1, f.z6 + 1); ++r) layer.psi_z(w.ca, r, n);
  const auto full_row = [&](int j) {
    layer.pieces(w.ca, n, [&](int xs, int ns, bool sx) {
      if (sx) layer.psi_x(xs, j, ns);
    });
    layer.pieces(w.ca, n, [&](int xs, int ns, bool sx) {
      if (sx)
        layer.template update<true, true>(xs, j, ns);
      else
        layer.template update<false, true>(xs, j, ns);
    });
  };
  const auto strips = [&](int x, int j, int m, int nw) { layer.strips(x, j, m, nw); };
  for (int j = w.a; j < std::min(w.b, f.z3); ++j) full_row(j);
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1),
             [&](int j, int m) { model_rows<K>(f, s.pn, s.pc, c, j, m, w.ca, w.cb, strips); });
  for (int j = std::max(w.a, f.z4 + 1); j < w.b; ++j) full_row(j);
}

// A tile of the time step with the boundary in use.
template <int K>
void wave_tile(const fdtd_2d& f, Array2& pn, const Array2& pc, mypml& pml, const kern::coefs& c, const cpml_coefs& k,
               const time_blocks::tile& w) {
  if (pml.cpml)
    cpml_tile<K>(cpml_args{f, pn, pc, pml}, c, k, w);
  else
    damping_tile<K>(step_args{f, pn, pc, pml.phi, pml.eta}, c, w);
}

// A tile of the box sweep on the model's rows and columns within it, imaging: rebuilding
// (the ring of s.slot restored on each row, and on the box rows above and below the model
// with the tile that holds the model's first and last row), or the last level (Last).
template <int K, bool G2, bool Last>
void box_tile(const box_sweep& s, const kern::coefs& c, const time_blocks::tile& w) {
  const fdtd_2d& f = s.f;
  const box_rows_impl<K, true, G2, Last> box(s, c);
  const int c0 = std::max(w.ca, f.x3) - f.x3, c1 = std::min(w.cb, f.x4 + 1) - f.x3;
  row_groups(std::max(w.a, f.z3), std::min(w.b, f.z4 + 1), [&](int j, int m) {
    if (c0 < c1) box.rows(j, m, c0, c1);
    if constexpr (!Last)
      for (int r = j; r < j + m; ++r) part::restore_row(f, s.qa, r, s.slot, w.ca, w.cb);
  });
  if constexpr (!Last) {
    if (w.a <= f.z3 && f.z3 < w.b) part::restore_row(f, s.qa, f.zb1, s.slot, w.ca, w.cb);
    if (w.a <= f.z4 && f.z4 < w.b) part::restore_row(f, s.qa, f.zb6, s.slot, w.ca, w.cb);
  }
}

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
