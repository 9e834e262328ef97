// Forward propagation of a bundle with the ring saves, and the adjoint propagation that
// rebuilds the source wavefield backwards from the ring and images it into the gradient.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "acquisition/records.hpp"
#include "core/fatal.hpp"
#include "fdtd/cpml_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"
#include "fdtd/stencil_order.hpp"
#include "fdtd/step_part.hpp"
#include "source/source_multi.hpp"

namespace vornal::fdtd {

namespace {

using part::share;

// Box cells of the full-grid wavefield p copied into the box wavefield w.
void copy_box(const fdtd_2d& f, const Array2& p, Array2& w) {
  const int n = f.xb6 - f.xb1 + 1;
#pragma omp parallel for schedule(static)
  for (int j = f.zb1; j <= f.zb6; ++j) std::copy_n(p.row(j) + (f.xb1 - p.xlo()), n, w.row(j) + (f.xb1 - w.xlo()));
}

// Row j of the ring of slot k (k >= 1) written back into the box wavefield a.
void restore_row(const fdtd_2d& f, Array2& a, int j, int k) {
  const ring& r = f.bnd;
  float* out = a.row(j) + (f.xb1 - a.xlo());
  if (j <= f.zb2) {
    std::copy_n(r.top.row(j, k), f.xb6 - f.xb1 + 1, out);
  } else if (j >= f.zb5) {
    std::copy_n(r.bottom.row(j, k), f.xb6 - f.xb1 + 1, out);
  } else {
    std::copy_n(r.left.row(j, k), f.lx, out);
    std::copy_n(r.right.row(j, k), f.lx, a.row(j) + (f.xb5 - a.xlo()));
  }
}

// One model row of the box sweep: L = the Laplacian of the source level qb (five-point form
// within lx-1 cells of the box edge); when imaging, grad += L * lam (and Green2 += L^2); then
// either the reverse leapfrog qa := vdt2 * L + (2 qb - qa) followed by the ring of slot `slot`
// in this row (rebuild), or L stored into laplac (the last level). The rebuild alone is
// wave_1step_backprop; the adjoint loop runs it imaging, fused with the adjoint step.
struct box_sweep {
  fdtd_2d& f;
  const Array2& qb;
  Array2& qa;
  const Array2* lam;  // the adjoint level imaged (null: no imaging)
  Array2* grad;
  Array2* green2;
  int slot;  // ring slot restored after the reverse step; 0 for the last level
};

// Pointers of one model row of the box sweep, at column x3.
struct box_row_ptrs {
  const float* pb;
  float* pa;
  const float* lam;
  float* g;
  float* g2;
  const float* v2;
  float* lap;
  box_row_ptrs(const box_sweep& s, int j) {
    const fdtd_2d& f = s.f;
    const int x3 = f.x3;
    auto at = [&](auto* a) { return a ? a->row(j) + (x3 - a->xlo()) : nullptr; };
    pb = s.qb.row(j) + (x3 - s.qb.xlo());
    pa = s.qa.row(j) + (x3 - s.qa.xlo());
    lam = at(s.lam);
    g = at(s.grad);
    g2 = at(s.green2);
    v2 = f.vdt2.row(j) + (x3 - f.vdt2.xlo());
    lap = s.f.laplac.row(j) + (x3 - s.f.laplac.xlo());
  }
};

// What the sweep does with L at cells i.. of a row (q: the source level there).
template <bool Image, bool G2, bool Last, class Tag, class V>
VORNAL_KERNEL void box_apply(Tag tag, const box_row_ptrs& r, int i, V L, V q) {
  if constexpr (Image) {
    kern::put(tag, r.g + i, kern::fmadd(L, kern::load<V>(r.lam + i), kern::load<V>(r.g + i)));
    if constexpr (G2) kern::put(tag, r.g2 + i, kern::fmadd(L, L, kern::load<V>(r.g2 + i)));
  }
  if constexpr (Last)
    kern::put(tag, r.lap + i, L);
  else
    kern::put(tag, r.pa + i, kern::fmadd(kern::load<V>(r.v2 + i), L, (q + q) - kern::load<V>(r.pa + i)));
}

template <int K, bool Image, bool G2, bool Last>
struct box_rows_impl {
  static constexpr int outputs = 1 + Image + (Image && G2);
  const box_sweep& s;
  const kern::coefs& c;
  std::ptrdiff_t ld;
  int n, a, b;  // full stencil on columns a..b-1 of the band rows, five-point elsewhere

