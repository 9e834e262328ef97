// Cell formulas of the stencil sweeps, written once for a vector of any width.
//
// Compiled once per vector target (sweeps.cpp re-includes it through Highway's
// foreach_target.h): DF is the target's full vector of floats, whose width the CPU decides
// (16 lanes with AVX-512, 8 with AVX2, 4 with NEON, 1 on the portable fallback). Every formula
// is built from the same additions, multiplications, divisions and explicit fused
// multiply-adds on every target and for every number of lanes, so a cell gets bit for bit the
// same value whether it falls in a full vector, in a shorter one or in a single lane, and
// whichever target runs. That keeps results independent of the target, of how a sweep is
// split among threads and of where a segment starts. Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_KERNELS_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_KERNELS_INL_HPP_
#undef VORNAL_FDTD_KERNELS_INL_HPP_
#else
#define VORNAL_FDTD_KERNELS_INL_HPP_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "hwy/highway.h"

// The loads, stores, cell formulas and sweeps are always inlined into the loops that use
// them: out of line, a sweep would reload its body's captured pointers at every block, since
// a vector store may alias anything in memory.
#ifndef VORNAL_KERNEL
#define VORNAL_KERNEL inline __attribute__((always_inline))
// The same for a sweep's cell body (a lambda), which a large body would otherwise leave out of
// line: called once a vector, with its captures reloaded every time.
#define VORNAL_BODY __attribute__((always_inline))
// Before the loops over the rows of a group, the columns and the stencil's reach (counts known
// at compile time): unrolled whatever their body's size, so that their vectors stay in
// registers (a loop left rolled indexes them in memory).
#define VORNAL_UNROLL _Pragma("GCC unroll 16")
#endif


HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE::kern {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_EMU128
#error "MulAdd is not fused on this target: it would change the bits (see simd_targets.hpp)"
#endif

using DF = hn::ScalableTag<float>;   // the target's full vector
using D1 = hn::CappedTag<float, 1>;  // one lane, for segments shorter than any vector
constexpr int lanes = static_cast<int>(hn::MaxLanes(DF()));

// a * b + c rounded once, on every target and every number of lanes.
template <class V>
VORNAL_KERNEL V fmadd(V a, V b, V c) {
#if HWY_TARGET == HWY_SCALAR
  const hn::DFromV<V> d;
  return hn::Set(d, std::fma(hn::GetLane(a), hn::GetLane(b), hn::GetLane(c)));
#else
  return hn::MulAdd(a, b, c);
#endif
}

// -(a*b) - c, a*b - c and c - a*b rounded once: fused multiply-adds of negated operands (the
// negations are exact, so these are the same bits as fmadd of the negated operands, in one
// instruction where the target has it).
#if HWY_TARGET == HWY_SCALAR
template <class V>
VORNAL_KERNEL V fnmsub(V a, V b, V c) {
  return fmadd(hn::Neg(a), b, hn::Neg(c));
}
template <class V>
VORNAL_KERNEL V fmsub(V a, V b, V c) {
  return fmadd(a, b, hn::Neg(c));
}
template <class V>
VORNAL_KERNEL V fnmadd(V a, V b, V c) {
  return fmadd(hn::Neg(a), b, c);
}
#else
template <class V>
VORNAL_KERNEL V fnmsub(V a, V b, V c) {
  return hn::NegMulSub(a, b, c);
}
template <class V>
VORNAL_KERNEL V fmsub(V a, V b, V c) {
  return hn::MulSub(a, b, c);
}
template <class V>
VORNAL_KERNEL V fnmadd(V a, V b, V c) {
  return hn::NegMulAdd(a, b, c);
}
#endif

// The most rows a sweep body computes at once (the row groups of a tile).
constexpr int group_rows = HWY_TARGET == HWY_AVX3 ? 8 : 4;
// Whether a full vector forms its x neighbours by shuffles (neighbours_x): on AVX-512 and AVX2.
constexpr bool x_by_shifts = HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX2;

// What a sweep hands its body: the lanes of a vector of descriptor D at cells i.., all of them
// stored (block), or only those of a mask (part, a vector that overlaps the blocks beside it).
template <class D>
struct block {
  using V = hn::Vec<D>;
  D d;
};
template <class D>
struct part {
  using V = hn::Vec<D>;
  D d;
  hn::Mask<D> m;
};

template <class Tag>
VORNAL_KERNEL typename Tag::V load(Tag t, const float* p) {
  return hn::LoadU(t.d, p);
}
template <class Tag>
VORNAL_KERNEL typename Tag::V splat(Tag t, float a) {
  return hn::Set(t.d, a);
}
template <class D>
VORNAL_KERNEL void put(block<D> t, float* p, hn::Vec<D> v) {
  hn::StoreU(v, t.d, p);
}
// A part stores a whole vector, its other lanes what the blocks beside it stored there: a
// masked store would make every later load of these cells (the next time level's, soon after)
// wait until it is written out.
template <class D>
VORNAL_KERNEL void put(part<D> t, float* p, hn::Vec<D> v) {
  hn::StoreU(hn::IfThenElse(t.m, v, hn::LoadU(t.d, p)), t.d, p);
}

// Calls body(tag, i) so that every cell 0..n-1 of a segment is computed once, in vectors of D:
// blocks from the segment's start, and the cells past the last block by a vector that ends at
// the segment's end (a part whose mask holds those cells); on long segments the blocks start
// where stores to `out` are aligned to the vector's size, and a part at the start computes
// the cells before them. Every body reads the arrays it updates only at its own cells, so the
// lanes of a part that a block has already updated compute what is not stored. The first part
// comes between the last block and the last part, so that the last part does not load what
// the last block has just stored (it would wait until the store is written out). A segment
// shorter than the vector goes in vectors of half the width when those are 8 lanes or more,
// and cell by cell otherwise. All paths do the same arithmetic per cell.
template <class D, class F>
VORNAL_KERNEL void sweep_in(int n, const float* out, F& body) {
  constexpr int N = static_cast<int>(hn::MaxLanes(D()));
  if constexpr (N > 1) {
    if (n >= N) {
      const D d;
      int peel = 0;
      if (n >= 8 * N) {
        constexpr unsigned bytes = N * sizeof(float);
        peel = static_cast<int>(((bytes - (reinterpret_cast<std::uintptr_t>(out) & (bytes - 1))) & (bytes - 1)) /
                                sizeof(float));
      }
      int i = peel;
      for (; i + N <= n; i += N) body(block<D>{d}, i);
      if (peel > 0) body(part<D>{d, hn::FirstN(d, static_cast<std::size_t>(peel))}, 0);
      if (i < n) body(part<D>{d, hn::Not(hn::FirstN(d, static_cast<std::size_t>(i - (n - N))))}, n - N);
      return;
    }
    if constexpr (N >= 16) {
      sweep_in<hn::Half<D>>(n, out, body);
      return;
    }
  }
  for (int i = 0; i < n; ++i) body(block<D1>{D1()}, i);
}
template <class F>
VORNAL_KERNEL void sweep(int n, const float* out, F&& body) {
  sweep_in<DF>(n, out, body);
}

// The stencil coefficients c0..c4 (divided by dx^2), as scalars and as full vectors.
struct coefs {
  float c[5];
  hn::Vec<DF> v[5];
  explicit coefs(const float* cf) {
    for (int k = 0; k < 5; ++k) {
      c[k] = cf[k];
      v[k] = hn::Set(DF(), cf[k]);
    }
  }
  // ck in the lanes of the tag's vector.
  template <class Tag>
  VORNAL_KERNEL typename Tag::V at(Tag t, int k) const {
    if constexpr (std::is_same_v<decltype(t.d), DF>)
      return v[k];
    else
      return hn::Set(t.d, c[k]);
  }
};

// The x neighbours of the cells i.. of a row: plus[k] = p[i+k], minus[k] = p[i-k], k = 1..K.
// A full vector of AVX-512 or AVX2 takes the vectors four lanes on and four lanes back
// (AVX-512: one lane-crossing shuffle each of the vectors before and after its own; AVX2: two
// loads, half of which cross a cache line, where the shuffle's loads and the shuffles would
// cost more), and forms the rest with shuffles within 128-bit blocks (which run on every vector
// pipe, where lane-crossing shuffles and byte shifts run on two): two loads or so instead of 2K
// unaligned ones, most of which cross a cache line. Elsewhere each is one unaligned load. The
// values are the same either way.
template <int K, class Tag, class V = typename Tag::V>
VORNAL_KERNEL void neighbours_x(Tag t, const float* p, V centre, V* plus, V* minus) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX2
  if constexpr (x_by_shifts && std::is_same_v<decltype(t.d), DF> && K <= 4) {
    const auto b = centre.raw;
#if HWY_TARGET == HWY_AVX3
    const __m512i bi = _mm512_castps_si512(b);
    const __m512 up = _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(hn::LoadU(t.d, p + lanes).raw), bi, 4));
    const __m512 dn = _mm512_castsi512_ps(_mm512_alignr_epi32(bi, _mm512_castps_si512(hn::LoadU(t.d, p - lanes).raw), 12));
    const auto in_blocks = [](__m512 x, __m512 y, auto imm) { return _mm512_shuffle_ps(x, y, decltype(imm)::value); };
