// The time step's work, one thread's part at a time, for the sweeps that share its region.
//
// Work sharing: the full rows of the top and bottom layers are the dearest (every cell pays
// two divisions), so they are divided among the threads by cells, while the model rows are
// divided by rows. A thread's part writes pn and phi only in its own cells and reads pc,
// eta and vdt2, which nobody writes during the step. The C-PML divides its rows otherwise
// (cpml_layer::split in cpml_part.hpp). Internal to the propagator.
#pragma once

#include <algorithm>
#include <cstddef>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"

namespace vornal::fdtd::part {

// Even contiguous share [lo, hi) of n items for thread t of nth.
inline void share(long n, int t, int nth, long& lo, long& hi) {
  lo = n * t / nth;
  hi = n * (t + 1) / nth;
}

struct step_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  Array2& phi;
  const Array2& eta;
};

// Pointers into row j, each at column x.
struct row_ptrs {
  float* pn;
  const float* pc;
  const float* vdt2;
  float* phi;
  const float* eta;
  const float* eu;
  const float* ed;
};

inline row_ptrs at(const step_args& s, int x, int j) {
  const Array2& eta = s.eta;
  return {s.pn.row(j) + (x - s.pn.xlo()),   s.pc.row(j) + (x - s.pc.xlo()), s.f.vdt2.row(j) + (x - s.f.vdt2.xlo()),
          s.phi.row(j) + (x - s.phi.xlo()), eta.row(j) + (x - eta.xlo()),   eta.row(j - 1) + (x - eta.xlo()),
          eta.row(j + 1) + (x - eta.xlo())};
}

template <int K>
inline void layer_cells(const step_args& s, int x, int j, int n, const kern::coefs& c) {
  if (n <= 0) return;
  const row_ptrs r = at(s, x, j);
  kern::layer_row<K>(r.pn, r.pc, static_cast<std::ptrdiff_t>(s.pc.ld()), r.vdt2, r.phi, r.eta, r.eu, r.ed, n, c,
                     s.f.hdx_2);
}

// The layer cells x..x+n-1 of rows j and j+1.
template <int K>
inline void layer_cells2(const step_args& s, int x, int j, int n, const kern::coefs& c) {
  if (n <= 0) return;
  const row_ptrs r = at(s, x, j);
  auto ld = [](const Array2& a) { return static_cast<std::ptrdiff_t>(a.ld()); };
  kern::layer_rows2<K>(r.pn, ld(s.pn), r.pc, ld(s.pc), r.vdt2, ld(s.f.vdt2), r.phi, ld(s.phi), r.eta, ld(s.eta), n, c,
                       s.f.hdx_2);
}

// Asks for the cache lines that the layer cells x..x+n-1 of row j read and write and that the
// rows before j have not brought in: pc row j+K (the bottom of the stencil), pn, phi, vdt2 and
// the eta row below. The side strips are too short for the hardware to see a stream, so
// without this every strip row waits for memory several times over.
template <int K>
inline void prefetch_strip(const step_args& s, int x, int j, int n) {
  auto lines = [](const float* p, int m) {
    for (int i = 0; i < m; i += 16) __builtin_prefetch(p + i, 0, 3);
    __builtin_prefetch(p + m - 1, 0, 3);
  };
  auto lines_w = [](float* p, int m) {
    for (int i = 0; i < m; i += 16) __builtin_prefetch(p + i, 1, 3);
    __builtin_prefetch(p + m - 1, 1, 3);
  };
  lines(s.pc.row(j + K) + (x - K - s.pc.xlo()), n + 2 * K);
  lines_w(s.pn.row(j) + (x - s.pn.xlo()), n);
  lines_w(s.phi.row(j) + (x - s.phi.xlo()), n);
  lines(s.f.vdt2.row(j) + (x - s.f.vdt2.xlo()), n);
  lines(s.eta.row(j + 1) + (x - 1 - s.eta.xlo()), n + 2);
}

