// One time step of the leapfrog scheme, the edge condition, and the Laplacian of the box.
//
// Work sharing in the time step: the full rows of the top and bottom layers are the dearest
// (every cell pays two divisions), so they are divided among the threads by cells, while the
// model rows are divided by rows; one parallel region covers all three parts, and no thread
// writes a cell another one reads.
#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"

namespace vornal::fdtd {

namespace {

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

template <int K>
void step(const step_args& s) {
  const fdtd_2d& f = s.f;
  const kern::coefs c(f.coef);
  const int nxg = f.x6 - f.x1 + 1;
  const long ntop = static_cast<long>(f.z3 - f.z1) * nxg;
  const long nbot = static_cast<long>(f.z6 - f.z4) * nxg;
  const long nrow = f.z4 - f.z3 + 1;
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(s.pc.ld());
  const std::ptrdiff_t ldn = static_cast<std::ptrdiff_t>(s.pn.ld());
  const std::ptrdiff_t ldv = static_cast<std::ptrdiff_t>(f.vdt2.ld());

#pragma omp parallel
  {
    const int nth = omp_get_num_threads(), t = omp_get_thread_num();
    long lo, hi;
    share(ntop, t, nth, lo, hi);
    layer_block<K>(s, f.z1, lo, hi, c);

    share(nrow, t, nth, lo, hi);
    const int ja = f.z3 + static_cast<int>(lo), jb = f.z3 + static_cast<int>(hi);  // rows ja..jb-1
    // Model rows two at a time: the columns of pc are loaded once for both rows.
    const int n = f.x4 - f.x3 + 1, nl = f.x2 - f.x1 + 1, nr = f.x6 - f.x5 + 1;
    for (int j = ja; j < jb; j += 2) {
      const bool pair = j + 1 < jb;
      layer_cells<K>(s, f.x1, j, nl, c);
      if (pair) layer_cells<K>(s, f.x1, j + 1, nl, c);
      const row_ptrs r = at(s, f.x3, j);
      if (pair)
        kern::interior_rows2<K>(r.pn, ldn, r.pc, ld, r.vdt2, ldv, n, c);
      else
        kern::interior_row<K>(r.pn, r.pc, ld, r.vdt2, n, c);
      layer_cells<K>(s, f.x5, j, nr, c);
      if (pair) layer_cells<K>(s, f.x5, j + 1, nr, c);
    }

    share(nbot, t, nth, lo, hi);
    layer_block<K>(s, f.z4 + 1, lo, hi, c);
  }
}

template <int K>
void laplace(fdtd_2d& f, const Array2& pw) {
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

}  // namespace

void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, Array2& phi, const Array2& eta) {
  const step_args s{f, pn, pc, phi, eta};
  if (f.lx == 2)
    step<2>(s);
  else
    step<4>(s);
}

namespace {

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

}  // namespace

void put_free_surface(Array2& p, int h, int xa, int xb, int za, int zb) {
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (int j = za; j <= zb; ++j) reflect_row(p, j, h, xa, xb);
    // Pass 2 after the barrier of pass 1. Each column sees the same sequence of writes as a
    // column-by-column loop (zero lines, then the reflections outwards); walking them by
    // rows keeps the accesses contiguous.
    const int nth = omp_get_num_threads(), t = omp_get_thread_num();
    const long ncol = xb - xa + 1;
    const int i0 = xa + static_cast<int>(ncol * t / nth), i1 = xa + static_cast<int>(ncol * (t + 1) / nth);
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
}

void put_free_surface(const fdtd_2d& f, Array2& p) {
  const int h = f.lx - 1, xa = f.x1 - 1, xb = f.x6 + 1, za = f.z1 - 1, zb = f.z6 + 1;
  // The split below treats the four sides apart, which needs them not to overlap.
  if (xb - xa <= 2 * h + 1 || zb - za <= 2 * h + 1) {
    put_free_surface(p, h, xa, xb, za, zb);
    return;
  }
  const int nxg = f.x6 - f.x1 + 1;
  const long ntop = static_cast<long>(f.z3 - f.z1) * nxg;
  const long nbot = static_cast<long>(f.z6 - f.z4) * nxg;
#pragma omp parallel
  {
    // Each thread reflects the edges of the rows, and the lines next to the cells, that it
    // has just computed in wave_prop_1step, so that the cache lines stay where they are.
    const int nth = omp_get_num_threads(), t = omp_get_thread_num();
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
    // Columns of the first computed row's cells this thread owns (xa goes with x1, xb with x6).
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
}

void laplace_nx_nz(fdtd_2d& f, const Array2& pw) {
  if (f.lx == 2)
    laplace<2>(f, pw);
  else
    laplace<4>(f, pw);
}

}  // namespace vornal::fdtd
