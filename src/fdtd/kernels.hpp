// Cell formulas of the stencil sweeps, written once for a scalar and for an 8-lane vector.
//
// Every formula is a template on the value type V (float, or eight floats in an AVX register)
// built from the same additions, multiplications, divisions and explicit fused multiply-adds,
// so a cell gets bit for bit the same value whether it falls in a vector body or in a scalar
// peel or remainder. That is what keeps results independent of how a sweep is split among
// threads. Internal to the propagator.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__AVX__) && defined(__FMA__)
#include <immintrin.h>
#define VORNAL_FDTD_LANES 8
#else
#define VORNAL_FDTD_LANES 1
#endif

// The loads, stores, cell formulas and sweeps are always inlined into the loops that use
// them: out of line, a sweep would reload its body's captured pointers at every block, since
// a vector store may alias anything in memory.
#if defined(__GNUC__)
#define VORNAL_KERNEL inline __attribute__((always_inline))
#else
#define VORNAL_KERNEL inline
#endif

namespace vornal::fdtd::kern {

constexpr int lanes = VORNAL_FDTD_LANES;

#if VORNAL_FDTD_LANES == 8
using vec = __m256;
#else
using vec = float;
#endif

// What a sweep hands its body: one cell, eight cells, or eight cells whose stores are held
// back until the rest of the segment has been stored (see sweep).
struct one {
  using value = float;
};
struct eight {
  using value = vec;
};
// The most rows a sweep body computes at once, and the most arrays one cell's formula stores
// into (the box sweep: grad, Green2 and the level or laplac; the C-PML: the level and two
// memory variables). Every body that handles several rows or outputs checks its counts
// against these at compile time, so the held stores below can never overflow.
constexpr int group_rows = 4;
constexpr int cell_outputs = 3;
template <int Rows, int Outputs>
constexpr bool fits_held() {
  return Rows >= 1 && Rows <= group_rows && Outputs >= 1 && Outputs <= cell_outputs;
}

// The stores of a held block.
struct held_stores {
  static constexpr int capacity = group_rows * cell_outputs;
  float* p[capacity];
  vec v[capacity];
  int n = 0;
};
struct held {
  using value = vec;
  held_stores* s;
};

template <class V>
VORNAL_KERNEL V load(const float* p) {
#if VORNAL_FDTD_LANES == 8
  if constexpr (sizeof(V) != sizeof(float))
    return _mm256_loadu_ps(p);
  else
#endif
    return *p;
}
VORNAL_KERNEL float splat(one, float a) { return a; }
VORNAL_KERNEL void put(one, float* p, float v) { *p = v; }
VORNAL_KERNEL float fmadd(float a, float b, float c) { return std::fma(a, b, c); }
#if VORNAL_FDTD_LANES == 8
VORNAL_KERNEL __m256 splat(eight, float a) { return _mm256_set1_ps(a); }
VORNAL_KERNEL __m256 splat(held, float a) { return _mm256_set1_ps(a); }
VORNAL_KERNEL void put(eight, float* p, __m256 v) { _mm256_storeu_ps(p, v); }
VORNAL_KERNEL void put(held t, float* p, __m256 v) {
  t.s->p[t.s->n] = p;
  t.s->v[t.s->n] = v;
  ++t.s->n;
}
VORNAL_KERNEL __m256 fmadd(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
VORNAL_KERNEL void release(const held_stores& h) {
  for (int k = 0; k < h.n; ++k) _mm256_storeu_ps(h.p[k], h.v[k]);
}
#else
VORNAL_KERNEL float splat(eight, float a) { return a; }
#endif

// Calls body(tag, i) so that every cell 0..n-1 of a segment is stored: blocks of eight
// covering the segment, the last one overlapping its neighbour, and on long segments a first
// one overlapping the next, so that the blocks in between store to 32-byte aligned addresses
// of `out`. Every body reads the arrays it updates only at its own cells, so a block is
// right as long as it reads before any of its cells is stored: the overlapping blocks are
// computed first and their stores held until the others are done. A cell stored twice gets
// the same bits both times, and no load ever meets a store it half overlaps (which would
// stall it until the store is written out). Segments shorter than eight go cell by cell.
// All paths do the same arithmetic per cell. Rows and Outputs: how many rows the body
// computes and how many arrays a cell of it stores into, which bound its held stores.
template <int Rows, int Outputs, class F>
VORNAL_KERNEL void sweep(int n, const float* out, F&& body) {
  static_assert(fits_held<Rows, Outputs>(), "a sweep body stores more than a held block can keep");
#if VORNAL_FDTD_LANES == 8
  if (n >= 8) {
    held_stores tail;
    body(held{&tail}, n - 8);
    int i = 0;
    if (n >= 64) {
      const int peel = static_cast<int>(((32u - (reinterpret_cast<std::uintptr_t>(out) & 31u)) & 31u) / sizeof(float));
      if (peel > 0) {
        held_stores head;
        body(held{&head}, 0);
        for (i = peel; i + 8 <= n; i += 8) body(eight{}, i);
        release(head);
        release(tail);
        return;
      }
    }
    for (; i + 8 <= n; i += 8) body(eight{}, i);
    release(tail);
    return;
  }
#else
  (void)out;
#endif
  for (int i = 0; i < n; ++i) body(one{}, i);
}

// The stencil coefficients c0..c4 (divided by dx^2), as scalars and as lanes.
struct coefs {
  float c[5];
  vec v[5];
  explicit coefs(const float* cf) {
    for (int k = 0; k < 5; ++k) {
      c[k] = cf[k];
      v[k] = splat(eight{}, cf[k]);
    }
  }
  const float* get(one) const { return c; }
  const vec* get(eight) const { return v; }
  const vec* get(held) const { return v; }
};

// L(p) at p[0], rows ld floats apart: neighbour sums p(i+k) + p(i-k) + p(i,j+k) + p(i,j-k),
// accumulated as c1*S1, + c0*p, + c2*S2, ..., + cK*SK.
template <int K, class V>
VORNAL_KERNEL V laplacian(const float* p, std::ptrdiff_t ld, const V* c) {
  V s = ((load<V>(p + 1) + load<V>(p - 1)) + load<V>(p + ld)) + load<V>(p - ld);
  V acc = c[1] * s;
  acc = fmadd(c[0], load<V>(p), acc);
  for (int k = 2; k <= K; ++k) {
    s = ((load<V>(p + k) + load<V>(p - k)) + load<V>(p + k * ld)) + load<V>(p - k * ld);
    acc = fmadd(c[k], s, acc);
  }
  return acc;
}

// Five-point form dx_2 * (S1 - 4 p).
template <class V>
VORNAL_KERNEL V laplacian5(const float* p, std::ptrdiff_t ld, V dx_2) {
  V s = ((load<V>(p + 1) + load<V>(p - 1)) + load<V>(p + ld)) + load<V>(p - ld);
  const V q = load<V>(p);
  return dx_2 * (s - ((q + q) + (q + q)));  // 4 q, exactly
}

// Interior leapfrog: pn := vdt2 * L(pc) + (2 pc - pn).
template <int K>
inline void interior_row(float* pn, const float* pc, std::ptrdiff_t ld, const float* vdt2, int n, const coefs& c) {
  sweep<1, 1>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    const V q = load<V>(pc + i);
    const V r = fmadd(load<V>(vdt2 + i), laplacian<K>(pc + i, ld, c.get(tag)), (q + q) - load<V>(pn + i));
    put(tag, pn + i, r);
  });
}