#else
    const __m256 up = hn::LoadU(t.d, p + 4).raw, dn = hn::LoadU(t.d, p - 4).raw;
    const auto in_blocks = [](__m256 x, __m256 y, auto imm) { return _mm256_shuffle_ps(x, y, decltype(imm)::value); };
#endif
    // In each block of four lanes (x: the block's own values, u and d: those of the blocks
    // four lanes on and back): {x2 x3 u0 u1} = shuffle 0x4E of x and u, {x1 x2 x3 u0} =
    // shuffle 0x99 of x and that, and so on.
    using lo_hi = std::integral_constant<int, 0x4E>;
    using mid = std::integral_constant<int, 0x99>;
    const auto p2 = in_blocks(b, up, lo_hi()), m2 = in_blocks(dn, b, lo_hi());
    plus[1] = V{in_blocks(b, p2, mid())};
    minus[1] = V{in_blocks(m2, b, mid())};
    if constexpr (K >= 2) plus[2] = V{p2}, minus[2] = V{m2};
    if constexpr (K >= 3) plus[3] = V{in_blocks(p2, up, mid())}, minus[3] = V{in_blocks(dn, m2, mid())};
    if constexpr (K >= 4) plus[4] = V{up}, minus[4] = V{dn};
    return;
  }
#endif
  (void)centre;
  VORNAL_UNROLL
  for (int k = 1; k <= K; ++k) {
    plus[k] = load(t, p + k);
    minus[k] = load(t, p - k);
  }
}

// u rows of stride ld, as an offset computed where a sweep's body uses it: the stride goes
// through an empty asm statement at every vector, so the compiler cannot hoist a row's address
// out of the loop as a pointer of its own (a group's rows times its arrays make more pointers
// than there are registers, spilled and reloaded at every vector); an addition or two instead.
VORNAL_KERNEL std::ptrdiff_t rows_down(int u, std::ptrdiff_t ld) {
  if (u == 0) return 0;
  asm volatile("" : "+r"(ld));
  return u * ld;
}

// The 2K+M column vectors r[m] = p(i.., j-K+m), m = 0 .. 2K+M-1, of a group of M rows from
// row j (p at row j, rows ld floats apart): loaded once for all the rows of the group
// (register blocking along z).
template <int K, int M, class Tag, class V = typename Tag::V>
VORNAL_KERNEL void columns(Tag t, const float* p, std::ptrdiff_t ld, V* r) {
  VORNAL_UNROLL
  for (int m = 0; m < 2 * K + M; ++m) r[m] = load(t, p + (m - K) * ld);
}

// L(p) at the cells i.. of one row (p there, ru its column vectors, ru[0] at the row itself).
// The neighbour sums p(i+k) + p(i-k) + p(i,j+k) + p(i,j-k) are accumulated as c1*S1, + c0*p,
// + c2*S2, ..., + cK*SK. x1, when given, receives the x neighbours p(i+1) and p(i-1).
template <int K, class Tag, class V = typename Tag::V>
VORNAL_KERNEL V laplacian_row(Tag t, const float* p, const V* ru, const coefs& c, V* x1 = nullptr) {
  V xp[K + 1], xm[K + 1];
  neighbours_x<K>(t, p, ru[0], xp, xm);
  V acc = c.at(t, 1) * (((xp[1] + xm[1]) + ru[1]) + ru[-1]);
  acc = fmadd(c.at(t, 0), ru[0], acc);
  VORNAL_UNROLL
  for (int k = 2; k <= K; ++k) acc = fmadd(c.at(t, k), ((xp[k] + xm[k]) + ru[k]) + ru[-k], acc);
  if (x1) x1[0] = xp[1], x1[1] = xm[1];
  return acc;
}

