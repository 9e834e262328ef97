// The time step, the edge condition and the Laplacian of the box.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"
#include "fdtd/mypml.hpp"

namespace vornal::testing {
namespace {

// Straightforward evaluation of L at one cell, for comparison with the swept kernels.
double ref_laplacian(const Array2& p, int i, int j, const float* c, int K) {
  double acc = c[0] * static_cast<double>(p(i, j));
  for (int k = 1; k <= K; ++k)
    acc += c[k] * (static_cast<double>(p(i + k, j)) + p(i - k, j) + p(i, j + k) + p(i, j - k));
  return acc;
}
double ref_five(const Array2& p, int i, int j, float dx_2) {
  return dx_2 * (static_cast<double>(p(i + 1, j)) + p(i - 1, j) + p(i, j + 1) + p(i, j - 1) - 4.0 * p(i, j));
}
int reach(int lx) { return lx == 2 ? 2 : 4; }

struct field_case {
  const char* name;
  double (*p)(int, int);
  double expect;  // L in units of 1/dx^2
};

// Fields with a known Laplacian under every form (all coefficient sets sum to zero and are
// exact on quadratics).
const field_case fields[] = {
    {"constant", [](int, int) { return 7.25; }, 0.0},
    {"linear", [](int i, int j) { return 0.5 * i - 1.25 * j + 3.0; }, 0.0},
    {"square in x", [](int i, int) { return 1.0 * i * i; }, 2.0},
};

TEST(LaplaceNxNz, KnownFieldsWithEveryForm) {
  // Catches wrong coefficients, neighbour offsets or band limits; the tolerance is single
  // precision rounding of sums of terms as large as max|p| * sum|c|.
  for (int lx : {2, 4}) {
    solver s(make_dm(29, 21, 3, lx, 4));
    fdtd::fdtd_2d& f = s.f;
    for (const auto& fc : fields) {
      Array2& pw = f.wvfld1;
      double pmax = 0.0;
      for (int z = pw.zlo(); z <= pw.zhi(); ++z)
        for (int x = pw.xlo(); x <= pw.xhi(); ++x) {
          pw(x, z) = static_cast<float>(fc.p(x, z));
          pmax = std::max(pmax, std::fabs(fc.p(x, z)));
        }
      fdtd::laplace_nx_nz(f, pw);
      double csum = 0.0;
      for (float c : f.coef) csum += 4.0 * std::fabs(c);
      const double tol = 8.0 * 6.0e-8 * pmax * csum + 1e-9;
      for (int j = f.z3; j <= f.z4; ++j)
        for (int i = f.x3; i <= f.x4; ++i)
          ASSERT_NEAR(f.laplac(i, j), fc.expect * f.dx_2, tol) << fc.name << " lx " << lx << " at " << i << "," << j;
    }
  }
}

TEST(LaplaceNxNz, FivePointBandAlongTheBoxEdge) {
  // A random field tells the forms apart: the band is lx-1 cells wide (one cell for lx 2).
  for (int lx : {2, 4, 5}) {
    solver s(make_dm(23, 17, 3, lx, 4));
    fdtd::fdtd_2d& f = s.f;
    fill_random(f.wvfld2, 11 + lx);
    fdtd::laplace_nx_nz(f, f.wvfld2);
    int nfive = 0;
    for (int j = f.z3; j <= f.z4; ++j)
      for (int i = f.x3; i <= f.x4; ++i) {
        const int band = lx - 1;
        const bool five = i < f.x3 + band || i > f.x4 - band || j < f.z3 + band || j > f.z4 - band;
        const double want = five ? ref_five(f.wvfld2, i, j, f.dx_2) : ref_laplacian(f.wvfld2, i, j, f.coef, reach(lx));
        ASSERT_NEAR(f.laplac(i, j), want, 2e-7) << "lx " << lx << " at " << i << "," << j;
        nfive += five;
      }
    const int inner = (23 - 2 * (lx - 1)) * (17 - 2 * (lx - 1));
    EXPECT_EQ(nfive, 23 * 17 - inner);
  }
}

TEST(WaveProp1step, LaplacianOfKnownFieldsInTheModel) {
  // With vdt2 = 1 and pn = 2 pc the interior update returns L(pc) itself.
  for (int lx : {2, 4}) {
    solver s(make_dm(20, 14, 4, lx, 4));
    fdtd::fdtd_2d& f = s.f;
    f.vdt2.fill(1.0f);
    for (const auto& fc : fields) {
      Array2& pc = f.wvext1;
      Array2& pn = f.wvext2;
      double pmax = 0.0;
      for (int z = pc.zlo(); z <= pc.zhi(); ++z)
        for (int x = pc.xlo(); x <= pc.xhi(); ++x) {
          pc(x, z) = static_cast<float>(fc.p(x, z));
          pn(x, z) = 2.0f * pc(x, z);
          pmax = std::max(pmax, std::fabs(fc.p(x, z)));
        }
      s.pml.phi.fill(0.0f);
      fdtd::wave_prop_1step(f, pn, pc, s.pml.phi, s.pml.eta);
      double csum = 0.0;
      for (float c : f.coef) csum += 4.0 * std::fabs(c);
      const double tol = 8.0 * 6.0e-8 * pmax * (csum + 4.0);
      for (int j = f.z3; j <= f.z4; ++j)
        for (int i = f.x3; i <= f.x4; ++i)
          ASSERT_NEAR(pn(i, j), fc.expect * f.dx_2, tol) << fc.name << " lx " << lx << " at " << i << "," << j;
    }
  }
}

TEST(WaveProp1step, SingleImpulse) {
  // The stencil's footprint: a unit at one model cell spreads to vdt2*ck at distance k only.
  for (int lx : {2, 4}) {
    solver s(make_dm(25, 21, 5, lx, 4));
    fdtd::fdtd_2d& f = s.f;
    Array2& pc = f.wvext1;
    Array2& pn = f.wvext2;
    pc.fill(0.0f);
    pn.fill(0.0f);
    s.pml.phi.fill(0.0f);
    const int i0 = 12, j0 = 9;
    pc(i0, j0) = 1.0f;
    fdtd::wave_prop_1step(f, pn, pc, s.pml.phi, s.pml.eta);
    const float v2 = f.vdt2(i0, j0);
    for (int j = f.z1; j <= f.z6; ++j)
      for (int i = f.x1; i <= f.x6; ++i) {
        float want = 0.0f;
        const int di = std::abs(i - i0), dj = std::abs(j - j0);
        if (di == 0 && dj == 0)
          want = v2 * f.coef[0] + 2.0f;
        else if ((di == 0 || dj == 0) && di + dj <= reach(lx))
          want = v2 * f.coef[di + dj];
        ASSERT_FLOAT_EQ(pn(i, j), want) << "lx " << lx << " at " << i << "," << j;
      }
  }
}

TEST(WaveProp1step, LayerCellWithDampingHalf) {
  solver s(make_dm(16, 12, 6, 4, 4));
  fdtd::fdtd_2d& f = s.f;
  f.wvext1.fill(1.0f);  // pc = 1 on the cell and every stencil neighbour: L(pc) = 0
  f.wvext2.fill(0.0f);
  s.pml.phi.fill(0.0f);
  s.pml.eta.fill(0.5f);  // uniform, so the eta gradient is zero too
  fdtd::wave_prop_1step(f, f.wvext2, f.wvext1, s.pml.phi, s.pml.eta);
  // (2 + 2e - e^2) / (1 + 2e) with e = 0.5, up to vdt2 times the rounding of L(1).
  for (int i : {-5, -2, 0})
    for (int j : {-3, 5}) EXPECT_NEAR(f.wvext2(i, j), 1.375f, 1e-6f) << i << "," << j;
  EXPECT_NEAR(f.wvext2(3, -1), 1.375f, 1e-6f);
}

// Cell-by-cell evaluation of one step as written, in double on single-precision inputs.
void ref_step(const fdtd::fdtd_2d& f, Array2& pn, const Array2& pc, Array2& phi, const Array2& eta) {
  const int K = reach(f.lx);
  for (int j = f.z1; j <= f.z6; ++j)
    for (int i = f.x1; i <= f.x6; ++i) {
      const double L = ref_laplacian(pc, i, j, f.coef, K);
      const bool layer = j < f.z3 || j > f.z4 || i < f.x3 || i > f.x4;
      if (!layer) {
        pn(i, j) = static_cast<float>(f.vdt2(i, j) * L + (2.0 * pc(i, j) - pn(i, j)));
        continue;
      }
      const double e = eta(i, j);
      const double a = L + phi(i, j);
      const double b = (2.0 + 2.0 * e - e * e) * pc(i, j) - pn(i, j);
      pn(i, j) = static_cast<float>((f.vdt2(i, j) * a + b) / (1.0 + 2.0 * e));
      const double g = (static_cast<double>(pc(i + 1, j)) - pc(i - 1, j)) * (eta(i + 1, j) - eta(i - 1, j)) +
                       (static_cast<double>(eta(i, j + 1)) - eta(i, j - 1)) * (pc(i, j + 1) - pc(i, j - 1));
      phi(i, j) = static_cast<float>((phi(i, j) - f.hdx_2 * g) / (1.0 + e));
    }
}

TEST(WaveProp1step, MatchesTheUpdateFormulasEverywhere) {
  // Catches misplaced rows or columns of eta, phi or vdt2 in the layer (whose damping varies
  // cell by cell here) and cells skipped or doubled by the work split. Tolerance: a few
  // single-precision roundings of the O(1) terms.
  for (int lx : {2, 4})
    for (bool fs : {false, true}) {
      solver s(make_dm(27, 19, 6, lx, 4, fs, 10.0f, 1.0e-3f, 3000.0f), fs);
      fdtd::fdtd_2d& f = s.f;
      Array2 v(1, 27, 1, 19);
      fill_random(v, 3, 1500.0f, 3000.0f);
      s.set_model(v, fs);
      fill_random(s.pml.eta, 4, 0.0f, 0.3f);  // a damping that varies everywhere
      fill_random(f.wvext1, 5);
      fill_random(f.wvext2, 6);
      fill_random(s.pml.phi, 7, -1e-3f, 1e-3f);
      Array2 pn(f.wvext2.xlo(), f.wvext2.xhi(), f.wvext2.zlo(), f.wvext2.zhi());
      Array2 phi(s.pml.phi.xlo(), s.pml.phi.xhi(), s.pml.phi.zlo(), s.pml.phi.zhi());
      pn.copy_from(f.wvext2);
      phi.copy_from(s.pml.phi);
      fdtd::wave_prop_1step(f, f.wvext2, f.wvext1, s.pml.phi, s.pml.eta);
      ref_step(f, pn, f.wvext1, phi, s.pml.eta);
      for (int j = f.wvext2.zlo(); j <= f.wvext2.zhi(); ++j)
        for (int i = f.wvext2.xlo(); i <= f.wvext2.xhi(); ++i)
          ASSERT_NEAR(f.wvext2(i, j), pn(i, j), 2e-6f) << "lx " << lx << " fs " << fs << " at " << i << "," << j;
      for (int j = f.z1; j <= f.z6; ++j)
        for (int i = f.x1; i <= f.x6; ++i)
          ASSERT_NEAR(s.pml.phi(i, j), phi(i, j), 1e-8f) << "lx " << lx << " fs " << fs << " at " << i << "," << j;
    }
}

// Cell-by-cell evaluation of one C-PML step as written in mypml.cpp, in double on the
// single-precision inputs: psi of every layer cell first, then pn and zeta.
void ref_cpml_step(const fdtd::fdtd_2d& f, Array2& pn, const Array2& pc, fdtd::mypml& pml) {
  const int K = reach(f.lx);
  const float* c = f.coef;
  const float* d = f.dcoef;
  auto sx = [&](int i) { return i <= f.x2 || i >= f.x5; };
  auto sz = [&](int j) { return j < f.z3 || j > f.z4; };
  auto psx = [&](int i) -> Array2& { return i <= f.x2 ? pml.psi_l : pml.psi_r; };
  auto zx = [&](int i) -> Array2& { return i <= f.x2 ? pml.zeta_l : pml.zeta_r; };
  auto psz = [&](int j) -> Array2& { return j < f.z3 ? pml.psi_t : pml.psi_b; };
  auto zz = [&](int j) -> Array2& { return j < f.z3 ? pml.zeta_t : pml.zeta_b; };
  auto d1 = [&](const Array2& a, int i, int j, int di, int dj) {
    double acc = 0.0;
    for (int k = 1; k <= K; ++k)
      acc += d[k] * (static_cast<double>(a(i + k * di, j + k * dj)) - a(i - k * di, j - k * dj));
    return acc;
  };
  auto d2 = [&](const Array2& a, int i, int j, int di, int dj) {
    double acc = 0.5 * c[0] * a(i, j);
    for (int k = 1; k <= K; ++k)
      acc += c[k] * (static_cast<double>(a(i + k * di, j + k * dj)) + a(i - k * di, j - k * dj));
    return acc;
  };
  Array2 nx_l, nx_r, nz_t, nz_b;  // psi after the first pass
  auto copy = [](Array2& to, const Array2& from) {
    to.allocate(from.xlo(), from.xhi(), from.zlo(), from.zhi());
    to.copy_from(from);
  };
  copy(nx_l, pml.psi_l), copy(nx_r, pml.psi_r), copy(nz_t, pml.psi_t), copy(nz_b, pml.psi_b);
  auto npsx = [&](int i) -> Array2& { return i <= f.x2 ? nx_l : nx_r; };
  auto npsz = [&](int j) -> Array2& { return j < f.z3 ? nz_t : nz_b; };
  for (int j = f.z1; j <= f.z6; ++j)
    for (int i = f.x1; i <= f.x6; ++i) {
      if (sx(i)) npsx(i)(i, j) = static_cast<float>(pml.bx(i) * psx(i)(i, j) + pml.ax(i) * d1(pc, i, j, 1, 0));
      if (sz(j)) npsz(j)(i, j) = static_cast<float>(pml.bz(j) * psz(j)(i, j) + pml.az(j) * d1(pc, i, j, 0, 1));
    }
  for (int j = f.z1; j <= f.z6; ++j)
    for (int i = f.x1; i <= f.x6; ++i) {
      double acc;
      if (!sx(i) && !sz(j)) {
        acc = ref_laplacian(pc, i, j, c, K);
      } else {
        const double dxx = d2(pc, i, j, 1, 0), dzz = d2(pc, i, j, 0, 1);
        acc = dxx + dzz;
        if (sx(i)) {
          const double g = d1(npsx(i), i, j, 1, 0);
          const double z = pml.bx(i) * zx(i)(i, j) + pml.ax(i) * (dxx + g);
          zx(i)(i, j) = static_cast<float>(z);
          acc += g + z;
        }
        if (sz(j)) {
          const double g = d1(npsz(j), i, j, 0, 1);
          const double z = pml.bz(j) * zz(j)(i, j) + pml.az(j) * (dzz + g);
          zz(j)(i, j) = static_cast<float>(z);
          acc += g + z;
        }
      }
      pn(i, j) = static_cast<float>(f.vdt2(i, j) * acc + (2.0 * pc(i, j) - pn(i, j)));
    }
  pml.psi_l.copy_from(nx_l), pml.psi_r.copy_from(nx_r), pml.psi_t.copy_from(nz_t), pml.psi_b.copy_from(nz_b);
}

// Random values in the layer cells of a strip (its margins stay zero, as the step keeps them).
void fill_strip(Array2& a, int x0, int x1, int z0, int z1, std::uint32_t seed) {
  a.fill(0.0f);
  Array2 r(a.xlo(), a.xhi(), a.zlo(), a.zhi());
  fill_random(r, seed, -0.1f, 0.1f);
  for (int z = std::max(z0, a.zlo()); z <= std::min(z1, a.zhi()); ++z)
    for (int x = std::max(x0, a.xlo()); x <= std::min(x1, a.xhi()); ++x) a(x, z) = r(x, z);
}

TEST(WaveProp1step, CpmlMatchesTheUpdateFormulasEverywhere) {
  // Catches a memory variable read at the wrong cell or strip, a corner that misses one of
  // its two stretched axes, psi used before its first pass, and cells skipped or doubled by
  // the work split; the coefficients vary cell by cell here. Tolerance: a few
  // single-precision roundings of the O(1) terms.
  for (int lx : {2, 4})
    for (bool fs : {false, true}) {
      const dm_param dm = make_dm(27, 19, 6, lx, 4, fs, 10.0f, 1.0e-3f, 3000.0f);
      solver s(dm, fs, true);
      fdtd::fdtd_2d& f = s.f;
      fdtd::mypml& pml = s.pml;
      Array2 v(1, 27, 1, 19);
      fill_random(v, 3, 1500.0f, 3000.0f);
      s.set_model(v, fs);
      std::uint32_t seed = 20;
      for (OffVec<float>* a : {&pml.ax, &pml.az}) {
        for (float& x : *a) x = -0.5f * static_cast<float>(std::rand()) / RAND_MAX;
      }
      for (OffVec<float>* b : {&pml.bx, &pml.bz}) {
        for (float& x : *b) x = 0.5f + 0.5f * static_cast<float>(std::rand()) / RAND_MAX;
      }
      fill_strip(pml.psi_l, f.x1, f.x2, f.z1, f.z6, ++seed);
      fill_strip(pml.zeta_l, f.x1, f.x2, f.z1, f.z6, ++seed);
      fill_strip(pml.psi_r, f.x5, f.x6, f.z1, f.z6, ++seed);
      fill_strip(pml.zeta_r, f.x5, f.x6, f.z1, f.z6, ++seed);
      fill_strip(pml.psi_t, f.x1, f.x6, f.z1, f.z3 - 1, ++seed);
      fill_strip(pml.zeta_t, f.x1, f.x6, f.z1, f.z3 - 1, ++seed);
      fill_strip(pml.psi_b, f.x1, f.x6, f.z4 + 1, f.z6, ++seed);
      fill_strip(pml.zeta_b, f.x1, f.x6, f.z4 + 1, f.z6, ++seed);
      fill_random(f.wvext1, 5);
      fill_random(f.wvext2, 6);
      fdtd::mypml ref;
      float mem = 0.0f;
      fdtd::init_cpml(ref, dm.vmax, dm.dx, dm.dt, 25.0f, dm.nx, dm.nz, dm.npml, dm.lx, fs, mem);
      ref.ax = pml.ax, ref.bx = pml.bx, ref.az = pml.az, ref.bz = pml.bz;
      for (auto [to, from] : {std::pair{&ref.psi_l, &pml.psi_l},
                              {&ref.zeta_l, &pml.zeta_l},
                              {&ref.psi_r, &pml.psi_r},
                              {&ref.zeta_r, &pml.zeta_r},
                              {&ref.psi_t, &pml.psi_t},
                              {&ref.zeta_t, &pml.zeta_t},
                              {&ref.psi_b, &pml.psi_b},
                              {&ref.zeta_b, &pml.zeta_b}})
        to->copy_from(*from);
      Array2 pn(f.wvext2.xlo(), f.wvext2.xhi(), f.wvext2.zlo(), f.wvext2.zhi());
      pn.copy_from(f.wvext2);
      fdtd::wave_prop_1step(f, f.wvext2, f.wvext1, pml);
      ref_cpml_step(f, pn, f.wvext1, ref);
      const char* where = fs ? "free surface" : "absorbing top";
      for (int j = f.wvext2.zlo(); j <= f.wvext2.zhi(); ++j)
        for (int i = f.wvext2.xlo(); i <= f.wvext2.xhi(); ++i)
          ASSERT_NEAR(f.wvext2(i, j), pn(i, j), 2e-6f) << "lx " << lx << " " << where << " at " << i << "," << j;
      for (auto [a, b] : {std::pair{&pml.psi_l, &ref.psi_l},
                          {&pml.zeta_l, &ref.zeta_l},
                          {&pml.psi_r, &ref.psi_r},
                          {&pml.zeta_r, &ref.zeta_r},
                          {&pml.psi_t, &ref.psi_t},
                          {&pml.zeta_t, &ref.zeta_t},
                          {&pml.psi_b, &ref.psi_b},
                          {&pml.zeta_b, &ref.zeta_b}})
        for (int j = a->zlo(); j <= a->zhi(); ++j)
          for (int i = a->xlo(); i <= a->xhi(); ++i)
            ASSERT_NEAR((*a)(i, j), (*b)(i, j), 1e-7f)
                << "lx " << lx << " " << where << " strip cell " << i << "," << j;
    }
}

TEST(PutFreeSurface, ZeroLineAndOddReflection) {
  struct {
    int lx;
    bool fs;
  } cases[] = {{2, false}, {4, false}, {4, true}, {5, false}};
  for (const auto& tc : cases) {
    solver s(make_dm(13, 9, 3, tc.lx, 4, tc.fs), tc.fs);
    fdtd::fdtd_2d& f = s.f;
    Array2& p = f.wvext1;
    fill_random(p, 21);
    Array2 before(p.xlo(), p.xhi(), p.zlo(), p.zhi());
    before.copy_from(p);
    const int h = tc.lx - 1, xa = f.x1 - 1, xb = f.x6 + 1, za = f.z1 - 1, zb = f.z6 + 1;
    fdtd::put_free_surface(p, h, xa, xb, za, zb);
    // The two passes as stated: rows first, then columns, each cell by cell.
    Array2 want(p.xlo(), p.xhi(), p.zlo(), p.zhi());
    want.copy_from(before);
    for (int j = za; j <= zb; ++j) {
      want(xa, j) = 0.0f;
      want(xb, j) = 0.0f;
      for (int m = 1; m <= h; ++m) {
        want(xa - m, j) = -want(xa + m, j);
        want(xb + m, j) = -want(xb - m, j);
      }
    }
    for (int i = xa; i <= xb; ++i) {
      want(i, za) = 0.0f;
      want(i, zb) = 0.0f;
      for (int m = 1; m <= h; ++m) {
        want(i, za - m) = -want(i, za + m);
        want(i, zb + m) = -want(i, zb - m);
      }
    }
    for (int j = p.zlo(); j <= p.zhi(); ++j)
      for (int i = p.xlo(); i <= p.xhi(); ++i) {
        ASSERT_EQ(std::signbit(p(i, j)), std::signbit(want(i, j))) << "lx " << tc.lx << " at " << i << "," << j;
        ASSERT_EQ(p(i, j), want(i, j)) << "lx " << tc.lx << " fs " << tc.fs << " at " << i << "," << j;
      }
    // The form that follows the time step's work split gives the same field, with any
    // number of threads.
    for (int nth : {1, 3, 4}) {
      omp_set_num_threads(nth);
      Array2& q = f.wvext2;
      q.copy_from(before);
      fdtd::put_free_surface(f, q);
      for (int j = p.zlo(); j <= p.zhi(); ++j)
        for (int i = p.xlo(); i <= p.xhi(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(q(i, j)), std::bit_cast<std::uint32_t>(p(i, j)))
              << nth << " threads, lx " << tc.lx << " at " << i << "," << j;
    }
    omp_set_num_threads(2);
    // Corner blocks of the halo keep what they held.
    EXPECT_EQ(p(xa - 1, za - 1), before(xa - 1, za - 1));
    EXPECT_EQ(p(xb + h, zb + h), before(xb + h, zb + h));
    // The reflected edge cells of the worked example.
    EXPECT_EQ(p(f.x1 - 1, 2), 0.0f);
    EXPECT_EQ(p(f.x1 - 2, 2), -before(f.x1, 2));
    if (tc.lx == 2) {
      EXPECT_EQ(p.xlo(), f.x1 - 2);  // only one reflected cell per side
    }
    if (tc.fs) {
      EXPECT_EQ(p(3, 0), 0.0f);  // the free surface is row 0
      EXPECT_EQ(p(3, -1), -before(3, 1));
    }
  }
}

void append(std::vector<float>& r, const Array2& a, int x0, int x1, int z0, int z1) {
  for (int z = z0; z <= z1; ++z)
    for (int x = x0; x <= x1; ++x) r.push_back(a(x, z));
}

TEST(Threads, ResultsDoNotDependOnTheThreadCount) {
  // Catches any dependence on the work split (cells at chunk boundaries computed another way,
  // races); bitwise, since every cell must see the same arithmetic. 13 threads split the
  // layer rows of these small grids inside the corners and the side strips.
  struct {
    int lx;
    bool fs;
    bool cpml;
  } cases[] = {{2, false, false}, {4, false, false}, {4, true, false}, {2, false, true}, {4, true, true}};
  for (const auto& tc : cases) {
    std::vector<std::vector<float>> out;
    for (int nth : {1, 4, 13}) {
      omp_set_num_threads(nth);
      solver s(make_dm(37, 23, 7, tc.lx, 4, tc.fs, 10.0f, 1.0e-3f, 3000.0f), tc.fs, tc.cpml);
      fdtd::fdtd_2d& f = s.f;
      Array2 v(1, 37, 1, 23);
      fill_random(v, 8, 1500.0f, 3000.0f);
      s.set_model(v, tc.fs);
      fill_random(f.wvext1, 1, -1.0f, 1.0f);
      fill_random(f.wvext2, 2, -1.0f, 1.0f);
      fdtd::clear_pml(s.pml);
      Array2* p1 = &f.wvext1;
      Array2* p2 = &f.wvext2;
      for (int it = 0; it < 300; ++it) {
        fdtd::wave_prop_1step(f, *p2, *p1, s.pml);
        std::swap(p1, p2);
        fdtd::put_free_surface(f, *p1);
      }
      for (int z = f.zb1; z <= f.zb6; ++z)
        for (int x = f.xb1; x <= f.xb6; ++x) f.wvfld1(x, z) = (*p1)(x, z);
      fdtd::laplace_nx_nz(f, f.wvfld1);
      std::vector<float> r;
      append(r, *p1, f.x1 - f.lx, f.x6 + f.lx, f.z1, f.z6);  // all but the never-written corners
      if (tc.cpml)
        for (const Array2* a : {&s.pml.psi_l, &s.pml.zeta_r, &s.pml.psi_t, &s.pml.zeta_b})
          append(r, *a, a->xlo(), a->xhi(), a->zlo(), a->zhi());
      else
        append(r, s.pml.phi, f.x1, f.x6, f.z1, f.z6);
      append(r, f.laplac, f.x3, f.x4, f.z3, f.z4);
      out.push_back(std::move(r));
    }
    omp_set_num_threads(2);
    for (int i : {1, 2}) {
      ASSERT_EQ(out[0].size(), out[i].size());
      EXPECT_EQ(std::memcmp(out[0].data(), out[i].data(), out[0].size() * sizeof(float)), 0)
          << "lx " << tc.lx << " fs " << tc.fs << " cpml " << tc.cpml << " split " << i;
    }
    double norm = 0.0;
    for (float x : out[0]) norm += std::fabs(x);
    EXPECT_GT(norm, 0.0);
    EXPECT_TRUE(std::isfinite(norm));
  }
}

}  // namespace
}  // namespace vornal::testing