// Cells [lo, hi) of the full layer rows starting at row z0, counted row by row.
template <int K>
void layer_block(const step_args& s, int z0, long lo, long hi, const kern::coefs& c) {
  const int nxg = s.f.x6 - s.f.x1 + 1;
  for (long q = lo; q < hi;) {
    const int j = z0 + static_cast<int>(q / nxg);
    const int i = static_cast<int>(q % nxg);
    const int n = static_cast<int>(std::min<long>(hi - q, nxg - i));
    layer_cells<K>(s, s.f.x1 + i, j, n, c);
    q += n;
  }
}

// The model rows of thread t: ja..jb-1.
inline void model_rows(const fdtd_2d& f, int t, int nth, int& ja, int& jb) {
  long lo, hi;
  share(f.z4 - f.z3 + 1, t, nth, lo, hi);
  ja = f.z3 + static_cast<int>(lo);
  jb = f.z3 + static_cast<int>(hi);
}

// The damping layer as the boundary of step_thread: what a step does in the layer cells.
template <int K>
struct damping_layer {
  const step_args& s;
  const kern::coefs& c;
  const fdtd_2d& f() const { return s.f; }
  Array2& pn() const { return s.pn; }
  const Array2& pc() const { return s.pc; }
  // Thread t's share of the full layer rows above the model and below it, divided by cells,
  // and its model rows, divided by rows.
  void top(int t, int nth) const { cells(s.f.z1, s.f.z3, t, nth); }
  void bottom(int t, int nth) const { cells(s.f.z4 + 1, s.f.z6 + 1, t, nth); }
  void model(int t, int nth, int& ja, int& jb) const { model_rows(s.f, t, nth, ja, jb); }
  void cells(int z0, int z1, int t, int nth) const {
    long lo, hi;
    share(static_cast<long>(z1 - z0) * (s.f.x6 - s.f.x1 + 1), t, nth, lo, hi);
    layer_block<K>(s, z0, lo, hi, c);
  }
  // The w cells from column x of the side strip in rows j..j+m-1, two rows at a time.
  void strips(int x, int j, int m, int w) const {
    for (int r = j; r + 1 < j + m; r += 2) layer_cells2<K>(s, x, r, w, c);
    if (m % 2) layer_cells<K>(s, x, j + m - 1, w, c);
  }
  void prefetch(int x, int j, int n) const { prefetch_strip<K>(s, x, j, n); }
};

// Thread t's part of one step with the boundary `layer` (damping_layer, cpml_layer):
// its share of the full layer rows above the model (layer.top), its model rows ja..jb-1
// (layer.model: side strips and interior) and its share of the full rows below
// (layer.bottom). after(j, m) runs once the model rows j..j+m-1 are done (m = 1, 2 or 4, rows in order), so that a
// sweep of other arrays over the same rows can follow while the rows are in cache.
template <int K, class Layer, class After>
void step_thread_with(const Layer& layer, const kern::coefs& c, int t, int nth, After&& after) {
  const fdtd_2d& f = layer.f();
  Array2& pn = layer.pn();
  const Array2& pc = layer.pc();
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(pc.ld());
  const std::ptrdiff_t ldn = static_cast<std::ptrdiff_t>(pn.ld());
  const std::ptrdiff_t ldv = static_cast<std::ptrdiff_t>(f.vdt2.ld());
  layer.top(t, nth);

  int ja, jb;
  layer.model(t, nth, ja, jb);
  const int n = f.x4 - f.x3 + 1, nl = f.x2 - f.x1 + 1, nr = f.x6 - f.x5 + 1;
  constexpr int ahead = 4;  // rows
  // Model rows four at a time (the last ones two or one at a time): the columns of pc are
  // loaded once for all the rows of a group.
  for (int j = ja; j < jb;) {
    const int m = jb - j >= 4 ? 4 : jb - j >= 2 ? 2 : 1;
    for (int jp = j + ahead; jp < std::min(j + ahead + m, f.z4 + 1); ++jp) {
      layer.prefetch(f.x1, jp, nl);
      layer.prefetch(f.x5, jp, nr);
    }
    layer.strips(f.x1, j, m, nl);
    const float* pcj = pc.row(j) + (f.x3 - pc.xlo());
    float* pnj = pn.row(j) + (f.x3 - pn.xlo());
    const float* v2j = f.vdt2.row(j) + (f.x3 - f.vdt2.xlo());
    if (m == 4)
      kern::interior_rows4<K>(pnj, ldn, pcj, ld, v2j, ldv, n, c);
    else if (m == 2)
      kern::interior_rows2<K>(pnj, ldn, pcj, ld, v2j, ldv, n, c);
    else
      kern::interior_row<K>(pnj, pcj, ld, v2j, n, c);
    layer.strips(f.x5, j, m, nr);
    after(j, m);
    j += m;
  }

  layer.bottom(t, nth);
}