// L(p) at p[0] and at p[ld] (two adjacent rows) with the column vectors loaded once for both;
// also returns the two centre values. Same arithmetic per cell as laplacian.
template <int K, class V>
VORNAL_KERNEL void laplacian2(const float* p, std::ptrdiff_t ld, const V* c, V& l0, V& l1, V& q0, V& q1) {
  V r[2 * K + 2];  // rows j-K .. j+K+1 at these columns
  for (int m = 0; m < 2 * K + 2; ++m) r[m] = load<V>(p + (m - K) * ld);
  const V* r0 = r + K;      // centred on row j
  const V* r1 = r + K + 1;  // centred on row j+1
  const float* p1 = p + ld;
  V s0 = ((load<V>(p + 1) + load<V>(p - 1)) + r0[1]) + r0[-1];
  V s1 = ((load<V>(p1 + 1) + load<V>(p1 - 1)) + r1[1]) + r1[-1];
  V a0 = c[1] * s0;
  V a1 = c[1] * s1;
  a0 = fmadd(c[0], r0[0], a0);
  a1 = fmadd(c[0], r1[0], a1);
  for (int k = 2; k <= K; ++k) {
    s0 = ((load<V>(p + k) + load<V>(p - k)) + r0[k]) + r0[-k];
    s1 = ((load<V>(p1 + k) + load<V>(p1 - k)) + r1[k]) + r1[-k];
    a0 = fmadd(c[k], s0, a0);
    a1 = fmadd(c[k], s1, a1);
  }
  l0 = a0, l1 = a1, q0 = r0[0], q1 = r1[0];
}