  box_rows_impl(const box_sweep& s_, const kern::coefs& c_) : s(s_), c(c_) {
    const fdtd_2d& f = s.f;
    ld = static_cast<std::ptrdiff_t>(s.qb.ld());
    n = f.x4 - f.x3 + 1;
    a = std::clamp(f.xb3 - f.x3, 0, n);
    b = std::clamp(f.xb4 + 1 - f.x3, a, n);
  }
  bool band(int j) const { return j >= s.f.zb3 && j <= s.f.zb4; }
  // The array whose stores the sweeps align.
  static float* out(const box_row_ptrs& r) { return Image ? r.g : Last ? r.lap : r.pa; }

  void five(const box_row_ptrs& r, int i0, int m) const {
    const float dx_2 = s.f.dx_2;
    kern::sweep<1, outputs>(m, out(r) + i0, [&](auto tag, int ii) {
      using V = typename decltype(tag)::value;
      const int i = i0 + ii;
      box_apply<Image, G2, Last>(tag, r, i, kern::laplacian5(r.pb + i, ld, kern::splat(tag, dx_2)),
                                 kern::load<V>(r.pb + i));
    });
  }
  void full(const box_row_ptrs& r) const {
    kern::sweep<1, outputs>(b - a, out(r) + a, [&](auto tag, int ii) {
      using V = typename decltype(tag)::value;
      const int i = a + ii;
      box_apply<Image, G2, Last>(tag, r, i, kern::laplacian<K>(r.pb + i, ld, c.get(tag)), kern::load<V>(r.pb + i));
    });
  }
  // Two band rows: the full stencil with the column vectors shared.
  void full2(const box_row_ptrs& r0, const box_row_ptrs& r1) const {
    kern::sweep<2, outputs>(b - a, out(r0) + a, [&](auto tag, int ii) {
      using V = typename decltype(tag)::value;
      const int i = a + ii;
      V l0, l1, q0, q1;
      kern::laplacian2<K>(r0.pb + i, ld, c.get(tag), l0, l1, q0, q1);
      box_apply<Image, G2, Last>(tag, r0, i, l0, q0);
      box_apply<Image, G2, Last>(tag, r1, i, l1, q1);
    });
  }

  // Four band rows: the full stencil with the column vectors shared.
  void full4(const box_row_ptrs* r) const {
    kern::sweep<4, outputs>(b - a, out(r[0]) + a, [&](auto tag, int ii) {
      using V = typename decltype(tag)::value;
      const int i = a + ii;
      V l[4], q[4];
      kern::laplacian4<K>(r[0].pb + i, ld, c.get(tag), l, q);
      for (int t = 0; t < 4; ++t) box_apply<Image, G2, Last>(tag, r[t], i, l[t], q[t]);
    });
  }