// Thread t's part of one step with the damping layer.
template <int K, class After>
void step_thread(const step_args& s, const kern::coefs& c, int t, int nth, After&& after) {
  step_thread_with<K>(damping_layer<K>{s, c}, c, t, nth, static_cast<After&&>(after));
}

// Pass 1 on row j: zero at xa and xb, odd reflection beyond.
inline void reflect_row(Array2& p, int j, int h, int xa, int xb) {
  float* r = p.row(j) - p.xlo();  // r[x] is p(x, j)
  r[xa] = 0.0f;
  r[xb] = 0.0f;
  for (int m = 1; m <= h; ++m) {
    r[xa - m] = -r[xa + m];
    r[xb + m] = -r[xb - m];
  }
}

// Pass 2 on columns i0..i1-1, walked by rows: zero line z0 and its odd reflection, outwards
// in the direction dir (-1 above the grid, +1 below).
inline void reflect_cols(Array2& p, int i0, int i1, int h, int z0, int dir) {
  float* r0 = p.row(z0) - p.xlo();
  for (int i = i0; i < i1; ++i) r0[i] = 0.0f;
  for (int m = 1; m <= h; ++m) {
    float* dst = p.row(z0 + dir * m) - p.xlo();
    const float* src = p.row(z0 - dir * m) - p.xlo();
    for (int i = i0; i < i1; ++i) dst[i] = -src[i];
  }
}

// Thread t's part of the edge condition with rows za..zb and columns xa..xb divided evenly;
// ends with a barrier between the passes (call inside a parallel region, from every thread).
// Each column sees the same sequence of writes as a column-by-column loop (zero lines, then
// the reflections outwards).
inline void edge_thread(Array2& p, int h, int xa, int xb, int za, int zb, int t, int nth) {
  long lo, hi;
  share(zb - za + 1, t, nth, lo, hi);
  for (long j = za + lo; j < za + hi; ++j) reflect_row(p, static_cast<int>(j), h, xa, xb);
#pragma omp barrier
  share(xb - xa + 1, t, nth, lo, hi);
  const int i0 = xa + static_cast<int>(lo), i1 = xa + static_cast<int>(hi);
  float* ra = p.row(za) - p.xlo();
  float* rb = p.row(zb) - p.xlo();
  for (int i = i0; i < i1; ++i) ra[i] = 0.0f;
  for (int i = i0; i < i1; ++i) rb[i] = 0.0f;
  for (int m = 1; m <= h; ++m) {
    float* dst = p.row(za - m) - p.xlo();
    const float* src = p.row(za + m) - p.xlo();
    for (int i = i0; i < i1; ++i) dst[i] = -src[i];
    dst = p.row(zb + m) - p.xlo();
    src = p.row(zb - m) - p.xlo();
    for (int i = i0; i < i1; ++i) dst[i] = -src[i];
  }
}

