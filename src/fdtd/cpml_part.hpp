// The convolutional PML as the boundary of step_thread (the scheme is in mypml.cpp): one
// thread's part of the two passes of a step in the layer cells. Internal to the propagator.
#pragma once

#include <algorithm>
#include <cstddef>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/step_part.hpp"

namespace vornal::fdtd::part {

struct cpml_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  mypml& pml;
};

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
  // fn(x, j, n) for the row segments of the cells [lo, hi) of the full layer rows from z0.
  template <class F>
  void rows_of_block(int z0, long lo, long hi, F&& fn) const {
    const int nxg = s.f.x6 - s.f.x1 + 1;
    for (long q = lo; q < hi;) {
      const int j = z0 + static_cast<int>(q / nxg);
      const int i = static_cast<int>(q % nxg);
      const int n = static_cast<int>(std::min<long>(hi - q, nxg - i));
      fn(s.f.x1 + i, j, n);
      q += n;
    }
  }

  // First pass of the full layer rows: psi of the cells that this thread updates in their
  // second pass, the top rows at the start of the step and the bottom ones before the bottom
  // rows (while their lines are still in cache), each followed by a meeting of the threads,
  // since the second pass reads psi at the neighbouring rows and cells of other threads. The
  // side strips of a model row need psi of that row only (their derivative runs along x), and
  // the thread that owns the row computes it right before the row's second pass (strips).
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
  void psi_block(int z0, long ncell, int t, int nth) const {
    long lo, hi;
    share(ncell, t, nth, lo, hi);
    rows_of_block(z0, lo, hi, [&](int x, int j, int n) {
      pieces(x, n, [&](int xs, int ns, bool sx) {
        if (sx) psi_x(xs, j, ns);
      });
      psi_z(x, j, n);
    });
  }
  void begin(int t, int nth) const {
    if (s.f.z3 == s.f.z1) return;  // no top rows (free surface)
    psi_block(s.f.z1, static_cast<long>(s.f.z3 - s.f.z1) * (s.f.x6 - s.f.x1 + 1), t, nth);
#pragma omp barrier
  }
  void before_bottom(int t, int nth) const {
    psi_block(s.f.z4 + 1, static_cast<long>(s.f.z6 - s.f.z4) * (s.f.x6 - s.f.x1 + 1), t, nth);
#pragma omp barrier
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
  void block(int z0, long lo, long hi) const {
    rows_of_block(z0, lo, hi, [&](int x, int j, int n) {
      pieces(x, n, [&](int xs, int ns, bool sx) {
        if (sx)
          update<true, true>(xs, j, ns);
        else
          update<false, true>(xs, j, ns);
      });
    });
  }
  // The side strip's w cells from column x in the model rows j..j+m-1: both passes, row by row.
  void strips(int x, int j, int m, int w) const {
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

}  // namespace vornal::fdtd::part