// Interior leapfrog on two adjacent rows at once (pn and vdt2 of the second row ldn and ldv
// floats on). Same arithmetic per cell as interior_row.
template <int K>
inline void interior_rows2(float* pn, std::ptrdiff_t ldn, const float* pc, std::ptrdiff_t ld, const float* vdt2,
                           std::ptrdiff_t ldv, int n, const coefs& c) {
  sweep<2, 1>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    V l0, l1, q0, q1;
    laplacian2<K>(pc + i, ld, c.get(tag), l0, l1, q0, q1);
    put(tag, pn + i, fmadd(load<V>(vdt2 + i), l0, (q0 + q0) - load<V>(pn + i)));
    put(tag, pn + ldn + i, fmadd(load<V>(vdt2 + ldv + i), l1, (q1 + q1) - load<V>(pn + ldn + i)));
  });
}

// L(p) at rows j..j+3 (p at row j), each column vector loaded once for the four rows; also
// the four centre values. Same arithmetic per cell as laplacian.
template <int K, class V>
VORNAL_KERNEL void laplacian4(const float* p, std::ptrdiff_t ld, const V* c, V* l, V* q) {
  V r[2 * K + 4];  // rows j-K .. j+K+3 at these columns
  for (int m = 0; m < 2 * K + 4; ++m) r[m] = load<V>(p + (m - K) * ld);
  for (int t = 0; t < 4; ++t) {
    const V* rt = r + K + t;  // centred on row j+t
    const float* pt = p + t * ld;
    V acc = c[1] * (((load<V>(pt + 1) + load<V>(pt - 1)) + rt[1]) + rt[-1]);
    acc = fmadd(c[0], rt[0], acc);
    for (int k = 2; k <= K; ++k) acc = fmadd(c[k], ((load<V>(pt + k) + load<V>(pt - k)) + rt[k]) + rt[-k], acc);
    l[t] = acc;
    q[t] = rt[0];
  }
}

// Interior leapfrog on four adjacent rows at once (pn and vdt2 rows ldn and ldv floats
// apart). Same arithmetic per cell as interior_row.
template <int K>
inline void interior_rows4(float* pn, std::ptrdiff_t ldn, const float* pc, std::ptrdiff_t ld, const float* vdt2,
                           std::ptrdiff_t ldv, int n, const coefs& c) {
  sweep<4, 1>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    V l[4], q[4];
    laplacian4<K>(pc + i, ld, c.get(tag), l, q);
    for (int t = 0; t < 4; ++t)
      put(tag, pn + t * ldn + i, fmadd(load<V>(vdt2 + t * ldv + i), l[t], (q[t] + q[t]) - load<V>(pn + t * ldn + i)));
  });
}

