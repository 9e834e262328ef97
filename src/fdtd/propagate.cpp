// Forward propagation of a bundle with the ring saves, and the adjoint propagation that
// rebuilds the source wavefield backwards from the ring and images it into the gradient.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "acquisition/records.hpp"
#include "core/fatal.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"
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

// One model row of the box sweep of the adjoint loop. L = the Laplacian of the source level
// qb (five-point form within lx-1 cells of the box edge); grad += L * lam (and Green2 +=
// L^2); then either the reverse leapfrog qa := vdt2 * L + (2 qb - qa) followed by the ring
// of slot `slot` in this row (rebuild), or L stored into laplac (the last level).
struct box_sweep {
  fdtd_2d& f;
  const Array2& qb;
  Array2& qa;
  const Array2& lam;
  Array2& grad;
  Array2* green2;
  int slot;  // ring slot restored after the reverse step; 0 for the last level
};

template <int K, bool G2, bool Last>
void box_row(const box_sweep& s, int j, const kern::coefs& c) {
  fdtd_2d& f = s.f;
  const int x3 = f.x3, n = f.x4 - f.x3 + 1;
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(s.qb.ld());
  const float* pb = s.qb.row(j) + (x3 - s.qb.xlo());
  float* pa = s.qa.row(j) + (x3 - s.qa.xlo());
  const float* lam = s.lam.row(j) + (x3 - s.lam.xlo());
  float* g = s.grad.row(j) + (x3 - s.grad.xlo());
  float* g2 = G2 ? s.green2->row(j) + (x3 - s.green2->xlo()) : nullptr;
  const float* v2 = f.vdt2.row(j) + (x3 - f.vdt2.xlo());
  float* lap = f.laplac.row(j) + (x3 - f.laplac.xlo());
  const float dx_2 = f.dx_2;

  auto segment = [&](int i0, int m, auto full) {
    constexpr bool Full = decltype(full)::value;
    kern::sweep(m, g + i0, [&](auto tag, int ii) {
      using V = typename decltype(tag)::value;
      const int i = i0 + ii;
      V L;
      if constexpr (Full)
        L = kern::laplacian<K>(pb + i, ld, c.get(tag));
      else
        L = kern::laplacian5(pb + i, ld, kern::splat(tag, dx_2));
      kern::put(tag, g + i, kern::fmadd(L, kern::load<V>(lam + i), kern::load<V>(g + i)));
      if constexpr (G2) kern::put(tag, g2 + i, kern::fmadd(L, L, kern::load<V>(g2 + i)));
      if constexpr (Last) {
        kern::put(tag, lap + i, L);
      } else {
        const V q = kern::load<V>(pb + i);
        kern::put(tag, pa + i, kern::fmadd(kern::load<V>(v2 + i), L, (q + q) - kern::load<V>(pa + i)));
      }
    });
  };
  if (j < f.zb3 || j > f.zb4) {
    segment(0, n, std::false_type{});
  } else {
    const int a = std::clamp(f.xb3 - x3, 0, n);
    const int b = std::clamp(f.xb4 + 1 - x3, a, n);
    segment(0, a, std::false_type{});
    segment(a, b - a, std::true_type{});
    segment(b, n - b, std::false_type{});
  }
  if constexpr (!Last) restore_row(f, s.qa, j, s.slot);
}

// The model rows j..j+m-1 of the box sweep, for the thread that owns them; thread 0 and the
// last thread also restore the box rows just above and below the model.
template <int K, bool G2, bool Last>
void box_rows(const box_sweep& s, int j, int m, const kern::coefs& c) {
  for (int r = j; r < j + m; ++r) box_row<K, G2, Last>(s, r, c);
}
template <bool Last>
void box_margin_rows(const box_sweep& s, int t, int nth) {
  if constexpr (!Last) {
    if (t == 0) restore_row(s.f, s.qa, s.f.zb1, s.slot);
    if (t == nth - 1) restore_row(s.f, s.qa, s.f.zb6, s.slot);
  }
}

// One parallel region: the adjoint step (pn := next level from pc) and the box sweep over
// the same model rows, each thread sweeping the box rows right after its adjoint rows.
template <int K, bool G2>
void adjoint_step_and_rebuild(const part::step_args& st, const box_sweep& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), nth = omp_get_num_threads();
    part::step_thread<K>(st, c, t, nth, [&](int j, int m) { box_rows<K, G2, false>(s, j, m, c); });
    box_margin_rows<false>(s, t, nth);
  }
}

