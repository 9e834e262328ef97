// One time step of the leapfrog scheme, the edge condition, the ring's save and the Laplacian
// of the box: each a single level of the engine's walk (time_blocks.hpp), or a copy sweep.
#include <omp.h>

#include "fdtd/copy_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/sweeps.hpp"
#include "fdtd/time_blocks.hpp"

namespace vornal::fdtd {

namespace {

time_blocks::plan one_level(const fdtd_2d& f, bool cpml, time_blocks::kind k) {
  return time_blocks::make_plan(time_blocks::grid_of(f, cpml), k, omp_get_max_threads(), 1);
}

// One level pn := the next from pn and pc, with the boundary b.
void one_step(const fdtd_2d& f, Array2& pn, const Array2& pc, const boundary& b) {
  const time_blocks::plan plan = one_level(f, b.pml != nullptr, time_blocks::kind::forward);
  // Step 0 of the walk: pn is level[0], pc level[1]. With nothing to do after the level, the
  // walk writes pn (and the boundary's state) alone: f and pc are only read.
  sweeps::forward(forward_blocks{const_cast<fdtd_2d&>(f), b, {&pn, const_cast<Array2*>(&pc)}, -1, 1, plan,
                                 then::nothing});
}

}  // namespace

void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, Array2& phi, const Array2& eta) {
  one_step(f, pn, pc, boundary{&phi, &eta, nullptr});
}

void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, mypml& pml) {
  one_step(f, pn, pc, boundary_of(pml));
}

void put_free_surface(Array2& p, int h, int xa, int xb, int za, int zb) {
#pragma omp parallel
  part::edge_thread(p, h, xa, xb, za, zb, omp_get_thread_num(), omp_get_num_threads());
}

void put_free_surface(const fdtd_2d& f, Array2& p) { put_free_surface(p, f.lx - 1, f.x1 - 1, f.x6 + 1, f.z1 - 1, f.z6 + 1); }

// The ring can include the zero lines just outside the grid, so the edge condition on p must be
// complete first.
void save_fdtd_boundary(fdtd_2d& f, const Array2& p, int k) {
#pragma omp parallel
  part::save_thread(f, p, k, omp_get_thread_num(), omp_get_num_threads());
}

void laplace_nx_nz(fdtd_2d& f, const Array2& pw) {
  const box_sweep s{f, pw, nullptr, nullptr, nullptr, nullptr, 0};
  sweeps::box(s, box_op::laplacian, false, one_level(f, false, time_blocks::kind::gradient));
}

}  // namespace vornal::fdtd
