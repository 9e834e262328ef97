// One thread's part of a time step, with the damping layer as its boundary, for the sweeps
// that share the step's parallel region (step_thread_with takes the C-PML's boundary too,
// cpml_part-inl.hpp). A thread's part writes pn and phi only in its own cells and reads pc,
// eta and vdt2, which nobody writes during the step; the division of the work is in
// copy_part.hpp. Compiled once per vector target with the kernels (sweeps.cpp). Internal to
// the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_STEP_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_STEP_PART_INL_HPP_
#undef VORNAL_FDTD_STEP_PART_INL_HPP_
#else
#define VORNAL_FDTD_STEP_PART_INL_HPP_
#endif

#include "fdtd/kernels-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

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

// The layer cells x..x+n-1 of rows j..j+3.
template <int K>
inline void layer_cells4(const step_args& s, int x, int j, int n, const kern::coefs& c) {
  if (n <= 0) return;
  const row_ptrs r = at(s, x, j);
  auto ld = [](const Array2& a) { return static_cast<std::ptrdiff_t>(a.ld()); };
  kern::layer_rows4<K>(r.pn, ld(s.pn), r.pc, ld(s.pc), r.vdt2, ld(s.f.vdt2), r.phi, ld(s.phi), r.eta, ld(s.eta), n, c,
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
  void model(int t, int nth, int& ja, int& jb) const { part::model_rows(s.f, t, nth, ja, jb); }
  void cells(int z0, int z1, int t, int nth) const {
    long lo, hi;
    part::share(static_cast<long>(z1 - z0) * (s.f.x6 - s.f.x1 + 1), t, nth, lo, hi);
    layer_block<K>(s, z0, lo, hi, c);
  }
  // The w cells from column x of the side strip in rows j..j+m-1: four rows at once, else two
  // at a time.
  void strips(int x, int j, int m, int w) const {
    if (m == 4) {
      layer_cells4<K>(s, x, j, w, c);
      return;
    }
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
    kern::interior_group<K>(m, pnj, ldn, pcj, ld, v2j, ldv, n, c);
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

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
