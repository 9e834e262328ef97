// The absorbing boundaries against a boundary-free run: the same code on a model padded so
// widely that nothing comes back from its edges within the time window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/float_mode.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"

namespace vornal::testing {
namespace {

// As the program does: denormals flushed, on every thread (the waves fading in the layer and
// the fronts spreading into a field at rest would make them, at a hundred times the cost).
void flush_denormals() { float_mode::flush_denormals(); }

// The gather of one homogeneous shot (3000 m/s, 10 m cells, 1 ms, Ricker 25 Hz), and the same
// with the model padded by `pad` cells on every side (the source and receivers moved along).
Array2 gather_of(shot_spec c, int pad) {
  flush_denormals();
  c.vconst = 3000.0f;
  c.nx += 2 * pad;
  c.nz += 2 * pad;
  c.xs += pad, c.zs += pad, c.g1 += pad, c.zg += pad;
  shot sh(c);
  Array2 g(1, c.nt, 1, c.ntr);
  fdtd::forward_a_bundle(sh.f(), sh.pml(), g, c.nt, sh.b, sh.ep);
  return g;
}

// Energy of a - b and of b.
void energies(const Array2& a, const Array2& b, double& diff, double& ref) {
  diff = ref = 0.0;
  for (int k = b.zlo(); k <= b.zhi(); ++k)
    for (int t = b.xlo(); t <= b.xhi(); ++t) {
      const double d = static_cast<double>(a(t, k)) - b(t, k);
      diff += d * d;
      ref += static_cast<double>(b(t, k)) * b(t, k);
    }
}

// In 400 steps a wave runs 120 cells: from the source 90 cells inside the padded model's
// edge, nothing returns to the receivers in the window.
constexpr int kPad = 60;

// Source in the middle of a 61 x 61 model, 30 cells from every edge, receivers on its row
// 10..40 cells from the sides, 400 steps: every side's reflection reaches the receivers.
shot_spec centre_shot(int npml, bool cpml) {
  shot_spec c;
  c.nx = c.nz = 61;
  c.npml = npml;
  c.cpml = cpml;
  c.nt = 400;
  c.xs = c.zs = 31;
  c.g1 = 11, c.dg = 2, c.ntr = 21, c.zg = 31;
  return c;
}

// Source and receivers in row 2 under the absorbing top, the receivers up to 80 cells away
// along it: waves that run along the boundary, the hardest case for a layer.
shot_spec grazing_shot(int npml, bool cpml) {
  shot_spec c;
  c.nx = 101, c.nz = 40;
  c.npml = npml;
  c.cpml = cpml;
  c.nt = 360;
  c.xs = 11, c.zs = 2;
  c.g1 = 11, c.dg = 4, c.ntr = 21, c.zg = 2;
  return c;
}

double db(double r) { return 10.0 * std::log10(r); }

// Catches a C-PML that does not absorb as designed (wrong coefficients, a missing memory
// term, a strip or corner left out, a wrong sign of the stretch): the energy sent back is
// measured against the direct wave. Limits: the targets of the C-PML, -65 dB with 25 cells
// and -60 dB with 10. The damping layer's figures are printed for comparison.
TEST(Physics, BoundaryReflectionEnergy) {
  const Array2 ref = gather_of(centre_shot(25, true), kPad);
  struct {
    int npml;
    bool cpml;
    double limit_db;  // 0: printed only
  } cases[] = {{25, true, -65.0}, {10, true, -60.0}, {25, false, 0.0}, {10, false, 0.0}};
  for (const auto& tc : cases) {
    double diff, direct;
    energies(gather_of(centre_shot(tc.npml, tc.cpml), 0), ref, diff, direct);
    ASSERT_GT(direct, 0.0);
    const double r = db(diff / direct);
    std::printf("boundary reflection: %s npml=%d energy=%.1f dB\n", tc.cpml ? "CPML=1" : "CPML=0", tc.npml, r);
    if (tc.limit_db != 0.0) {
      EXPECT_LT(r, tc.limit_db) << "npml " << tc.npml;
    }
  }
}

// Catches a C-PML that reflects the waves running along it (the frequency shift alpha
// missing or misplaced, the top strip's memory variables wrong): relative L2 of the row-2
// gather against the boundary-free run, at most 1e-3 with 25 cells.
TEST(Physics, GrazingIncidenceUnderAnAbsorbingTop) {
  const Array2 ref = gather_of(grazing_shot(25, true), kPad);
  for (bool cpml : {true, false}) {
    double diff, direct;
    energies(gather_of(grazing_shot(25, cpml), 0), ref, diff, direct);
    const double rel = std::sqrt(diff / direct);
    std::printf("grazing incidence, row 2: %s npml=25 relative L2=%.2e\n", cpml ? "CPML=1" : "CPML=0", rel);
    if (cpml) {
      EXPECT_LT(rel, 1e-3);
    }
  }
}

// Catches a late-time instability of the C-PML (memory variables that grow once the wave has
// gone, as badly balanced profiles do): after 4000 steps on a small grid, with the free
// surface and without, with either order, the field must have decayed far below its peak.
TEST(Physics, CpmlStaysStableOverLongRuns) {
  flush_denormals();
  for (int lx : {2, 4})
    for (bool fs : {false, true}) {
      shot_spec c;
      c.lx = lx;
      c.freesurf = fs;
      c.cpml = true;
      c.nt = 4000;
      c.zs = fs ? 3 : 10;
      shot sh(c);
      Array2 g(1, c.nt, 1, c.ntr);
      fdtd::forward_a_bundle(sh.f(), sh.pml(), g, c.nt, sh.b, sh.ep);
      float peak = 0.0f, late = 0.0f;
      for (int k = 1; k <= c.ntr; ++k)
        for (int t = 1; t <= c.nt; ++t) {
          float& m = t > c.nt - 500 ? late : peak;  // the last 500 samples, and those before
          m = std::max(m, std::fabs(g(t, k)));
        }
      EXPECT_GT(peak, 0.0f);
      EXPECT_LT(late, 1e-4f * peak) << "lx " << lx << " fs " << fs;
    }
}

}  // namespace
}  // namespace vornal::testing
