// The convolutional PML as the boundary of step_thread_with (the scheme is in mypml.cpp): one
// thread's part of the two passes of a step in the layer cells. Compiled once per vector
// target with the kernels (sweeps.cpp). Internal to the propagator.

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
  const fdtd_2d& f() const { return s.f; }
  Array2& pn() const { return s.pn; }
  const Array2& pc() const { return s.pc; }

  // The x-strip (left or right) at column x of row j, and the z-strip (top or bottom) there.
  void x_strip(int x, int j, kern::cpml_ptrs& m) const {
    const bool left = x <= s.f.x2;
    Array2& ps = left ? s.pml.psi_l : s.pml.psi_r;
    Array2& zt = left ? s.pml.zeta_l : s.pml.zeta_r;
    m.psx = ps.row(j) + (x - ps.xlo());
    m.zx = zt.row(j) + (x - zt.xlo());
    m.ax = s.pml.ax.data() + (x - s.pml.ax.lo());
    m.bx = s.pml.bx.data() + (x - s.pml.bx.lo());
  }
  void z_strip(int x, int j, kern::cpml_ptrs& m) const {
    const bool top = j < s.f.z3;
    Array2& ps = top ? s.pml.psi_t : s.pml.psi_b;
    Array2& zt = top ? s.pml.zeta_t : s.pml.zeta_b;
    m.psz = ps.row(j) + (x - ps.xlo());
    m.zz = zt.row(j) + (x - zt.xlo());
    m.ldz = static_cast<std::ptrdiff_t>(ps.ld());
    m.az = s.pml.az(j);
    m.bz = s.pml.bz(j);
  }
  const float* pc_at(int x, int j) const { return s.pc.row(j) + (x - s.pc.xlo()); }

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
  // Thread t's rows ra..rb-1 of z1..z6: all the rows divided by rows, a full layer row
  // weighing layer_weight model rows. With the threads of a workstation, the first thread
  // has the whole top layer and the last one the whole bottom layer, so the second pass of
  // these rows reads psi that the same thread has just written (psi written by another core
  // a moment before costs a transfer between the caches for every line).
  static constexpr long layer_weight = 2;
  void split(int t, int nth, int& ra, int& rb) const {
    const fdtd_2d& f = s.f;
    const long nt = f.z3 - f.z1, nm = f.z4 - f.z3 + 1, nb = f.z6 - f.z4;
    const long w = (nt + nb) * layer_weight + nm;
    auto cut = [&](int u) {
      const long q = w * u / nth;  // weighted rows before the cut
      if (q <= nt * layer_weight) return f.z1 + static_cast<int>((q + layer_weight / 2) / layer_weight);
      if (q <= nt * layer_weight + nm) return f.z3 + static_cast<int>(q - nt * layer_weight);
      return f.z4 + 1 + static_cast<int>((q - nt * layer_weight - nm + layer_weight / 2) / layer_weight);
    };
    ra = cut(t);
    rb = cut(t + 1);
  }

  // First pass of row j, which the second pass reads at the neighbouring cells: psi of the
  // full layer rows of the thread, the top and the bottom ones at the start of the step
  // (they need only pc), followed by a meeting of the threads since the second pass of a row
  // reads psi at the K rows above and below; psi of the side strips of a model row, right
  // before the row's second pass by the thread that owns the row (strips), since that
  // derivative runs along the row.
  void psi_x(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    x_strip(x, j, m);
    kern::cpml_psi_x<K>(m.psx, pc_at(x, j), m.ax, m.bx, n, k.d);
  }
  void psi_z(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    z_strip(x, j, m);
    kern::cpml_psi_z<K>(m.psz, pc_at(x, j), static_cast<std::ptrdiff_t>(s.pc.ld()), m.az, m.bz, n, k.d);
  }
  void psi_row(int j) const {
    const int x = s.f.x1, n = s.f.x6 - s.f.x1 + 1;
    pieces(x, n, [&](int xs, int ns, bool sx) {
      if (sx) psi_x(xs, j, ns);
    });
    psi_z(x, j, n);
  }
  void top(int t, int nth) const {
    int ra, rb;
    split(t, nth, ra, rb);
    for (int j = ra; j < rb; ++j)
      if (j < s.f.z3 || j > s.f.z4) psi_row(j);
#pragma omp barrier
    for (int j = ra; j < std::min(rb, s.f.z3); ++j) full_row(j);
  }
  void model(int t, int nth, int& ja, int& jb) const {
    int ra, rb;
    split(t, nth, ra, rb);
    ja = std::clamp(ra, s.f.z3, s.f.z4 + 1);
    jb = std::clamp(rb, s.f.z3, s.f.z4 + 1);
  }
  void bottom(int t, int nth) const {
    int ra, rb;
    split(t, nth, ra, rb);
    for (int j = std::max(ra, s.f.z4 + 1); j < rb; ++j) full_row(j);
  }

  // Second pass on the cells x..x+n-1 of row j.
  template <bool X, bool Z>
  void update(int x, int j, int n) const {
    if (n <= 0) return;
    kern::cpml_ptrs m;
    if constexpr (X) x_strip(x, j, m);
    if constexpr (Z) z_strip(x, j, m);
    const Array2& v2 = s.f.vdt2;
    kern::cpml_row<K, X, Z>(s.pn.row(j) + (x - s.pn.xlo()), pc_at(x, j), static_cast<std::ptrdiff_t>(s.pc.ld()),
                            v2.row(j) + (x - v2.xlo()), m, n, k.c1, k.d);
  }
  // Second pass on the full layer row j.
  void full_row(int j) const {
    pieces(s.f.x1, s.f.x6 - s.f.x1 + 1, [&](int xs, int ns, bool sx) {
      if (sx)
        update<true, true>(xs, j, ns);
      else
        update<false, true>(xs, j, ns);
    });
  }
  // The side strip's w cells from column x in the model rows j..j+m-1: both passes, the first
  // on every row before the second (which reads psi of its own row only); four rows at once
  // in the second pass, else row by row.
  void strips(int x, int j, int m, int w) const {
    if (m == 4 && w > 0) {
      for (int r = j; r < j + 4; ++r) psi_x(x, r, w);
      kern::cpml_ptrs p;
      x_strip(x, j, p);
      const bool left = x <= s.f.x2;
      auto ld = [](const Array2& a) { return static_cast<std::ptrdiff_t>(a.ld()); };
      const Array2& v2 = s.f.vdt2;
      kern::cpml_rows4_x<K>(s.pn.row(j) + (x - s.pn.xlo()), ld(s.pn), pc_at(x, j), ld(s.pc), v2.row(j) + (x - v2.xlo()),
                            ld(v2), p, ld(left ? s.pml.psi_l : s.pml.psi_r), ld(left ? s.pml.zeta_l : s.pml.zeta_r), w,
                            k.c1, k.d);
      return;
    }
    for (int r = j; r < j + m; ++r) {
      psi_x(x, r, w);
      update<true, false>(x, r, w);
    }
  }
  // The lines of the strip cells x..x+n-1 of row j that the rows before have not brought in
  // (see prefetch_strip): pc row j+K, pn, vdt2 and the strip's psi and zeta.
  void prefetch(int x, int j, int n) const {
    if (n <= 0) return;
    auto lines = [](const float* p, int m, bool w) {
      for (int i = 0; i < m; i += 16) w ? __builtin_prefetch(p + i, 1, 3) : __builtin_prefetch(p + i, 0, 3);
      w ? __builtin_prefetch(p + m - 1, 1, 3) : __builtin_prefetch(p + m - 1, 0, 3);
    };
    kern::cpml_ptrs m;
    x_strip(x, j, m);
    lines(s.pc.row(j + K) + (x - K - s.pc.xlo()), n + 2 * K, false);
    lines(s.pn.row(j) + (x - s.pn.xlo()), n, true);
    lines(s.f.vdt2.row(j) + (x - s.f.vdt2.xlo()), n, false);
    lines(m.psx - K, n + 2 * K, true);
    lines(m.zx, n, true);
  }
};

// Thread t's part of one step with the C-PML.
template <int K, class After>
void cpml_step_thread(const cpml_args& s, const kern::coefs& c, const cpml_coefs& k, int t, int nth, After&& after) {
  step_thread_with<K>(cpml_layer<K>{s, k}, c, t, nth, static_cast<After&&>(after));
}

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
