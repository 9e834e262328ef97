// Solver state, vdt2 and the absorbing layer's profile.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/fatal.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"
#include "fdtd/mypml.hpp"

namespace vornal::testing {
namespace {

// Skewed storage (the time levels, vdt2 and phi) keeps the alignment and indexing, and an
// exchange carries the skewed storage with it.
TEST(Array2, SkewedStorageKeepsAlignmentAndSwaps) {
  Array2 a(-3, 20, -2, 5, layout::padded);
  Array2 b(-3, 20, -2, 5, layout::padded, 512);
  for (const Array2* p : {&a, &b})
    for (int z = p->zlo(); z <= p->zhi(); ++z)
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p->row(z)) % 64, 0u) << "row " << z;
  a.fill(1.0f);
  b.fill(2.0f);
  b(20, 5) = 7.0f;
  const float* pb = b.data();
  swap(a, b);
  EXPECT_EQ(a.data(), pb);
  EXPECT_EQ(a(20, 5), 7.0f);
  EXPECT_EQ(a(-3, -2), 2.0f);
  EXPECT_EQ(b(20, 5), 1.0f);
  Array2 c(std::move(a));
  EXPECT_EQ(c.data(), pb);
  c.release();
  EXPECT_EQ(c.data(), nullptr);
}

TEST(InitFdtd, CoefficientsOfBothOrders) {
  struct {
    int lx;
    float c[5];
  } cases[] = {
      {2, {-5.0f, 4.0f / 3.0f, -1.0f / 12.0f, 0.0f, 0.0f}},
      {4, {-5.6944447f, 1.6f, -0.2f, 0.025396826f, -0.0017857143f}},
      {6, {-5.6944447f, 1.6f, -0.2f, 0.025396826f, -0.0017857143f}},
  };
  for (const auto& tc : cases) {
    fdtd::fdtd_2d f;
    fdtd::init_fdtd(f, make_dm(12, 12, 3, tc.lx, 5, false, 10.0f));
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(f.coef[k], tc.c[k] / 100.0f) << "lx " << tc.lx << " c" << k;
    EXPECT_FLOAT_EQ(f.dx_2, 0.01f);
    EXPECT_FLOAT_EQ(f.hdx_2, 0.0025f);
  }
  fdtd::fdtd_2d f;
  fdtd::init_fdtd(f, make_dm(12, 12, 3, 4, 5, false, 10.0f));
  EXPECT_FLOAT_EQ(f.coef[0], -0.056944447f);
}

TEST(InitFdtd, BoundsAndByteCount) {
  fdtd::fdtd_2d f;
  const float bytes = fdtd::init_fdtd(f, make_dm(100, 100, 20, 4, 1000));
  EXPECT_EQ(bytes, 6636320.0f);
  EXPECT_EQ(f.wvext1.nx(), 148);
  EXPECT_EQ(f.wvext1.nz(), 148);
  EXPECT_EQ(f.wvext1.xlo(), -23);
  EXPECT_EQ(f.vdt2.size(), 140u * 140u);
  EXPECT_EQ(f.wvfld1.xlo(), 0);
  EXPECT_EQ(f.wvfld1.xhi(), 101);
  EXPECT_EQ(f.wvfld1.size(), 102u * 102u);
  EXPECT_EQ(f.laplac.size(), 100u * 100u);
  EXPECT_TRUE(f.laplac.contiguous());  // used whole as a message buffer
  EXPECT_EQ(f.bnd.top.nx(), 102);
  EXPECT_EQ(f.bnd.top.nz(), 4);
  EXPECT_EQ(f.bnd.top.nk(), 998);
  EXPECT_EQ(f.bnd.left.nx(), 4);
  EXPECT_EQ(f.bnd.left.nz(), 94);
  EXPECT_EQ(f.bnd.right.xlo(), 98);
  EXPECT_EQ(f.bnd.bottom.zlo(), 98);
  EXPECT_EQ((std::array<int, 6>{f.xb1, f.xb2, f.xb3, f.xb4, f.xb5, f.xb6}), (std::array<int, 6>{0, 3, 4, 97, 98, 101}));
  EXPECT_EQ(f.p1, &f.wvext2);
  EXPECT_EQ(f.p2, &f.wvext1);
  fdtd::kill_fdtd(f);
  EXPECT_FALSE(f.wvext1.allocated());
  EXPECT_FALSE(f.bnd.top.allocated());
}