// The absorbing-layer update of one cell (or eight) given L(pc) there: pn and phi, with
// pointers at the row's first cell: pn, pc (rows ld apart), vdt2, phi, and eta with its rows
// above and below (eu, ed).
template <class Tag, class V>
VORNAL_KERNEL void layer_cell(Tag tag, int i, V L, float* pn, const float* pc, std::ptrdiff_t ld, const float* vdt2,
                              float* phi, const float* eta, const float* eu, const float* ed, float hdx_2) {
  const V one_ = splat(tag, 1.0f), two = splat(tag, 2.0f), h = splat(tag, hdx_2);
  const V q = load<V>(pc + i);
  const V f = load<V>(phi + i);
  const V e = load<V>(eta + i);
  const V a = L + f;
  const V b = fmadd(-q, fmadd(e, e - two, -two), -load<V>(pn + i));  // -pc*(e*(e-2) - 2) - pn
  put(tag, pn + i, fmadd(load<V>(vdt2 + i), a, b) / (one_ + (e + e)));
  const V g = fmadd(load<V>(pc + i + 1) - load<V>(pc + i - 1), load<V>(eta + i + 1) - load<V>(eta + i - 1),
                    (load<V>(ed + i) - load<V>(eu + i)) * (load<V>(pc + i + ld) - load<V>(pc + i - ld)));
  put(tag, phi + i, fmadd(-h, g, f) / (one_ + e));
}

// Absorbing-layer leapfrog for n cells of one row (pointers as for layer_cell).
template <int K>
inline void layer_row(float* pn, const float* pc, std::ptrdiff_t ld, const float* vdt2, float* phi, const float* eta,
                      const float* eu, const float* ed, int n, const coefs& c, float hdx_2) {
  sweep<1, 2>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    layer_cell<decltype(tag), V>(tag, i, laplacian<K>(pc + i, ld, c.get(tag)), pn, pc, ld, vdt2, phi, eta, eu, ed,
                                 hdx_2);
  });
}

// The same for n cells of two adjacent rows at once, the columns of pc loaded once for both
// (pn, vdt2, phi and eta rows ldn, ldv, ldp and lde floats apart; eta at the first row).
template <int K>
inline void layer_rows2(float* pn, std::ptrdiff_t ldn, const float* pc, std::ptrdiff_t ld, const float* vdt2,
                        std::ptrdiff_t ldv, float* phi, std::ptrdiff_t ldp, const float* eta, std::ptrdiff_t lde, int n,
                        const coefs& c, float hdx_2) {
  sweep<2, 2>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    V l0, l1, q0, q1;
    laplacian2<K>(pc + i, ld, c.get(tag), l0, l1, q0, q1);
    layer_cell(tag, i, l0, pn, pc, ld, vdt2, phi, eta, eta - lde, eta + lde, hdx_2);
    layer_cell(tag, i, l1, pn + ldn, pc + ld, ld, vdt2 + ldv, phi + ldp, eta + lde, eta, eta + 2 * lde, hdx_2);
  });
}

// Laplacian of one row of n cells: five-point form on cells 0..a-1 and b..n-1, the full
// stencil on a..b-1 (0 <= a <= b <= n). out and pw point at the row's first cell.
template <int K>
inline void laplace_row(float* out, const float* pw, std::ptrdiff_t ld, int n, int a, int b, const coefs& c,
                        float dx_2) {
  auto five = [&](int i0, int m) {
    sweep<1, 1>(m, out + i0,
                [&](auto tag, int i) { put(tag, out + i0 + i, laplacian5(pw + i0 + i, ld, splat(tag, dx_2))); });
  };
  five(0, a);
  sweep<1, 1>(b - a, out + a,
              [&](auto tag, int i) { put(tag, out + a + i, laplacian<K>(pw + a + i, ld, c.get(tag))); });
  five(b, n - b);
}

// ---- The convolutional PML (scheme in mypml.cpp) ----