// L(p) at rows j..j+M-1 (p at row j, rows ld floats apart) and the centre values q there. A
// row of a group costs 2K loads along x and (2K+M)/M along z. Every M gives every cell the same
// operations in the same order.
template <int K, int M, class Tag, class V = typename Tag::V>
VORNAL_KERNEL void laplacians(Tag t, const float* p, std::ptrdiff_t ld, const coefs& c, V* l, V* q) {
  V r[2 * K + M];  // rows j-K .. j+K+M-1 at these columns
  columns<K, M>(t, p, ld, r);
  VORNAL_UNROLL
  for (int u = 0; u < M; ++u) {
    l[u] = laplacian_row<K>(t, p + u * ld, r + K + u, c);
    q[u] = r[K + u];
  }
}

// Five-point form dx_2 * (S1 - 4 p).
template <class Tag>
VORNAL_KERNEL typename Tag::V laplacian5(Tag t, const float* p, std::ptrdiff_t ld, float dx_2) {
  using V = typename Tag::V;
  V s = ((load(t, p + 1) + load(t, p - 1)) + load(t, p + ld)) + load(t, p - ld);
  const V q = load(t, p);
  return splat(t, dx_2) * (s - ((q + q) + (q + q)));  // 4 q, exactly
}

// Strides of the arrays of a row group: pn, pc, vdt2, and the layer's phi and eta.
struct strides {
  std::ptrdiff_t n, c, v, p = 0, e = 0;
};

// Interior leapfrog on n cells of M adjacent rows: pn := vdt2 * L(pc) + (2 pc - pn). The
// strides and coefficients come by value: a vector store may alias anything in memory, so a
// body reading them through a reference would reload them after every store.
template <int K, int M>
inline void interior_rows(float* pn, const float* pc, const float* vdt2, const strides ld, int n, const coefs c) {
  sweep(n, pn, [&](auto t, int i) VORNAL_BODY {
    using V = typename decltype(t)::V;
    V l[M], q[M];
    laplacians<K, M>(t, pc + i, ld.c, c, l, q);
    VORNAL_UNROLL
    for (int u = 0; u < M; ++u)
      put(t, pn + u * ld.n + i, fmadd(load(t, vdt2 + u * ld.v + i), l[u], (q[u] + q[u]) - load(t, pn + u * ld.n + i)));
  });
}

// The absorbing-layer update of the cells at i of one row given L(pc) there: pn and phi, with
// pointers at the row's first cell (pn, vdt2, phi, eta), pc's values there (q), one row above
// and below (zu, zd) and one cell on and back (xp, xm), and eta's values there and one row
// above and below (e, eu, ed).
template <class Tag, class V = typename Tag::V>
VORNAL_KERNEL void layer_cell(Tag t, int i, V L, float* pn, const float* vdt2, float* phi, const float* eta, V q, V zu,
                              V zd, V xp, V xm, V e, V eu, V ed, float hdx_2) {
  const V one = splat(t, 1.0f), two = splat(t, 2.0f), h = splat(t, hdx_2);
  const V f = load(t, phi + i);
  const V a = L + f;
  const V b = fnmsub(q, fmsub(e, e - two, two), load(t, pn + i));  // -pc*(e*(e-2) - 2) - pn
  put(t, pn + i, fmadd(load(t, vdt2 + i), a, b) / (one + (e + e)));
  const V g = fmadd(xp - xm, load(t, eta + i + 1) - load(t, eta + i - 1), (ed - eu) * (zd - zu));
  put(t, phi + i, fnmadd(h, g, f) / (one + e));
}

