// The kernels' vector targets: the choice of one by its word, the stops, and the same bits
// from every target the CPU can run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/simd.hpp"
#include "fdtd/simd_targets.hpp"
#include "hwy/targets.h"
#include "source/source_multi.hpp"

namespace vornal::testing {
namespace {

namespace simd = fdtd::simd;

// Leaves the kernels on the widest target, as every other test expects.
struct widest_after {
  ~widest_after() {
    hwy::SetSupportedTargetsForTest(0);
    simd::choose("");
  }
};

int lanes_of(const std::string& word) {
  return word == "avx512" ? 16 : word == "avx2" ? 8 : word == "neon" ? 4 : word == "scalar" ? 1 : 0;
}

TEST(SimdTargets, WordsChoiceAndStops) {
  const widest_after restore;
  const std::vector<std::string> have = simd::available();
  ASSERT_FALSE(have.empty());
  EXPECT_EQ(have.back(), "scalar");  // the portable fallback runs everywhere
  ASSERT_EQ(simd::choose(""), "");
  EXPECT_EQ(simd::in_use(), have.front());
  for (const std::string& w : have) {
    ASSERT_EQ(simd::choose(w), "") << w;
    EXPECT_EQ(simd::in_use(), w);
    EXPECT_EQ(simd::lanes(), lanes_of(w)) << w;
  }
  std::string list;
  for (const std::string& w : have) list += (list.empty() ? "" : ", ") + w;
  EXPECT_EQ(simd::choose("avx1024"), "VORNAL_SIMD=avx1024 names no vector target of this build; this CPU has " + list);
  EXPECT_EQ(simd::in_use(), have.back()) << "a refused word leaves the choice as it was";
#if HWY_ARCH_X86
  // A CPU without AVX-512: forcing it stops with what the CPU has; without the word, AVX2.
  hwy::SetSupportedTargetsForTest(HWY_AVX2 | HWY_SCALAR);
  EXPECT_EQ(simd::available(), (std::vector<std::string>{"avx2", "scalar"}));
  EXPECT_EQ(simd::choose("avx512"), "VORNAL_SIMD=avx512: this CPU has no avx512; it has avx2, scalar");
  ASSERT_EQ(simd::choose(""), "");
  EXPECT_EQ(simd::in_use(), "avx2");
#endif
}

bool same_bytes(const Array2& a, const Array2& b) {
  if (!a.same_shape(b)) return false;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    if (std::memcmp(a.row(z), b.row(z), sizeof(float) * a.nx()) != 0) return false;
  return true;
}

TEST(SimdTargets, EveryTargetGivesTheSameBits) {
  // Catches a cell formula that differs between the widths (an operation fused on one target
  // and not on another, another order of summation, an approximate division) and cells lost
  // or doubled where a segment's vectors end. The grids put segments of every kind under
  // every width: rows of 131 model cells (aligned blocks after a masked head, a masked
  // tail), side strips of 10 cells (half vectors at 16 lanes, a masked tail at 8), of 9 and of
  // 5 (single lanes), rows of 37 and 45. Bitwise: every target must do the same operations.
  const widest_after restore;
  struct grid_case {
    const char* name;
    int nx, nz, npml, lx;
    bool fs, cpml, sinu;
  } cases[] = {
      {"damping layer, wide rows, 10-cell strips", 131, 17, 10, 4, false, false, false},
      {"C-PML under a free surface, 5-cell strips", 37, 23, 5, 4, true, true, false},
      {"fourth order, C-PML, 9-cell strips", 45, 19, 9, 2, false, true, false},
      {"frequency selection, damping layer, free surface", 37, 23, 6, 4, true, false, true},
  };
  for (const grid_case& gc : cases) {
    std::vector<std::pair<std::string, std::vector<Array2>>> runs;
    for (const std::string& w : simd::available()) {
      ASSERT_EQ(simd::choose(w), "");
      shot_spec c;
      c.nx = gc.nx, c.nz = gc.nz, c.npml = gc.npml, c.lx = gc.lx, c.nt = 50;
      c.freesurf = gc.fs, c.cpml = gc.cpml, c.sinu = gc.sinu;
      c.mute = gc.sinu ? 2 : 0;
      c.zs = gc.fs ? 3 : 8;
      shot sh(c);
      sh.ep.op.PRECND = 2;
      fdtd::fdtd_2d& f = sh.f();
      const int N = c.mute == 2 ? 2 * c.nt : c.nt;
      Array2 res(1, gc.sinu ? 2 * sh.ep.sr.nw : c.nt, 1, c.ntr);
      fill_random(res, 5);
      Array2 gather(1, c.nt, 1, c.ntr);
      gather.fill(0.0f);
      Array2 grad(f.x3, f.x4, f.z3, f.z4), green2(f.x3, f.x4, f.z3, f.z4), level(f.xb1, f.xb6, f.zb1, f.zb6);
      fdtd::init_gradient(grad, sh.ep, &green2);
      fdtd::forward_a_bundle(f, sh.pml(), gather, N, sh.b, sh.ep);
      Array2* lapref = nullptr;
      fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, N, res, sh.b, sh.ep, &green2);
      // The reverse step alone (the rebuild of wave_1step_backprop) from the last levels.
      fdtd::wave_1step_backprop(f, *f.pa, *f.pb, sh.b, sh.ep, 3);
      level.copy_from(*f.pa);
      std::vector<Array2> out;
      for (const Array2* a : {&gather, &grad, &green2, &f.laplac, &level}) {
        out.emplace_back(a->xlo(), a->xhi(), a->zlo(), a->zhi());
        out.back().copy_from(*a);
      }
      runs.emplace_back(w, std::move(out));
    }
    const char* names[] = {"gather", "grad", "Green2", "laplac", "rebuilt level"};
    for (std::size_t r = 1; r < runs.size(); ++r)
      for (std::size_t k = 0; k < runs[0].second.size(); ++k)
        EXPECT_TRUE(same_bytes(runs[0].second[k], runs[r].second[k]))
            << gc.name << ": " << names[k] << " of " << runs[r].first << " differs from " << runs[0].first;
  }
}

}  // namespace
}  // namespace vornal::testing
