// The bundle and the bare time step shared by the bundle benchmarks.
#include <cmath>
#include <utility>

#include "bench.hpp"

namespace vornal::bench {

// Receiver spacing is the integer quotient nx / 100, held at 1 or more: nx = 250 gives 2, so the
// last of the 100 receivers sits at column 1 + 99 * 2 = 199. The source wavelet peaks at 1 where t
// = 0.08 s.
bundle::bundle(const grid& g) {
  const dm_param& dm = g.dm;
  ep.dm = dm;
  sr_param& sr = ep.sr;
  const int ntr = 100;
  sr.s1 = dm.nx / 2, sr.ds = 1, sr.ns = 1, sr.zs = 10;
  sr.dg = dm.nx / ntr > 0 ? dm.nx / ntr : 1;
  sr.g1 = 1, sr.ng = ntr, sr.zg = 5;
  sr.s.allocate(1, dm.nt);
  for (int n = 1; n <= dm.nt; ++n) {
    const float a = 3.14159265f * 15.0f * ((n - 1) * dm.dt - 0.08f);
    sr.s(n) = (1.0f - 2.0f * a * a) * std::exp(-a * a);
  }
  // One shot forms one clan, so the clan's ranges must repeat the bundle's own.
  b.si1 = b.si2 = 1;
  b.ri1 = b.rj1 = 1;
  b.ri2 = b.rj2 = ntr;
  b.nc = 1;
  b.clan.allocate(1, 1);
  b.clan(1).si1 = b.clan(1).si2 = 1;
  b.clan(1).ri1 = b.clan(1).rj1 = 1;
  b.clan(1).ri2 = b.clan(1).rj2 = ntr;
  b.polarity.allocate(1, 1);
  b.polarity(1) = 1;
  b.delay.allocate(1, 1);
  b.delay(1) = 0;
  gather.allocate(1, dm.nt, 1, ntr);
  gather.fill(0.0f);
}

// The swap makes p1 the level just computed, so the free surface is applied to that one.
double bare_stencil_rate(grid& g, int steps, int reps) {
  fdtd::fdtd_2d& f = g.f;
  const double t = time_median(reps, [&] {
    Array2* p1 = &f.wvext1;
    Array2* p2 = &f.wvext2;
    for (int s = 0; s < steps; ++s) {
      fdtd::wave_prop_1step(f, *p2, *p1, g.pml.phi, g.pml.eta);
      std::swap(p1, p2);
      fdtd::put_free_surface(f, *p1);
    }
  });
  // Scaled to millions of cell updates a second: 1,000,000 cells, 100 steps and 0.5 s give 200.
  return static_cast<double>(g.cells()) * steps / t * 1e-6;
}

}  // namespace vornal::bench