  // Model rows j..j+m-1, each followed by its ring cells when rebuilding.
  void rows(int j, int m) const {
    if (m == 4) {
      if (!band(j) || !band(j + 3)) {
        rows(j, 2);
        rows(j + 2, 2);
        return;
      }
      const box_row_ptrs r[4] = {{s, j}, {s, j + 1}, {s, j + 2}, {s, j + 3}};
      for (const box_row_ptrs& p : r) five(p, 0, a);
      full4(r);
      for (const box_row_ptrs& p : r) five(p, b, n - b);
    } else if (m == 2 && band(j) && band(j + 1)) {
      const box_row_ptrs r0(s, j), r1(s, j + 1);
      five(r0, 0, a);
      five(r1, 0, a);
      full2(r0, r1);
      five(r0, b, n - b);
      five(r1, b, n - b);
    } else {
      for (int r = j; r < j + m; ++r) {
        const box_row_ptrs p(s, r);
        if (band(r)) {
          five(p, 0, a);
          full(p);
          five(p, b, n - b);
        } else {
          five(p, 0, n);
        }
      }
    }
    if constexpr (!Last)
      for (int r = j; r < j + m; ++r) restore_row(s.f, s.qa, r, s.slot);
  }
};

// The model rows j..j+m-1 of the box sweep, for the thread that owns them; thread 0 and the
// last thread also restore the box rows just above and below the model.
template <int K, bool Image, bool G2, bool Last>
void box_rows(const box_sweep& s, int j, int m, const kern::coefs& c) {
  box_rows_impl<K, Image, G2, Last>(s, c).rows(j, m);
}
template <bool Last>
void box_margin_rows(const box_sweep& s, int t, int nth) {
  if constexpr (!Last) {
    if (t == 0) restore_row(s.f, s.qa, s.f.zb1, s.slot);
    if (t == nth - 1) restore_row(s.f, s.qa, s.f.zb6, s.slot);
  }
}

// One parallel region: the adjoint step (pn := next level from pc, with the boundary in use)
// and the box sweep over the same model rows, each thread sweeping the box rows right after
// its adjoint rows.
template <int K, bool G2>
void adjoint_step_and_rebuild(Array2& pn, const Array2& pc, mypml& pml, const box_sweep& s) {
  const fdtd_2d& f = s.f;
  const kern::coefs c(f.coef);
  const auto after = [&](int j, int m) { box_rows<K, true, G2, false>(s, j, m, c); };
  if (!pml.cpml) {
    const part::step_args st{f, pn, pc, pml.phi, pml.eta};
#pragma omp parallel
    {
      const int t = omp_get_thread_num(), nth = omp_get_num_threads();
      part::step_thread<K>(st, c, t, nth, after);
      box_margin_rows<false>(s, t, nth);
    }
  } else {
    const part::cpml_args st{f, pn, pc, pml};
    const part::cpml_coefs k(f);
#pragma omp parallel
    {
      // The C-PML divides the rows with the layers weighed in, so the first and the last model
      // rows need not be thread 0's and the last thread's: the box rows above and below go
      // with them.
      bool first = false, last = false;
      const auto after_t = [&](int j, int m) {
        first = first || j == f.z3;
        last = last || j + m - 1 == f.z4;
        after(j, m);
      };
      part::cpml_step_thread<K>(st, c, k, omp_get_thread_num(), omp_get_num_threads(), after_t);
      if (first) restore_row(s.f, s.qa, s.f.zb1, s.slot);
      if (last) restore_row(s.f, s.qa, s.f.zb6, s.slot);
    }
  }
}

// The box sweep alone over the model rows, each thread taking its rows (model_rows), in one
// parallel region.
template <int K, bool Image, bool G2, bool Last>
void box_pass(const box_sweep& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), nth = omp_get_num_threads();
    int ja, jb;
    part::model_rows(s.f, t, nth, ja, jb);
    box_rows<K, Image, G2, Last>(s, ja, jb - ja, c);
    box_margin_rows<Last>(s, t, nth);
  }
}

}  // namespace

void forward_a_bundle(fdtd_2d& f, mypml& pml, Array2& gather, int N, const bund& b, const entire_param& ep) {
  const int nt = ep.dm.nt;
  const sr_param& sr = ep.sr;
  const int ntr = b.rj2 - b.rj1 + 1;  // the bundle's traces

  f.wvext1.fill(0.0f);
  f.wvext2.fill(0.0f);
  clear_pml(pml);
  f.p2 = &f.wvext1;
  f.p1 = &f.wvext2;

  for (int it = 1;; ++it) {
    inject_sources(*f.p1, it, b, ep, f.vdt2);
    // Slot of this step: the recorded sample and the ring's index.
    const int u = ep.op.MUTE == 2 ? it - nt : it;
    if (u >= 1 && ntr >= 1) {
      const float* row = f.p1->row(sr.zg) - f.p1->xlo();
      for (int k = 1; k <= ntr; ++k) gather(u, k) = row[sr.g1 + (b.rj1 + k - 2) * sr.dg];
    }
    // Edge condition, then the ring of Q(it) when its slot is kept, in one region. The
    // edge condition writes the zero lines just outside the computed grid, and with a free
    // surface (FREESURF = 1) the top one is row 0, the box's first row, which the ring
    // copies: the threads then meet between the two, since they divide the row differently.
    const bool save = u >= 1 && u <= nt - 2;
    const bool ring_on_edge = f.zb1 <= f.z1 - 1 || f.zb6 >= f.z6 + 1 || f.xb1 <= f.x1 - 1 || f.xb6 >= f.x6 + 1;
#pragma omp parallel
    {
      const int t = omp_get_thread_num(), nth = omp_get_num_threads();
      part::edge_thread(f, *f.p1, t, nth);
      if (save) {
        if (ring_on_edge) {
#pragma omp barrier
        }
        part::save_thread(f, *f.p1, u, t, nth);
      }
    }
    if (it >= N) break;
    wave_prop_1step(f, *f.p2, *f.p1, pml);
    std::swap(f.p1, f.p2);
  }
}