// The dry run reports fdtd_bytes instead of allocating: it must be the figure init_fdtd gives
// for the same grid (orders, free surface, a ring without slots, a model thinner than the box).
TEST(InitFdtd, BytesWithoutAllocatingMatchTheAllocation) {
  const dm_param cases[] = {make_dm(100, 100, 20, 4, 1000), make_dm(37, 23, 7, 2, 50, true),
                            make_dm(10, 8, 2, 2, 2), make_dm(30, 5, 4, 4, 20), make_dm(12, 40, 3, 6, 9, true)};
  for (const dm_param& dm : cases) {
    fdtd::fdtd_2d f;
    const float bytes = fdtd::init_fdtd(f, dm);
    EXPECT_EQ(static_cast<float>(fdtd::fdtd_bytes(dm)), bytes) << dm.nx << " x " << dm.nz << ", lx " << dm.lx;
  }
}

TEST(InitFdtd, RingHasNoSlotsBelowThreeSteps) {
  for (int nt : {1, 2}) {
    fdtd::fdtd_2d f;
    fdtd::init_fdtd(f, make_dm(10, 8, 2, 2, nt));
    EXPECT_TRUE(f.bnd.top.allocated());
    EXPECT_EQ(f.bnd.top.nk(), 0);
    EXPECT_EQ(f.bnd.left.nk(), 0);
    EXPECT_EQ(f.bnd.bottom.size(), 0u);
    EXPECT_EQ(f.bnd.right.size(), 0u);
  }
  fdtd::fdtd_2d f;
  fdtd::init_fdtd(f, make_dm(10, 8, 2, 2, 3));
  EXPECT_EQ(f.bnd.top.nk(), 1);
}

TEST(InitFdtd, RejectsHalfWidthThree) {
  // A halo of 3 cells under the eighth-order stencil would read outside the arrays.
  fdtd::fdtd_2d f;
  EXPECT_THROW(fdtd::init_fdtd(f, make_dm(10, 10, 3, 3, 10)), Fatal);
}

TEST(UpdateVdt2, ExtendsModelEdgesIntoTheLayer) {
  const float dt = 0.5f;
  fdtd::fdtd_2d f;
  fdtd::init_fdtd(f, make_dm(3, 2, 2, 2, 4, false, 10.0f, dt));
  Array2 v(1, 3, 1, 2);
  const float vx[3] = {1000.0f, 2000.0f, 3000.0f};
  for (int z = 1; z <= 2; ++z)
    for (int x = 1; x <= 3; ++x) v(x, z) = vx[x - 1] + 10.0f * z;
  fdtd::update_vdt2(f, v, dt, 2, 3, 2, 0);
  ASSERT_EQ(f.vdt2.xlo(), -1);
  ASSERT_EQ(f.vdt2.zlo(), -1);
  for (int z = -1; z <= 4; ++z) {
    const int zm = z < 1 ? 1 : (z > 2 ? 2 : z);
    const int col[7] = {1, 1, 1, 2, 3, 3, 3};  // model column feeding x = -1..5
    for (int x = -1; x <= 5; ++x) {
      const float vdt = v(col[x + 1], zm) * dt;
      EXPECT_EQ(f.vdt2(x, z), vdt * vdt) << x << "," << z;
    }
  }
}

TEST(UpdateVdt2, FreeSurfaceHasNoRowsAbove) {
  const float dt = 1.0e-3f;
  fdtd::fdtd_2d f;
  fdtd::init_fdtd(f, make_dm(4, 3, 2, 4, 4, true, 10.0f, dt));
  EXPECT_EQ(f.z1, 1);
  EXPECT_EQ(f.vdt2.zlo(), 1);
  Array2 v(1, 4, 1, 3);
  fill_random(v, 7, 1500.0f, 4000.0f);
  fdtd::update_vdt2(f, v, dt, 2, 4, 3, 1);
  for (int x = 1; x <= 4; ++x) {
    const float vdt = v(x, 1) * dt;
    EXPECT_EQ(f.vdt2(x, 1), vdt * vdt);
  }
  EXPECT_EQ(f.vdt2(-1, 5), f.vdt2(1, 3));
}

TEST(InitPml, DampingProfile) {
  const float dt = 1.0e-3f;
  const int nx = 30, nz = 25, npml = 20;
  fdtd::mypml pml;
  float mem = 0.0f;
  fdtd::init_pml(pml, 3000.0f, 10.0f, dt, nx, nz, npml, false, mem);
  EXPECT_EQ(mem, 4.0f * ((nx + 2 * npml + 2) * (nz + 2 * npml + 2) + (nx + 2 * npml) * (nz + 2 * npml)));
  EXPECT_EQ(pml.eta.xlo(), -20);
  EXPECT_EQ(pml.eta.zhi(), nz + npml + 1);
  EXPECT_EQ(pml.phi.xlo(), -19);
  EXPECT_EQ(pml.phi.zhi(), nz + npml);

  const float d0 = 20.723267f * 3000.0f / 400.0f;
  EXPECT_FLOAT_EQ(d0, 155.4245f);
  auto d = [&](int m) {
    const float q = static_cast<float>(m) / 21.0f;
    return (d0 * q) * q;
  };
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) ASSERT_EQ(pml.eta(x, z), 0.0f);
  EXPECT_FLOAT_EQ(pml.eta(0, 5), dt * d0 / 441.0f);
  EXPECT_FLOAT_EQ(pml.eta(-19, 5), dt * d0 * (20.0f / 21.0f) * (20.0f / 21.0f));
  EXPECT_FLOAT_EQ(pml.eta(-20, 5), dt * d0);
  EXPECT_EQ(pml.eta(nx + 1, 5), dt * d(1));
  EXPECT_EQ(pml.eta(5, 0), dt * d(1));
  EXPECT_EQ(pml.eta(5, -20), dt * d(21));
  EXPECT_EQ(pml.eta(-5, nz + 3), dt * d(6));  // corner: the larger profile, not the sum
  EXPECT_EQ(pml.eta(-20, -20), dt * d0);
}

