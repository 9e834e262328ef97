// The convolutional PML as the boundary of a tile (block_part-inl.hpp; the scheme is in
// mypml.cpp): the two passes of a level in the layer cells of a tile's rows. Compiled once per
// vector target with the kernels (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_CPML_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_CPML_PART_INL_HPP_
#undef VORNAL_FDTD_CPML_PART_INL_HPP_
#else
#define VORNAL_FDTD_CPML_PART_INL_HPP_
#endif

#include "fdtd/kernels-inl.hpp"
#include "fdtd/step_part-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

// The one-axis second-derivative coefficients (c0 halved) and the first-derivative ones of f.
struct cpml_coefs {
  kern::coefs c1, d;
  explicit cpml_coefs(const fdtd_2d& f) : c1(one_axis(f.coef).c), d(f.dcoef) {}

 private:
  struct arr {
    float c[5];
  };
  static arr one_axis(const float* c) { return {{0.5f * c[0], c[1], c[2], c[3], c[4]}}; }
};

template <int K>
struct cpml_layer {
  const cpml_args& s;
  const cpml_coefs& k;

  // The x-strip (left or right) at column x of row j, and the z-strip (top or bottom) there.
  void x_strip(int x, int j, kern::cpml_ptrs& m) const {
    const bool left = x <= s.f.x2;
    Array2& ps = left ? s.pml.psi_l : s.pml.psi_r;
    Array2& zt = left ? s.pml.zeta_l : s.pml.zeta_r;
    m.psx = at(ps, x, j);
    m.zx = at(zt, x, j);
    m.ldp = ld_of(ps);
    m.ldzx = ld_of(zt);
    m.ax = s.pml.ax.data() + (x - s.pml.ax.lo());
    m.bx = s.pml.bx.data() + (x - s.pml.bx.lo());
  }
  void z_strip(int x, int j, kern::cpml_ptrs& m) const {
    const bool top = j < s.f.z3;
    Array2& ps = top ? s.pml.psi_t : s.pml.psi_b;
    Array2& zt = top ? s.pml.zeta_t : s.pml.zeta_b;
    m.psz = at(ps, x, j);
    m.zz = at(zt, x, j);
    m.ldz = ld_of(ps);
    m.ldzz = ld_of(zt);
    m.az = &s.pml.az(j);
    m.bz = &s.pml.bz(j);
  }
  kern::strides ld() const { return {ld_of(s.pn), ld_of(s.pc), ld_of(s.f.vdt2)}; }

  // fn(x, n, stretched_x) for the pieces of the row segment x..x+n-1 that lie in the left
  // strip, between the strips and in the right strip.
  template <class F>
  void pieces(int x, int n, F&& fn) const {
    const int e = x + n;
    while (x < e) {
      const bool sx = x <= s.f.x2 || x >= s.f.x5;
      const int stop = x <= s.f.x2 ? std::min(e, s.f.x2 + 1) : x <= s.f.x4 ? std::min(e, s.f.x4 + 1) : e;
      fn(x, stop - x, sx);
      x = stop;
    }
  }

  // First pass: psi of the cells x..x+n-1 of rows j..j+M-1, along x (side strips) or z (top
  // and bottom layers).
  template <int M>
  void psi_x(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    x_strip(x, j, m);
    kern::cpml_psi_x<K, M>(m.psx, m.ldp, at(s.pc, x, j), ld_of(s.pc), m.ax, m.bx, n, k.d);
  }
  template <int M>
  void psi_z(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    z_strip(x, j, m);
    kern::cpml_psi_z<K, M>(m.psz, m.ldz, at(s.pc, x, j), ld_of(s.pc), m.az, m.bz, n, k.d);
  }

  // Second pass on the cells x..x+n-1 of rows j..j+M-1.
  template <int M, bool X, bool Z>
  void update(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    if constexpr (X) x_strip(x, j, m);
    if constexpr (Z) z_strip(x, j, m);
    kern::cpml_rows<K, M, X, Z>(at(s.pn, x, j), at(s.pc, x, j), at(s.f.vdt2, x, j), ld(), m, n, k.c1, k.d);
  }
  // Both passes on the cells x..x+n-1 of the top or bottom layer's rows j..j+M-1, whose psi
  // along z is already there: psi along x on the side strips, then the second pass piece by
  // piece.
  template <int M>
  void layer_rows(int x, int j, int n) const {
    pieces(x, n, [&](int xs, int ns, bool sx) {
      if (sx) psi_x<M>(xs, j, ns);
    });
    pieces(x, n, [&](int xs, int ns, bool sx) {
      if (sx)
        update<M, true, true>(xs, j, ns);
      else
        update<M, false, true>(xs, j, ns);
    });
  }
  // The side strip's w cells from column x in the model rows j..j+M-1: the first pass on
  // every row before the second (which reads psi of its own row only).
  template <int M>
  void strips(int x, int j, int w) const {
    if (w <= 0) return;
    psi_x<M>(x, j, w);
    update<M, true, false>(x, j, w);
  }
};

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