// The damping layer's leapfrog on n cells of M adjacent rows (eta at the first row). The
// column vectors of pc serve the Laplacian and the layer's derivatives alike, and eta's rows
// j-1 .. j+M are loaded once for the group. Strides and coefficients by value (see
// interior_rows).
template <int K, int M>
inline void layer_rows(float* pn, const float* pc, const float* vdt2, float* phi, const float* eta, const strides ld,
                       int n, const coefs c, float hdx_2) {
  sweep(n, pn, [&](auto t, int i) VORNAL_BODY {
    using V = typename decltype(t)::V;
    V r[2 * K + M];  // pc at rows j-K .. j+K+M-1
    columns<K, M>(t, pc + i, ld.c, r);
    V er[M + 2];  // eta at rows j-1 .. j+M
    VORNAL_UNROLL
    for (int m = 0; m < M + 2; ++m) er[m] = load(t, eta + (m - 1) * ld.e + i);
    VORNAL_UNROLL
    for (int u = 0; u < M; ++u) {
      const V* ru = r + K + u;
      V x1[2];
      const V L = laplacian_row<K>(t, pc + u * ld.c + i, ru, c, x1);
      layer_cell(t, i, L, pn + u * ld.n, vdt2 + u * ld.v, phi + u * ld.p, eta + u * ld.e, ru[0], ru[-1], ru[1], x1[0],
                 x1[1], er[u + 1], er[u], er[u + 2], hdx_2);
    }
  });
}

// ---- The convolutional PML (scheme in mypml.cpp) ----

// The values r(k) of a row at the cells k on along x (r(-k): k back), k = 1..K: those of the
// vectors beside the centre's, formed as the Laplacian forms them (neighbours_x).
template <int K, class V>
struct along_x {
  V plus[K + 1], minus[K + 1];
  template <class Tag>
  VORNAL_KERNEL along_x(Tag t, const float* p, V centre) {
    neighbours_x<K>(t, p, centre, plus, minus);
  }
  VORNAL_KERNEL V operator()(int k) const { return k > 0 ? plus[k] : minus[-k]; }
};

// Centred first derivative from the values r(k) k cells on along the axis (r(-k) back), with
// d the coefficients d1..dK (divided by dx).
template <int K, class V, class Tag, class Fetch>
VORNAL_KERNEL V deriv1(Tag t, const coefs& d, Fetch&& r) {
  V acc = d.at(t, 1) * (r(1) - r(-1));
  VORNAL_UNROLL
  for (int k = 2; k <= K; ++k) acc = fmadd(d.at(t, k), r(k) - r(-k), acc);
  return acc;
}

// The interior stencil along one axis centred on q (the centre value), its neighbours at
// r(k) and r(-k), with c the one-axis coefficients (c0 the one-axis centre weight).
template <int K, class V, class Tag, class Fetch>
VORNAL_KERNEL V deriv2(Tag t, const coefs& c, V q, Fetch&& r) {
  V acc = c.at(t, 1) * (r(1) + r(-1));
  acc = fmadd(c.at(t, 0), q, acc);
  VORNAL_UNROLL
  for (int k = 2; k <= K; ++k) acc = fmadd(c.at(t, k), r(k) + r(-k), acc);
  return acc;
}

// First pass over n cells of M adjacent strip rows (psi and pc at the first row, rows ldp and
// ld floats apart): psi := b psi + a dp/dx with a and b per cell (the coefficients of the
// cells' columns), or psi := b psi + a dp/dz with a and b per row (a[u], b[u] of row u). The
// arguments come by value (see interior_rows); the z pass shares its column loads along the
// M rows.
template <int K, int M>
inline void cpml_psi_x(float* psi, std::ptrdiff_t ldp, const float* pc, std::ptrdiff_t ld, const float* a,
                       const float* b, int n, const coefs d) {
  sweep(n, psi, [&](auto t, int i) VORNAL_BODY {
    using V = typename decltype(t)::V;
    const V ai = load(t, a + i), bi = load(t, b + i);
    VORNAL_UNROLL
    for (int u = 0; u < M; ++u) {
      const float* pu = pc + u * ld + i;
      float* su = psi + u * ldp + i;
      put(t, su, fmadd(bi, load(t, su), ai * deriv1<K, V>(t, d, along_x<K, V>(t, pu, load(t, pu)))));
    }
  });
}
template <int K, int M>
inline void cpml_psi_z(float* psi, std::ptrdiff_t ldp, const float* pc, std::ptrdiff_t ld, const float* a,
                       const float* b, int n, const coefs d) {
  float as[M], bs[M];  // copied here: the stores would make the body reload them
  VORNAL_UNROLL
  for (int u = 0; u < M; ++u) as[u] = a[u], bs[u] = b[u];
  sweep(n, psi, [&](auto t, int i) VORNAL_BODY {
    using V = typename decltype(t)::V;
    V r[2 * K + M];
    columns<K, M>(t, pc + i, ld, r);
    VORNAL_UNROLL
    for (int u = 0; u < M; ++u) {
      const V* ru = r + K + u;
      float* su = psi + u * ldp + i;
      put(t, su, fmadd(splat(t, bs[u]), load(t, su), splat(t, as[u]) * deriv1<K, V>(t, d, [&](int k) { return ru[k]; })));
    }
  });
}

