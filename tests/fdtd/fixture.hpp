// Small grids for the propagator's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "acquisition/records.hpp"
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

// Solver state and absorbing boundary for dm (the damping layer, or the C-PML for the peak
// frequency f0), with vdt2 from the model v (or a constant vmax).
struct solver {
  fdtd::fdtd_2d f;
  fdtd::mypml pml;
  dm_param dm;
  float mem = 0.0f;  // bytes of the boundary
  explicit solver(const dm_param& d, bool freesurf = false, bool cpml = false, float f0 = 25.0f) : dm(d) {
    if (cpml)
      fdtd::init_cpml(pml, dm.vmax, dm.dx, dm.dt, f0, dm.nx, dm.nz, dm.npml, dm.lx, freesurf, mem);
    else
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

// A single-source bundle on a small model: source at (xs, zs), ntr receivers on row zg from
// column g1 with step dg; time encoding with a Ricker wavelet, or with sinu frequency
// selection over two frequency lines.
struct shot_spec {
  int nx = 36, nz = 28, npml = 6, lx = 4, nt = 60;
  bool freesurf = false;
  bool cpml = false;    // the C-PML instead of the damping layer
  float vconst = 0.0f;  // > 0: a homogeneous model of this velocity instead of a random one
  bool sinu = false;
  int mute = 0;
  int xs = 15, zs = 10;
  int g1 = 4, dg = 2, ntr = 12, zg = 6;
  int polarity = 1, delay = 0;
};

struct shot {
  entire_param ep;
  bund b;
  std::unique_ptr<solver> s;
  explicit shot(const shot_spec& c, std::uint32_t model_seed = 3) {
    ep.dm = make_dm(c.nx, c.nz, c.npml, c.lx, c.nt, c.freesurf, 10.0f, 1.0e-3f, 3000.0f);
    ep.op.FREESURF = c.freesurf ? 1 : 0;
    ep.op.SINU = c.sinu ? 1 : 0;
    ep.op.MUTE = static_cast<std::int8_t>(c.mute);
    sr_param& sr = ep.sr;
    sr.s1 = c.xs, sr.ds = 1, sr.ns = 1, sr.zs = c.zs;
    sr.g1 = c.g1, sr.dg = c.dg, sr.ng = c.ntr, sr.zg = c.zg;
    sr.s.allocate(1, c.nt);
    const float f0 = 25.0f, t0 = 0.04f;
    for (int n = 1; n <= c.nt; ++n) {
      const float a = static_cast<float>(M_PI) * f0 * ((n - 1) * ep.dm.dt - t0);
      sr.s(n) = (1.0f - 2.0f * a * a) * std::exp(-a * a);
    }
    sr.nw = 2;
    sr.w1 = sr.dw = 2.0f * static_cast<float>(M_PI) / (c.nt * ep.dm.dt);
    sr.sw.allocate(1, 2);
    sr.phw.allocate(1, 2);
    sr.sw(1) = 1.0f, sr.sw(2) = 0.5f;
    sr.phw(1) = 0.3f, sr.phw(2) = -1.1f;

    b.si1 = b.si2 = 1;
    b.ri1 = b.rj1 = 1;
    b.ri2 = b.rj2 = c.ntr;
    b.nc = 1;
    b.clan.allocate(1, 1);
    b.clan(1).si1 = b.clan(1).si2 = 1;
    b.clan(1).ri1 = b.clan(1).rj1 = 1;
    b.clan(1).ri2 = b.clan(1).rj2 = c.ntr;
    b.polarity.allocate(1, 1);
    b.polarity(1) = c.polarity;
    b.delay.allocate(1, 1);
    b.delay(1) = c.delay;
    b.ci_von_nw.allocate(1, 2);
    b.ci_von_nw(1) = b.ci_von_nw(2) = 1;
    b.enc_rand.allocate(1, 1);

    ep.op.CPML = c.cpml ? 1 : 0;
    ep.sr.f0 = f0;
    s = std::make_unique<solver>(ep.dm, c.freesurf, c.cpml, f0);
    Array2 v(1, c.nx, 1, c.nz);
    if (c.vconst > 0.0f)
      v.fill(c.vconst);
    else
      fill_random(v, model_seed, 2000.0f, 3000.0f);
    s->set_model(v, c.freesurf);
  }
  fdtd::fdtd_2d& f() { return s->f; }
  fdtd::mypml& pml() { return s->pml; }
};

}  // namespace vornal::testing
