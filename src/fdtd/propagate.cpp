// Forward propagation of a bundle with the ring saves, and the adjoint propagation that
// rebuilds the source wavefield backwards from the ring and images it into the gradient, each
// one walk of the engine (time_blocks.hpp) over all of its time steps.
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

time_blocks::plan plan_for(const fdtd_2d& f, bool cpml, time_blocks::kind k, int levels) {
  return time_blocks::make_plan(time_blocks::grid_of(f, cpml), k, omp_get_max_threads(), levels);
}

}  // namespace

void forward_a_bundle(fdtd_2d& f, mypml& pml, Array2& gather, int N, const bund& b, const entire_param& ep) {
  f.wvext1.fill(0.0f);
  f.wvext2.fill(0.0f);
  clear_pml(pml);
  f.p2 = &f.wvext1;
  f.p1 = &f.wvext2;
  // Steps 1..N (step 1 at least), each a level followed by the step's own work (sources,
  // recording, edge condition, ring); step 1 is that work alone, on the zero level. Step it
  // is left in level[it % 2], so p1 ends on Q(N) and p2 on Q(N-1).
  const int steps = std::max(N, 1);
  const time_blocks::plan plan = plan_for(f, pml.cpml, time_blocks::kind::forward, steps);
  sweeps::forward(forward_blocks{f, boundary_of(pml), {f.p2, f.p1}, 0, steps, plan, then::bundle, &b, &ep, &gather});
  if (steps % 2 == 0) std::swap(f.p1, f.p2);
}

void advance(fdtd_2d& f, mypml& pml, int n) {
  if (n < 1) return;
  const time_blocks::plan plan = plan_for(f, pml.cpml, time_blocks::kind::forward, n);
  sweeps::forward(forward_blocks{f, boundary_of(pml), {f.p2, f.p1}, 1, n, plan, then::edge});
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

  // At the top of pass k: pb = Q(k), pa = R(k+1), p1 = lambda(k+1). A pass images
  // L(Q(k)) * lambda(k+1), steps the adjoint to lambda(k) and rebuilds Q(k-1) into pa; the
  // passes and the adjoint steps before them (MUTE 2) are levels of one walk. The references
  // end where one exchange per step leaves them.
  const int alone = ep.op.MUTE == 2 && N > nt ? N - nt : 0;
  const int levels = alone + std::max(nt - 1, 0);
  const time_blocks::plan plan = plan_for(f, pml.cpml, time_blocks::kind::gradient, levels);
  sweeps::gradient(
      gradient_blocks{f, boundary_of(pml), {f.p1, f.p2}, {f.pa, f.pb}, grad, Green2, g2, res, b, ep, N, alone, plan});
  if ((alone + std::max(nt - 2, 0)) % 2 == 1) std::swap(f.p1, f.p2);  // one exchange per adjoint step
  if (nt >= 2 && nt % 2 == 1) std::swap(f.pa, f.pb);                  // nt-2 passes
  lapref = &f.laplac;
}

void wave_1step_backprop(fdtd_2d& f, Array2& A, Array2& B, const bund& b, const entire_param& ep, int k) {
  // The box sweep of the adjoint loop without the imaging: the reverse leapfrog on the model
  // with L(Q(k)) taken from B by the same sweep (so f.laplac, which holds it too, is not
  // read), and the ring of slot k-1; then the sources of step k out of B.
  const box_sweep s{f, B, &A, nullptr, nullptr, nullptr, k - 1};
  sweeps::box(s, box_op::rebuild, false, plan_for(f, false, time_blocks::kind::gradient, 1));
  inject_sources(B, k, b, ep, f.vdt2, true);
}

}  // namespace vornal::fdtd