void init_gradient(Array2& grad, const entire_param& ep, Array2* Green2) {
  grad.fill(0.0f);
  if (ep.op.PRECND == 2) {
    if (!Green2) fatal("init_gradient() expects Green2!");
    Green2->fill(0.0f);
  }
}

void gradient_a_bundle(fdtd_2d& f, mypml& pml, Array2& grad, Array2*& lapref, int N, const Array2& res, const bund& b,
                       const entire_param& ep, Array2* Green2) {
  const int nt = ep.dm.nt;
  const bool g2 = ep.op.PRECND == 2;

  // The source wavefield's last two levels on the box: pb = Q(N-1), pa = R(N).
  copy_box(f, *f.p2, f.wvfld1);
  copy_box(f, *f.p1, f.wvfld2);
  f.pb = &f.wvfld1;
  f.pa = &f.wvfld2;
  inject_sources(*f.pa, N, b, ep, f.vdt2, true);

  // The adjoint wavefield from rest: p1 = lambda(N). It runs the forward operator, boundary
  // included, backwards in time. With the C-PML that is not the exact transpose of the
  // forward step (whose layer coefficients would stand inside the derivatives), but the two
  // differ only in the layer cells, where both absorb what enters; the gradient on the model
  // differs by what the layer sends back, far below what the finite-difference check
  // resolves.
  f.wvext1.fill(0.0f);
  f.wvext2.fill(0.0f);
  clear_pml(pml);
  f.p2 = &f.wvext1;
  f.p1 = &f.wvext2;
  inject_misfit(*f.p1, N, b, res, ep, f.vdt2);
  put_free_surface(f, *f.p1);

  // backprop1step_del_d: the adjoint one step back, with the residual of step it.
  auto finish_backprop = [&](int it) {
    std::swap(f.p1, f.p2);
    inject_misfit(*f.p1, it, b, res, ep, f.vdt2);
    put_free_surface(f, *f.p1);
  };
  auto backprop1step_del_d = [&](int it) {
    wave_prop_1step(f, *f.p2, *f.p1, pml);
    finish_backprop(it);
  };

  // With MUTE 2 the adjoint alone is first carried back to lambda(nt).
  if (ep.op.MUTE == 2 && N > nt)
    for (int it = N - 1; it >= nt; --it) backprop1step_del_d(it);

  // At the top of each pass k: pb = Q(k), pa = R(k+1), p1 = lambda(k+1). A pass images
  // L(Q(k)) * lambda(k+1), steps the adjoint to lambda(k) and rebuilds Q(k-1) into pa, all
  // in one parallel region (the adjoint step reads p1, which the imaging reads too; nothing
  // else is shared). An empty sum when nt < 2.
  if (nt >= 2) {
    for (int k = nt - 1; k >= 2; --k) {
      const box_sweep s{f, *f.pb, *f.pa, f.p1, &grad, Green2, k - 1};
      with_reach(f.lx, [&](auto K) {
        if (g2)
          adjoint_step_and_rebuild<K(), true>(*f.p2, *f.p1, pml, s);
        else
          adjoint_step_and_rebuild<K(), false>(*f.p2, *f.p1, pml, s);
      });
      finish_backprop(k);
      inject_sources(*f.pb, k, b, ep, f.vdt2, true);  // pb: Q(k) -> R(k)
      std::swap(f.pa, f.pb);
    }
    const box_sweep s{f, *f.pb, *f.pa, f.p1, &grad, Green2, 0};
    with_reach(f.lx, [&](auto K) {
      if (g2)
        box_pass<K(), true, true, true>(s);
      else
        box_pass<K(), true, false, true>(s);
    });
  }
  lapref = &f.laplac;
}

void wave_1step_backprop(fdtd_2d& f, Array2& A, Array2& B, const bund& b, const entire_param& ep, int k) {
  // The box sweep of the adjoint loop without the imaging: the reverse leapfrog on the model
  // with L(Q(k)) taken from B by the same sweep (so f.laplac, which holds it too, is not
  // read), and the ring of slot k-1; then the sources of step k out of B.
  const box_sweep s{f, B, A, nullptr, nullptr, nullptr, k - 1};
  with_reach(f.lx, [&](auto K) { box_pass<K(), false, false, false>(s); });
  inject_sources(B, k, b, ep, f.vdt2, true);
}

}  // namespace vornal::fdtd
