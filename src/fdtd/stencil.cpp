// One time step of the leapfrog scheme, the edge condition, and the Laplacian of the box.
#include <omp.h>

#include "fdtd/copy_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/sweeps.hpp"

namespace vornal::fdtd {

// Whole-grid entry points that hand a step, edge condition, ring save or Laplacian to the sweeps
// or per-thread parts; in a step, pn enters as the level before pc and leaves as the one after,
// and the caller swaps them.
void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, Array2& phi, const Array2& eta) {
  sweeps::step(step_args{f, pn, pc, phi, eta});
}

void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, mypml& pml) {
  // init_cpml releases eta and phi, so a C-PML run must not reach the damping step.
  if (!pml.cpml) {
    wave_prop_1step(f, pn, pc, pml.phi, pml.eta);
    return;
  }
  sweeps::cpml_step(cpml_args{f, pn, pc, pml});
}

void put_free_surface(Array2& p, int h, int xa, int xb, int za, int zb) {
#pragma omp parallel
  part::edge_thread(p, h, xa, xb, za, zb, omp_get_thread_num(), omp_get_num_threads());
}

void put_free_surface(const fdtd_2d& f, Array2& p) {
#pragma omp parallel
  part::edge_thread(f, p, omp_get_thread_num(), omp_get_num_threads());
}

// The ring can include the zero lines just outside the grid, so the edge condition on p must be
// complete first.
void save_fdtd_boundary(fdtd_2d& f, const Array2& p, int k) {
#pragma omp parallel
  part::save_thread(f, p, k, omp_get_thread_num(), omp_get_num_threads());
}

void laplace_nx_nz(fdtd_2d& f, const Array2& pw) { sweeps::laplace(f, pw); }

}  // namespace vornal::fdtd