// Centred first derivative at p[0] along the axis whose neighbours lie `step` floats apart,
// with d the coefficients d1..dK (divided by dx).
template <int K, class V>
VORNAL_KERNEL V deriv1(const float* p, std::ptrdiff_t step, const V* d) {
  V acc = d[1] * (load<V>(p + step) - load<V>(p - step));
  for (int k = 2; k <= K; ++k) acc = fmadd(d[k], load<V>(p + k * step) - load<V>(p - k * step), acc);
  return acc;
}

// The interior stencil along one axis at p[0] (centre value q), with c the one-axis
// coefficients (c0 the one-axis centre weight).
template <int K, class V>
VORNAL_KERNEL V deriv2(const float* p, std::ptrdiff_t step, const V* c, V q) {
  V acc = c[1] * (load<V>(p + step) + load<V>(p - step));
  acc = fmadd(c[0], q, acc);
  for (int k = 2; k <= K; ++k) acc = fmadd(c[k], load<V>(p + k * step) + load<V>(p - k * step), acc);
  return acc;
}

// First pass over n cells of a strip row: psi := b psi + a dp/dx, with a and b per cell (x,
// the coefficients of the cells' columns) or per row (z, the row's coefficients splat).
template <int K>
inline void cpml_psi_x(float* psi, const float* pc, const float* a, const float* b, int n, const coefs& d) {
  sweep<1, 1>(n, psi, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    put(tag, psi + i, fmadd(load<V>(b + i), load<V>(psi + i), load<V>(a + i) * deriv1<K>(pc + i, 1, d.get(tag))));
  });
}
template <int K>
inline void cpml_psi_z(float* psi, const float* pc, std::ptrdiff_t ld, float a, float b, int n, const coefs& d) {
  sweep<1, 1>(n, psi, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    put(tag, psi + i, fmadd(splat(tag, b), load<V>(psi + i), splat(tag, a) * deriv1<K>(pc + i, ld, d.get(tag))));
  });
}

// Where a C-PML row segment finds its strips: the x-strip's psi and zeta at the segment's
// first cell with the coefficients of its columns, and the z-strip's with those of its row
// (rows ldz floats apart). Null pointers for an axis that is not stretched there.
struct cpml_ptrs {
  float* psx = nullptr;
  float* zx = nullptr;
  const float* ax = nullptr;
  const float* bx = nullptr;
  float* psz = nullptr;
  float* zz = nullptr;
  std::ptrdiff_t ldz = 0;
  float az = 0.0f, bz = 1.0f;
};

// Second pass over n cells of one row, X and Z saying which axes are stretched:
//   zeta := b zeta + a (d2p + dpsi) per stretched axis, then
//   pn := vdt2 * (sum over axes of d2p, plus dpsi + zeta for the stretched ones) + (2 pc - pn).
template <int K, bool X, bool Z>
inline void cpml_row(float* pn, const float* pc, std::ptrdiff_t ld, const float* vdt2, const cpml_ptrs& m, int n,
                     const coefs& c1, const coefs& d) {
  sweep<1, 1 + X + Z>(n, pn, [&](auto tag, int i) {
    using V = typename decltype(tag)::value;
    const V q = load<V>(pc + i);
    const V dxx = deriv2<K>(pc + i, 1, c1.get(tag), q);
    const V dzz = deriv2<K>(pc + i, ld, c1.get(tag), q);
    V acc = dxx + dzz;
    if constexpr (X) {
      const V g = deriv1<K>(m.psx + i, 1, d.get(tag));
      const V z = fmadd(load<V>(m.bx + i), load<V>(m.zx + i), load<V>(m.ax + i) * (dxx + g));
      put(tag, m.zx + i, z);
      acc = acc + (g + z);
    }
    if constexpr (Z) {
      const V g = deriv1<K>(m.psz + i, m.ldz, d.get(tag));
      const V z = fmadd(splat(tag, m.bz), load<V>(m.zz + i), splat(tag, m.az) * (dzz + g));
      put(tag, m.zz + i, z);
      acc = acc + (g + z);
    }
    put(tag, pn + i, fmadd(load<V>(vdt2 + i), acc, (q + q) - load<V>(pn + i)));
  });
}

}  // namespace vornal::fdtd::kern
