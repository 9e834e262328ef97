// Small grids for the propagator's tests.
#pragma once

#include <cstdint>
#include <random>

#include "config/params.hpp"
#include "core/array.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"

namespace vornal::testing {

// Grid parameters with the breakpoints of the derived set-up.
inline dm_param make_dm(int nx, int nz, int npml, int lx, int nt, bool freesurf = false, float dx = 10.0f,
                        float dt = 1.0e-3f, float vmax = 3000.0f) {
  dm_param dm;
  dm.lx = lx;
  dm.npml = npml;
  dm.nx = nx;
  dm.nz = nz;
  dm.nt = nt;
  dm.x1 = 1 - npml, dm.x2 = 0, dm.x3 = 1, dm.x4 = nx, dm.x5 = nx + 1, dm.x6 = nx + npml;
  dm.z1 = freesurf ? 1 : 1 - npml, dm.z2 = 0, dm.z3 = 1, dm.z4 = nz, dm.z5 = nz + 1, dm.z6 = nz + npml;
  dm.dx = dx;
  dm.dt = dt;
  dm.vmax = vmax;
  dm.vmin = vmax;
  return dm;
}

// Solver state and absorbing layer for dm, with vdt2 from the model v (or a constant vmax).
struct solver {
  fdtd::fdtd_2d f;
  fdtd::mypml pml;
  dm_param dm;
  explicit solver(const dm_param& d, bool freesurf = false) : dm(d) {
    float mem = 0.0f;
    fdtd::init_pml(pml, dm.vmax, dm.dx, dm.dt, dm.nx, dm.nz, dm.npml, freesurf, mem);
    fdtd::init_fdtd(f, dm);
    Array2 v(1, dm.nx, 1, dm.nz);
    v.fill(dm.vmax);
    set_model(v, freesurf);
  }
  void set_model(const Array2& v, bool freesurf) {
    fdtd::update_vdt2(f, v, dm.dt, dm.npml, dm.nx, dm.nz, static_cast<std::int8_t>(freesurf ? 1 : 0));
  }
};

inline void fill_random(Array2& a, std::uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) a(x, z) = u(g);
}

}  // namespace vornal::testing
