// One time step of the leapfrog scheme, the edge condition, and the Laplacian of the box.
#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "fdtd/cpml_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/kernels.hpp"
#include "fdtd/stencil_order.hpp"
#include "fdtd/step_part.hpp"

namespace vornal::fdtd {

namespace {

using part::share;
using part::step_args;

template <int K>
void step(const step_args& s) {
  const kern::coefs c(s.f.coef);
#pragma omp parallel
  part::step_thread<K>(s, c, omp_get_thread_num(), omp_get_num_threads(), [](int, int) {});
}

template <int K>
void cpml_step(const part::cpml_args& s) {
  const kern::coefs c(s.f.coef);
  const part::cpml_coefs k(s.f);
#pragma omp parallel
  part::cpml_step_thread<K>(s, c, k, omp_get_thread_num(), omp_get_num_threads(), [](int, int) {});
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
  with_reach(f.lx, [&](auto K) { step<K()>(s); });
}

void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, mypml& pml) {
  if (!pml.cpml) {
    wave_prop_1step(f, pn, pc, pml.phi, pml.eta);
    return;
  }
  const part::cpml_args s{f, pn, pc, pml};
  with_reach(f.lx, [&](auto K) { cpml_step<K()>(s); });
}

void put_free_surface(Array2& p, int h, int xa, int xb, int za, int zb) {
#pragma omp parallel
  part::edge_thread(p, h, xa, xb, za, zb, omp_get_thread_num(), omp_get_num_threads());
}

void put_free_surface(const fdtd_2d& f, Array2& p) {
#pragma omp parallel
  part::edge_thread(f, p, omp_get_thread_num(), omp_get_num_threads());
}

void save_fdtd_boundary(fdtd_2d& f, const Array2& p, int k) {
#pragma omp parallel
  part::save_thread(f, p, k, omp_get_thread_num(), omp_get_num_threads());
}

void laplace_nx_nz(fdtd_2d& f, const Array2& pw) {
  with_reach(f.lx, [&](auto K) { laplace<K()>(f, pw); });
}

}  // namespace vornal::fdtd
