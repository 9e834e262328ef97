// The set-up and the bundle work that the program and the library share.
#include "api/problem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/fatal.hpp"
#include "fdtd/stencil_order.hpp"

namespace vornal::problem {

float init_boundary(fdtd::mypml& pml, const entire_param& ep) {
  const dm_param& dm = ep.dm;
  const bool freesurf = ep.op.FREESURF == 1;
  float bytes = 0.0f;
  if (ep.op.CPML == 1)
    fdtd::init_cpml(pml, dm.vmax, dm.dx, dm.dt, ep.sr.f0, dm.nx, dm.nz, dm.npml, dm.lx, freesurf, bytes);
  else
    fdtd::init_pml(pml, dm.vmax, dm.dx, dm.dt, dm.nx, dm.nz, dm.npml, freesurf, bytes);
  return bytes;
}

float check_velocity(const Array2& vel, const entire_param& ep, const std::string& what, int origin) {
  // One pass for the largest velocity and the count of the cells that hold no positive finite
  // number; a second, when there are any, finds the first of them to name it.
  float vtop = ep.dm.vmax;
  int bad = 0;
  const int z0 = vel.zlo(), z1 = vel.zhi(), n = vel.nx();
#pragma omp parallel for schedule(static) reduction(max : vtop) reduction(+ : bad)
  for (int z = z0; z <= z1; ++z) {
    const float* r = vel.row(z);
    for (int i = 0; i < n; ++i) {
      const float v = r[i];
      bad += v > 0.0f && v <= std::numeric_limits<float>::max() ? 0 : 1;
      vtop = v > vtop ? v : vtop;
    }
  }
  const int dx0 = origin - vel.xlo(), dz0 = origin - vel.zlo();
  for (int z = z0; bad > 0 && z <= z1; ++z)
    for (int x = vel.xlo(); x <= vel.xhi(); ++x) {
      const float v = vel(x, z);
      if (!(v > 0.0f) || !std::isfinite(v))
        fatal(what + " holds the velocity " + std::to_string(v) + " at x = " + std::to_string(x + dx0) +
              ", z = " + std::to_string(z + dz0) + "; velocities must be positive");
    }
  // The leapfrog scheme is stable while (v dt/dx)^2 times the largest eigenvalue of the
  // discrete Laplacian (times dx^2) stays below 4: v dt/dx <= 0.6124 (fourth order) or 0.5546
  // (eighth order) in two dimensions, derived from the stencil's coefficients.
  const double limit = fdtd::courant_limit(ep.dm.lx);
  const double courant = static_cast<double>(vtop) * ep.dm.dt / ep.dm.dx;
  if (courant > limit) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "unstable time step: v*dt/dx = %.4f for the largest velocity %.1f (dt = %g, dx = %g) exceeds %.4f; "
                  "reduce dt",
                  courant, vtop, ep.dm.dt, ep.dm.dx, limit);
    fatal(buf);
  }
  return vtop;
}

void set_velocity(fdtd::fdtd_2d& fd, const Array2& vel, const entire_param& ep) {
  const dm_param& dm = ep.dm;
  fdtd::update_vdt2(fd, vel, dm.dt, dm.npml, dm.nx, dm.nz, ep.op.FREESURF);
}

int steps_of(const entire_param& ep) { return ep.op.MUTE == 2 ? 2 * ep.dm.nt : ep.dm.nt; }

void propagate(fdtd::fdtd_2d& fd, fdtd::mypml& pml, csg& g, const bund& b, const entire_param& ep) {
  fdtd::forward_a_bundle(fd, pml, g.c, steps_of(ep), b, ep);
}

double bundle_misfit(fdtd::fdtd_2d& fd, fdtd::mypml& pml, objective::workspace& ws, csg& g, const bund& b,
                     const entire_param& ep, Array2* grad, Array2* green2) {
  propagate(fd, pml, g, b, ep);
  const double m = objective::bundle_misfit(ws, g, b, ep);
  if (grad) backpropagate(fd, pml, *grad, g.e, b, ep, green2);
  return m;
}

void backpropagate(fdtd::fdtd_2d& fd, fdtd::mypml& pml, Array2& grad, const Array2& res, const bund& b,
                   const entire_param& ep, Array2* green2) {
  Array2* lapref = nullptr;
  fdtd::gradient_a_bundle(fd, pml, grad, lapref, steps_of(ep), res, b, ep, green2);
}

void scale_gradient(Array2& grad, const Array2& sum, const Array2& vel) {
  const int z0 = sum.zlo(), z1 = sum.zhi(), x0 = sum.xlo(), x1 = sum.xhi();
#pragma omp parallel for schedule(static)
  for (int z = z0; z <= z1; ++z)
    for (int x = x0; x <= x1; ++x) grad(x, z) = 2.0f * sum(x, z) * vel(x, z);
}

}  // namespace vornal::problem