TEST(InitPml, FreeSurfaceLeavesTheTopUndamped) {
  const float dt = 1.0e-3f;
  const int nx = 12, nz = 10, npml = 5;
  fdtd::mypml pml;
  float mem = 0.0f;
  fdtd::init_pml(pml, 2000.0f, 5.0f, dt, nx, nz, npml, true, mem);
  EXPECT_EQ(pml.eta.zlo(), 0);
  EXPECT_EQ(pml.phi.zlo(), 1);
  EXPECT_EQ(mem, 4.0f * ((nx + 2 * npml + 2) * (nz + npml + 2) + (nx + 2 * npml) * (nz + npml)));
  for (int x = 1; x <= nx; ++x) {
    EXPECT_EQ(pml.eta(x, 0), 0.0f);
    EXPECT_EQ(pml.eta(x, 1), 0.0f);
  }
  EXPECT_EQ(pml.eta(0, 0), pml.eta(0, 1));  // row 0 carries the side profile only
  EXPECT_GT(pml.eta(0, 0), 0.0f);
  EXPECT_GT(pml.eta(5, nz + 1), 0.0f);
}

TEST(InitCpml, StripsProfilesAndByteCount) {
  // Catches memory variables sized over the whole grid or without the margins the
  // derivatives read, a top strip under a free surface, and profiles that damp the model or
  // do not grow outwards. nx = 10, nz = 8, npml = 3, lx = 4 (K = 4).
  for (bool fs : {false, true}) {
    fdtd::mypml pml;
    float mem = 0.0f;
    fdtd::init_cpml(pml, 3000.0f, 10.0f, 1.0e-3f, 20.0f, 10, 8, 3, 4, fs, mem);
    const int z1 = fs ? 1 : -2, rows = 11 - z1 + 1;  // z1..z6 = nz + npml
    EXPECT_TRUE(pml.cpml);
    EXPECT_FALSE(pml.eta.allocated());
    EXPECT_FALSE(pml.phi.allocated());
    EXPECT_EQ(pml.psi_l.xlo(), -6);  // x1 - K
    EXPECT_EQ(pml.psi_l.xhi(), 4);   // x2 + K
    EXPECT_EQ(pml.psi_r.xlo(), 7);
    EXPECT_EQ(pml.psi_r.xhi(), 17);
    EXPECT_EQ(pml.zeta_l.nz(), rows);
    EXPECT_EQ(pml.psi_b.zlo(), 5);  // z4 + 1 - K
    EXPECT_EQ(pml.psi_b.zhi(), 15);
    EXPECT_EQ(pml.psi_t.nz(), fs ? 0 : 11);
    const double strips = 2.0 * (2 * 11 * rows + 16 * 11 + (fs ? 0 : 16 * 11));
    EXPECT_EQ(mem, static_cast<float>(4.0 * (strips + 2.0 * (16 + rows))));
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(pml.ax(x), 0.0f);
    for (int z = 1; z <= 8; ++z) EXPECT_EQ(pml.az(z), 0.0f);
    // a < 0 and 0 < b < 1 in the layer, the damping growing outwards (b falls).
    for (int m = 1; m <= 3; ++m) {
      EXPECT_LT(pml.ax(1 - m), 0.0f);
      EXPECT_EQ(pml.ax(1 - m), pml.ax(10 + m));
      EXPECT_EQ(pml.bx(1 - m), pml.bz(8 + m));
      EXPECT_GT(pml.bx(1 - m), 0.0f);
      if (m > 1) {
        EXPECT_LT(pml.bx(1 - m), pml.bx(2 - m));
      }
    }
    if (fs) {
      EXPECT_EQ(pml.az(1), 0.0f);
    }
    fdtd::kill_pml(pml);
    EXPECT_FALSE(pml.psi_l.allocated());
  }
}

}  // namespace
}  // namespace vornal::testing