// The last imaging pass, which leaves L of the source level in laplac.
template <int K, bool G2>
void last_image(const box_sweep& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  {
    int ja, jb;
    part::model_rows(s.f, omp_get_thread_num(), omp_get_num_threads(), ja, jb);
    box_rows<K, G2, true>(s, ja, jb - ja, c);
  }
}

template <bool G2>
void adjoint_step_and_rebuild(int lx, const part::step_args& st, const box_sweep& s) {
  if (lx == 2)
    adjoint_step_and_rebuild<2, G2>(st, s);
  else
    adjoint_step_and_rebuild<4, G2>(st, s);
}

template <bool G2>
void last_image(int lx, const box_sweep& s) {
  if (lx == 2)
    last_image<2, G2>(s);
  else
    last_image<4, G2>(s);
}

}  // namespace

void forward_a_bundle(fdtd_2d& f, mypml& pml, Array2& gather, int N, const bund& b, const entire_param& ep) {
  const int nt = ep.dm.nt;
  const sr_param& sr = ep.sr;
  const int ntr = b.rj2 - b.rj1 + 1;  // the bundle's traces

  f.wvext1.fill(0.0f);
  f.wvext2.fill(0.0f);
  pml.phi.fill(0.0f);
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
    // Edge condition, then the ring of Q(it) when its slot is kept (one region: the ring
    // lies inside the computed grid, which the edge condition does not touch).
    const bool save = u >= 1 && u <= nt - 2;
#pragma omp parallel
    {
      const int t = omp_get_thread_num(), nth = omp_get_num_threads();
      part::edge_thread(f, *f.p1, t, nth);
      if (save) part::save_thread(f, *f.p1, u, t, nth);
    }
    if (it >= N) break;
    wave_prop_1step(f, *f.p2, *f.p1, pml.phi, pml.eta);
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

  // The adjoint wavefield from rest: p1 = lambda(N).
  f.wvext1.fill(0.0f);
  f.wvext2.fill(0.0f);
  pml.phi.fill(0.0f);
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
    wave_prop_1step(f, *f.p2, *f.p1, pml.phi, pml.eta);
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
      const part::step_args st{f, *f.p2, *f.p1, pml.phi, pml.eta};
      const box_sweep s{f, *f.pb, *f.pa, *f.p1, grad, Green2, k - 1};
      if (g2)
        adjoint_step_and_rebuild<true>(f.lx, st, s);
      else
        adjoint_step_and_rebuild<false>(f.lx, st, s);
      finish_backprop(k);
      inject_sources(*f.pb, k, b, ep, f.vdt2, true);  // pb: Q(k) -> R(k)
      std::swap(f.pa, f.pb);
    }
    const box_sweep s{f, *f.pb, *f.pa, *f.p1, grad, Green2, 0};
    if (g2)
      last_image<true>(f.lx, s);
    else
      last_image<false>(f.lx, s);
  }
  lapref = &f.laplac;
}

void wave_1step_backprop(fdtd_2d& f, Array2& A, Array2& B, const bund& b, const entire_param& ep, int k) {
  // The reverse leapfrog on the model and the ring of slot k-1, row by row (each thread
  // restores the rows it has stepped); then the sources of step k out of B, which the
  // first part read as Q(k).
  const int n = f.x4 - f.x3 + 1;
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), nth = omp_get_num_threads();
    int ja, jb;
    part::model_rows(f, t, nth, ja, jb);
    for (int j = ja; j < jb; ++j) {
      float* a = A.row(j) + (f.x3 - A.xlo());
      const float* bq = B.row(j) + (f.x3 - B.xlo());
      const float* v2 = f.vdt2.row(j) + (f.x3 - f.vdt2.xlo());
      const float* lap = f.laplac.row(j) + (f.x3 - f.laplac.xlo());
      kern::sweep(n, a, [&](auto tag, int i) {
        using V = typename decltype(tag)::value;
        const V q = kern::load<V>(bq + i);
        kern::put(tag, a + i,
                  kern::fmadd(kern::load<V>(v2 + i), kern::load<V>(lap + i), (q + q) - kern::load<V>(a + i)));
      });
      restore_row(f, A, j, k - 1);
    }
    if (t == 0) restore_row(f, A, f.zb1, k - 1);
    if (t == nth - 1) restore_row(f, A, f.zb6, k - 1);
  }
  inject_sources(B, k, b, ep, f.vdt2, true);
}

}  // namespace vornal::fdtd
