// The sweeps that only copy: the edge condition (on whole grids and on the rows and columns of
// a tile), the ring's save and restore, and an even division of work among threads. Internal
// to the propagator.
#pragma once

#include <algorithm>
#include <cstddef>

#include "fdtd/fdtd_2d.hpp"

namespace vornal::fdtd::part {

// n floats from src to dst, regions apart: a loop, which the compiler vectorises and leaves
// inline (std::copy_n becomes a call of memmove, whose cost would weigh on the few cells of a
// ring strip's row).
inline void copy_cells(const float* src, int n, float* dst) {
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}

// Even contiguous share [lo, hi) of n items for thread t of nth.
inline void share(long n, int t, int nth, long& lo, long& hi) {
  lo = n * t / nth;
  hi = n * (t + 1) / nth;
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

// Pass 1 on rows [j0, j1).
inline void edge_rows(Array2& p, int h, int xa, int xb, int j0, int j1) {
  for (int j = j0; j < j1; ++j) reflect_row(p, j, h, xa, xb);
}

// Pass 2 on columns [i0, i1) of the lines za and zb: both zero, then their odd reflections
// outwards, one cell further at a time for both, so that each column sees the writes of the
// two lines in one order even where a small grid makes their reflections meet.
inline void edge_lines(Array2& p, int h, int za, int zb, int i0, int i1) {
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

// Thread t's part of the edge condition with rows za..zb and columns xa..xb divided evenly;
// a barrier between the passes (call inside a parallel region, from every thread).
inline void edge_thread(Array2& p, int h, int xa, int xb, int za, int zb, int t, int nth) {
  long lo, hi;
  share(zb - za + 1, t, nth, lo, hi);
  edge_rows(p, h, xa, xb, za + static_cast<int>(lo), za + static_cast<int>(hi));
#pragma omp barrier
  share(xb - xa + 1, t, nth, lo, hi);
  edge_lines(p, h, za, zb, xa + static_cast<int>(lo), xa + static_cast<int>(hi));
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

// The halves of pass 1 on row j: the left edge (zero at xa, odd reflection beyond) and the
// right one. Together they are reflect_row when the grid is wider than h cells.
inline void reflect_left(Array2& p, int j, int h, int xa) {
  float* r = p.row(j) - p.xlo();
  r[xa] = 0.0f;
  for (int m = 1; m <= h; ++m) r[xa - m] = -r[xa + m];
}
inline void reflect_right(Array2& p, int j, int h, int xb) {
  float* r = p.row(j) - p.xlo();
  r[xb] = 0.0f;
  for (int m = 1; m <= h; ++m) r[xb + m] = -r[xb - m];
}

// Pass 1 on row j for a tile holding the left edge (first), the right one (last) or both.
inline void edge_row(Array2& p, int j, int h, int xa, int xb, bool first, bool last) {
  if (first && last) {
    reflect_row(p, j, h, xa, xb);
    return;
  }
  if (first) reflect_left(p, j, h, xa);
  if (last) reflect_right(p, j, h, xb);
}

// The ring cells of row j in columns [ca, cb) copied from p into slot k (save_thread's copies
// for one row and some columns).
inline void save_row(fdtd_2d& f, const Array2& p, int j, int k, int ca, int cb) {
  ring& r = f.bnd;
  const float* src = p.row(j) - p.xlo();
  auto take = [&](float* dst, int dst_x0, int lo, int hi) {
    lo = std::max(lo, ca);
    hi = std::min(hi, cb);
    if (lo < hi) copy_cells(src + lo, hi - lo, dst + (lo - dst_x0));
  };
  if (j >= f.zb1 && j <= f.zb2) take(r.top.row(j, k), r.top.xlo(), f.xb1, f.xb6 + 1);
  if (j >= f.zb5 && j <= f.zb6) take(r.bottom.row(j, k), r.bottom.xlo(), f.xb1, f.xb6 + 1);
  if (j >= f.zb3 && j <= f.zb4) {
    take(r.left.row(j, k), f.xb1, f.xb1, f.xb2 + 1);
    take(r.right.row(j, k), f.xb5, f.xb5, f.xb6 + 1);
  }
}

// Row j of the ring of slot k (k >= 1) written back into the box wavefield a, in columns
// [ca, cb) alone.
inline void restore_row(const fdtd_2d& f, Array2& a, int j, int k, int ca, int cb) {
  const ring& r = f.bnd;
  float* out = a.row(j) - a.xlo();
  auto put = [&](const float* src, int src_x0, int lo, int hi) {
    lo = std::max(lo, ca);
    hi = std::min(hi, cb);
    if (lo < hi) copy_cells(src + (lo - src_x0), hi - lo, out + lo);
  };
  if (j <= f.zb2) {
    put(r.top.row(j, k), f.xb1, f.xb1, f.xb6 + 1);
  } else if (j >= f.zb5) {
    put(r.bottom.row(j, k), f.xb1, f.xb1, f.xb6 + 1);
  } else {
    put(r.left.row(j, k), f.xb1, f.xb1, f.xb2 + 1);
    put(r.right.row(j, k), f.xb5, f.xb5, f.xb6 + 1);
  }
}

}  // namespace vornal::fdtd::part
