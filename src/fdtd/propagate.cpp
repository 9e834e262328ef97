// Forward propagation of a bundle with the ring saves, and the adjoint propagation that
// rebuilds the source wavefield backwards from the ring and images it into the gradient. Each
// runs one time step after the other (the single-step path, the reference) or several time
// steps per pass over memory (the time-blocked path of time_blocks.hpp, with the same bits).
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "acquisition/records.hpp"
#include "core/fatal.hpp"
#include "fdtd/copy_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/sweeps.hpp"
#include "fdtd/time_blocks.hpp"
#include "source/source_multi.hpp"

namespace vornal::fdtd {

namespace {

// Box cells of the full-grid wavefield p copied into the box wavefield w.
void copy_box(const fdtd_2d& f, const Array2& p, Array2& w) {
  const int n = f.xb6 - f.xb1 + 1;
#pragma omp parallel for schedule(static)
  for (int j = f.zb1; j <= f.zb6; ++j) std::copy_n(p.row(j) + (f.xb1 - p.xlo()), n, w.row(j) + (f.xb1 - w.xlo()));
}

// Whether a propagation of this grid runs on the time-blocked path.
bool blocked(const fdtd_2d& f, const mypml& pml) {
  return time_blocks::in_use().steps != 0 && time_blocks::fits(time_blocks::grid_of(f, pml));
}

time_blocks::plan plan_for(const fdtd_2d& f, const mypml& pml, time_blocks::kind k, int levels) {
  return time_blocks::make_plan(time_blocks::grid_of(f, pml), k, omp_get_max_threads(), levels);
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

  // Step it's own work on p1, which holds step it before its sources: the sources, the
  // recording, the edge condition and the ring.
  const auto finish_step = [&](int it) {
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
  };

  if (!blocked(f, pml)) {
    for (int it = 1;; ++it) {
      finish_step(it);
      if (it >= N) break;
      wave_prop_1step(f, *f.p2, *f.p1, pml);
      std::swap(f.p1, f.p2);
    }
    return;
  }
  // Time-blocked: step 1 is the sources alone; steps 2..N in blocks. Step it is left in
  // level[it % 2], as the exchanges of the single step leave it.
  finish_step(1);
  if (N >= 2) {
    const time_blocks::plan plan = plan_for(f, pml, time_blocks::kind::forward, N - 1);
    sweeps::forward(forward_blocks{f, pml, {f.p2, f.p1}, 1, N - 1, plan, &b, &ep, &gather});
    if (N % 2 == 0) std::swap(f.p1, f.p2);
  }
}

void advance(fdtd_2d& f, mypml& pml, int n) {
  if (n < 1) return;
  if (!blocked(f, pml)) {
    for (int s = 0; s < n; ++s) {
      wave_prop_1step(f, *f.p2, *f.p1, pml);
      std::swap(f.p1, f.p2);
      put_free_surface(f, *f.p1);
    }
    return;
  }
  const time_blocks::plan plan = plan_for(f, pml, time_blocks::kind::forward, n);
  sweeps::forward(forward_blocks{f, pml, {f.p2, f.p1}, 1, n, plan, nullptr, nullptr, nullptr});
  if (n % 2 == 1) std::swap(f.p1, f.p2);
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

  // Time-blocked: the adjoint alone and the passes below, level after level, in blocks; the
  // references end where the exchanges of the single step leave them.
  if (nt >= 2 && blocked(f, pml)) {
    const int alone = ep.op.MUTE == 2 && N > nt ? N - nt : 0;
    const time_blocks::plan plan = plan_for(f, pml, time_blocks::kind::gradient, alone + nt - 1);
    sweeps::gradient(gradient_blocks{f, pml, {f.p1, f.p2}, {f.pa, f.pb}, grad, Green2, g2, res, b, ep, N, alone, plan});
    if ((alone + nt) % 2 == 1) std::swap(f.p1, f.p2);  // alone + nt-2 adjoint steps
    if (nt % 2 == 1) std::swap(f.pa, f.pb);            // nt-2 passes
    lapref = &f.laplac;
    return;
  }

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
      sweeps::adjoint_step_and_rebuild(*f.p2, *f.p1, pml, s, g2);
      finish_backprop(k);
      inject_sources(*f.pb, k, b, ep, f.vdt2, true);  // pb: Q(k) -> R(k)
      std::swap(f.pa, f.pb);
    }
    const box_sweep s{f, *f.pb, *f.pa, f.p1, &grad, Green2, 0};
    sweeps::box_image_last(s, g2);
  }
  lapref = &f.laplac;
}

void wave_1step_backprop(fdtd_2d& f, Array2& A, Array2& B, const bund& b, const entire_param& ep, int k) {
  // The box sweep of the adjoint loop without the imaging: the reverse leapfrog on the model
  // with L(Q(k)) taken from B by the same sweep (so f.laplac, which holds it too, is not
  // read), and the ring of slot k-1; then the sources of step k out of B.
  const box_sweep s{f, B, A, nullptr, nullptr, nullptr, k - 1};
  sweeps::box_rebuild(s);
  inject_sources(B, k, b, ep, f.vdt2, true);
}

}  // namespace vornal::fdtd