// The same for a full-grid wavefield of f, each thread reflecting the edges of the rows, and
// the lines next to the cells, that it computed in step_thread, so that cache lines stay
// where they are. The four sides are treated apart, which needs them not to overlap;
// otherwise the even division above is used.
inline void edge_thread(const fdtd_2d& f, Array2& p, int t, int nth) {
  const int h = f.lx - 1, xa = f.x1 - 1, xb = f.x6 + 1, za = f.z1 - 1, zb = f.z6 + 1;
  if (xb - xa <= 2 * h + 1 || zb - za <= 2 * h + 1) {
    edge_thread(p, h, xa, xb, za, zb, t, nth);
    return;
  }
  const int nxg = f.x6 - f.x1 + 1;
  const long ntop = static_cast<long>(f.z3 - f.z1) * nxg;
  const long nbot = static_cast<long>(f.z6 - f.z4) * nxg;
  long lo, hi;
  share(f.z3 - f.z1, t, nth, lo, hi);
  for (long j = f.z1 + lo; j < f.z1 + hi; ++j) reflect_row(p, static_cast<int>(j), h, xa, xb);
  share(f.z4 - f.z3 + 1, t, nth, lo, hi);
  for (long j = f.z3 + lo; j < f.z3 + hi; ++j) reflect_row(p, static_cast<int>(j), h, xa, xb);
  share(f.z6 - f.z4, t, nth, lo, hi);
  for (long j = f.z4 + 1 + lo; j < f.z4 + 1 + hi; ++j) reflect_row(p, static_cast<int>(j), h, xa, xb);
  if (t == 0) reflect_row(p, za, h, xa, xb);
  if (t == nth - 1) reflect_row(p, zb, h, xa, xb);
#pragma omp barrier
  // Columns of this thread's cells in the first and the last computed row (xa goes with x1,
  // xb with x6).
  if (ntop > 0) {
    share(ntop, t, nth, lo, hi);
    if (hi > lo && lo < nxg)
      reflect_cols(p, lo == 0 ? xa : f.x1 + static_cast<int>(lo), hi >= nxg ? xb + 1 : f.x1 + static_cast<int>(hi), h,
                   za, -1);
  } else if (t == 0) {
    reflect_cols(p, xa, xb + 1, h, za, -1);
  }
  if (nbot > 0) {
    share(nbot, t, nth, lo, hi);
    const long q0 = nbot - nxg;  // first cell of the last row
    if (hi > lo && hi > q0)
      reflect_cols(p, lo <= q0 ? xa : f.x1 + static_cast<int>(lo - q0),
                   hi == nbot ? xb + 1 : f.x1 + static_cast<int>(hi - q0), h, zb, +1);
  } else if (t == nth - 1) {
    reflect_cols(p, xa, xb + 1, h, zb, +1);
  }
}

// Thread t's part of copying the ring of the box from p into slot k: the top and bottom
// strips divided by columns, the left and right ones by rows.
inline void save_thread(fdtd_2d& f, const Array2& p, int k, int t, int nth) {
  ring& r = f.bnd;
  long lo, hi;
  share(f.xb6 - f.xb1 + 1, t, nth, lo, hi);
  const int i0 = f.xb1 + static_cast<int>(lo), n = static_cast<int>(hi - lo);
  if (n > 0) {
    for (int j = f.zb1; j <= f.zb2; ++j)
      std::copy_n(p.row(j) + (i0 - p.xlo()), n, r.top.row(j, k) + (i0 - r.top.xlo()));
    for (int j = f.zb5; j <= f.zb6; ++j)
      std::copy_n(p.row(j) + (i0 - p.xlo()), n, r.bottom.row(j, k) + (i0 - r.bottom.xlo()));
  }
  share(f.zb4 - f.zb3 + 1, t, nth, lo, hi);
  const int w = f.lx;
  for (long jl = f.zb3 + lo; jl < f.zb3 + hi; ++jl) {
    const int j = static_cast<int>(jl);
    std::copy_n(p.row(j) + (f.xb1 - p.xlo()), w, r.left.row(j, k));
    std::copy_n(p.row(j) + (f.xb5 - p.xlo()), w, r.right.row(j, k));
  }
}

}  // namespace vornal::fdtd::part