// Where a C-PML row segment finds its strips: the x-strip's psi and zeta at the segment's
// first cell with the coefficients of its columns (rows ldp and ldzx floats apart), and the
// z-strip's with the coefficients of its rows, az[u] and bz[u] for row u of a group (psi and
// zeta rows ldz and ldzz floats apart). Null pointers for an axis that is not stretched there.
struct cpml_ptrs {
  float* psx = nullptr;
  float* zx = nullptr;
  const float* ax = nullptr;
  const float* bx = nullptr;
  std::ptrdiff_t ldp = 0, ldzx = 0;
  float* psz = nullptr;
  float* zz = nullptr;
  std::ptrdiff_t ldz = 0, ldzz = 0;
  const float* az = nullptr;
  const float* bz = nullptr;
};

// Second pass over n cells of M adjacent rows, X and Z saying which axes are stretched:
//   zeta := b zeta + a (d2p + dpsi) per stretched axis, then
//   pn := vdt2 * (sum over axes of d2p, plus dpsi + zeta for the stretched ones) + (2 pc - pn).
// The columns of pc (and of the z-strip's psi) are loaded once for the M rows, and the x
// neighbours of pc and of the x-strip's psi formed as the Laplacian's are. The arguments come
// by value (see interior_rows).
template <int K, int M, bool X, bool Z>
inline void cpml_rows(float* pn, const float* pc, const float* vdt2, const strides ld, const cpml_ptrs m, int n,
                      const coefs c1, const coefs d) {
  float az[M], bz[M];  // the z-strip's coefficients of the rows, copied here (see cpml_psi_z)
  VORNAL_UNROLL
  for (int u = 0; u < M; ++u) az[u] = Z ? m.az[u] : 0.0f, bz[u] = Z ? m.bz[u] : 0.0f;
  sweep(n, pn, [&](auto t, int i) VORNAL_BODY {
    using V = typename decltype(t)::V;
    V r[2 * K + M];  // rows j-K .. j+K+M-1 at these columns
    columns<K, M>(t, pc + i, ld.c, r);
    V rz[Z ? 2 * K + M : 1];  // the z-strip's psi there
    if constexpr (Z) columns<K, M>(t, m.psz + i, m.ldz, rz);
    VORNAL_UNROLL
    for (int u = 0; u < M; ++u) {
      const V* ru = r + K + u;  // centred on row j+u
      const V q = ru[0];
      const V dxx = deriv2<K, V>(t, c1, q, along_x<K, V>(t, pc + u * ld.c + i, q));
      const V dzz = deriv2<K, V>(t, c1, q, [&](int k) { return ru[k]; });
      V acc = dxx + dzz;
      if constexpr (X) {
        const float* sx = m.psx + u * m.ldp + i;
        const V g = deriv1<K, V>(t, d, along_x<K, V>(t, sx, load(t, sx)));
        float* zx = m.zx + u * m.ldzx + i;
        const V z = fmadd(load(t, m.bx + i), load(t, zx), load(t, m.ax + i) * (dxx + g));
        put(t, zx, z);
        acc = acc + (g + z);
      }
      if constexpr (Z) {
        const V* su = rz + K + u;
        const V g = deriv1<K, V>(t, d, [&](int k) { return su[k]; });
        float* zz = m.zz + u * m.ldzz + i;
        const V z = fmadd(splat(t, bz[u]), load(t, zz), splat(t, az[u]) * (dzz + g));
        put(t, zz, z);
        acc = acc + (g + z);
      }
      float* pnu = pn + u * ld.n + i;
      put(t, pnu, fmadd(load(t, vdt2 + u * ld.v + i), acc, (q + q) - load(t, pnu)));
    }
  });
}

}  // namespace vornal::fdtd::HWY_NAMESPACE::kern
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
