// Forward propagation of a bundle, the backward rebuild of the source wavefield and the
// gradient of a bundle.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"
#include "fdtd/mypml.hpp"
#include "source/source_multi.hpp"

namespace vornal::testing {
namespace {

// The box cells of a full-grid (or box) wavefield.
Array2 box_of(const fdtd::fdtd_2d& f, const Array2& p) {
  Array2 b(f.xb1, f.xb6, f.zb1, f.zb6, layout::padded);
  for (int z = f.zb1; z <= f.zb6; ++z)
    for (int x = f.xb1; x <= f.xb6; ++x) b(x, z) = p(x, z);
  return b;
}

float max_abs(const Array2& a) {
  float m = 0.0f;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) m = std::max(m, std::fabs(a(x, z)));
  return m;
}

bool bitwise_equal(const Array2& a, const Array2& b) {
  if (!a.same_shape(b)) return false;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    if (std::memcmp(a.row(z), b.row(z), sizeof(float) * a.nx()) != 0) return false;
  return true;
}

// Forward levels Q(1..N) on the box: forward_a_bundle run for every N, each from rest.
std::vector<Array2> forward_levels(shot& sh, int N, Array2& gather) {
  std::vector<Array2> q(N + 1);
  for (int n = 1; n <= N; ++n) {
    fdtd::forward_a_bundle(sh.f(), sh.pml(), gather, n, sh.b, sh.ep);
    q[n] = box_of(sh.f(), *sh.f().p1);
  }
  return q;
}

Array2 make_gather(int rows, int ntr, float fill = 0.0f) {
  Array2 g(1, rows, 1, std::max(ntr, 1));
  g.fill(fill);
  return g;
}

TEST(ForwardABundle, RingSlotsTracesAndLevels) {
  // Every trace sample is the receiver's value of Q(it), sources of step it included; every
  // slot the ring of Q(slot); p1 and p2 hold Q(N) and Q(N-1).
  for (int lx : {2, 4}) {
    shot_spec c;
    c.lx = lx;
    c.nt = 24;
    c.g1 = c.xs - 5;  // one receiver on the source
    c.dg = 1;
    c.zg = c.zs;
    shot sh(c);
    fdtd::fdtd_2d& f = sh.f();
    Array2 g = make_gather(c.nt, c.ntr);
    const std::vector<Array2> q = forward_levels(sh, c.nt, g);
    EXPECT_TRUE(bitwise_equal(box_of(f, *f.p2), q[c.nt - 1]));
    for (int it = 1; it <= c.nt; ++it)
      for (int k = 1; k <= c.ntr; ++k) ASSERT_EQ(g(it, k), q[it](c.g1 + (k - 1) * c.dg, c.zg)) << it << "," << k;
    const float v2 = f.vdt2(c.xs, c.zs);
    EXPECT_EQ(g(1, 6), sh.ep.sr.s(1) * v2);  // the first sample is the first source sample
    for (int s = 1; s <= c.nt - 2; ++s) {
      for (int z = f.zb1; z <= f.zb2; ++z)
        for (int x = f.xb1; x <= f.xb6; ++x) ASSERT_EQ(f.bnd.top(x, z, s), q[s](x, z));
      for (int z = f.zb5; z <= f.zb6; ++z)
        for (int x = f.xb1; x <= f.xb6; ++x) ASSERT_EQ(f.bnd.bottom(x, z, s), q[s](x, z));
      for (int z = f.zb3; z <= f.zb4; ++z) {
        for (int x = f.xb1; x <= f.xb2; ++x) ASSERT_EQ(f.bnd.left(x, z, s), q[s](x, z));
        for (int x = f.xb5; x <= f.xb6; ++x) ASSERT_EQ(f.bnd.right(x, z, s), q[s](x, z));
      }
    }
  }
}

TEST(ForwardABundle, LevelNamesRepeatabilityAndEmptyBundles) {
  shot_spec c;
  c.nt = 20;
  shot sh(c);
  fdtd::fdtd_2d& f = sh.f();
  Array2 g1 = make_gather(c.nt, c.ntr), g2 = make_gather(c.nt, c.ntr);
  fdtd::forward_a_bundle(f, sh.pml(), g1, 3, sh.b, sh.ep);
  EXPECT_EQ(f.p1, &f.wvext2);  // odd N
  fdtd::forward_a_bundle(f, sh.pml(), g1, c.nt, sh.b, sh.ep);
  EXPECT_EQ(f.p1, &f.wvext1);  // even N
  EXPECT_EQ(f.p2, &f.wvext2);
  fdtd::forward_a_bundle(f, sh.pml(), g2, c.nt, sh.b, sh.ep);
  EXPECT_TRUE(bitwise_equal(g1, g2)) << "two calls for the same bundle differ";
  EXPECT_GT(max_abs(g1), 0.0f);

  // A bundle without traces records nothing but still propagates.
  sh.b.rj2 = sh.b.rj1 - 1;
  Array2 g3 = make_gather(c.nt, 1, 7.0f);
  fdtd::forward_a_bundle(f, sh.pml(), g3, c.nt, sh.b, sh.ep);
  EXPECT_EQ(max_abs(g3), 7.0f);
  for (int it = 1; it <= c.nt; ++it) EXPECT_EQ(g3(it, 1), 7.0f);
  EXPECT_GT(max_abs(*f.p1), 0.0f);
}

TEST(ForwardABundle, ThreeStepsSaveOnlySlotOne) {
  shot_spec c;
  c.nt = 3;
  shot sh(c);
  fdtd::fdtd_2d& f = sh.f();
  ASSERT_EQ(f.bnd.top.nk(), 1);
  Array2 g = make_gather(c.nt, c.ntr);
  const std::vector<Array2> q = forward_levels(sh, 3, g);
  for (int x = f.xb1; x <= f.xb6; ++x) EXPECT_EQ(f.bnd.top(x, f.zb1, 1), q[1](x, f.zb1));
  EXPECT_TRUE(bitwise_equal(box_of(f, *f.p2), q[2]));
}

TEST(ForwardABundle, MuteTwoRecordsAndSavesTheSecondHalf) {
  // With MUTE 2 (frequency selection, 2 nt steps) step nt+s is recorded as sample s and
  // saved as slot s; the reference is the same run with slots counted from step 1.
  shot_spec c;
  c.nt = 16;
  c.sinu = true;
  c.mute = 2;
  shot sh(c);
  fdtd::fdtd_2d& f = sh.f();
  Array2 g = make_gather(c.nt, c.ntr, -9.0f);
  fdtd::forward_a_bundle(f, sh.pml(), g, 2 * c.nt, sh.b, sh.ep);
  std::vector<Array2> ring_top;
  for (int s : {1, c.nt - 2}) {
    Array2 t(f.xb1, f.xb6, f.zb1, f.zb2);
    for (int z = f.zb1; z <= f.zb2; ++z)
      for (int x = f.xb1; x <= f.xb6; ++x) t(x, z) = f.bnd.top(x, z, s);
    ring_top.push_back(std::move(t));
  }

  sh.ep.op.MUTE = 0;
  Array2 ref = make_gather(2 * c.nt, c.ntr);  // room for every step
  fdtd::forward_a_bundle(f, sh.pml(), ref, 2 * c.nt, sh.b, sh.ep);
  for (int s = 1; s <= c.nt; ++s)
    for (int k = 1; k <= c.ntr; ++k) ASSERT_EQ(g(s, k), ref(c.nt + s, k)) << s << "," << k;
  int i = 0;
  for (int s : {1, c.nt - 2}) {
    fdtd::forward_a_bundle(f, sh.pml(), ref, c.nt + s, sh.b, sh.ep);
    for (int z = f.zb1; z <= f.zb2; ++z)
      for (int x = f.xb1; x <= f.xb6; ++x) ASSERT_EQ(ring_top[i](x, z), (*f.p1)(x, z)) << "slot " << s;
    ++i;
  }
}

TEST(WaveOneStepBackprop, RebuildsTheForwardLevels) {
  // Catches any cell of the box not restored from the ring or not inverted by the reverse
  // leapfrog (such a cell drifts away at once); the tolerance allows the single-precision
  // rounding of the forward and reverse steps and of the source removal, accumulated over
  // the steps, relative to the field's size.
  // With the C-PML too: its memory variables live in the layer, outside the rebuilt model.
  struct {
    int lx;
    bool fs;
    bool cpml;
  } cases[] = {{2, false, false}, {4, false, false}, {4, true, false}, {2, false, true}, {4, true, true}};
  for (const auto& tc : cases) {
    shot_spec c;
    c.lx = tc.lx;
    c.freesurf = tc.fs;
    c.cpml = tc.cpml;
    c.nt = 50;
    c.zs = tc.fs ? 3 : 10;
    shot sh(c);
    fdtd::fdtd_2d& f = sh.f();
    Array2 g = make_gather(c.nt, c.ntr);
    const std::vector<Array2> q = forward_levels(sh, c.nt, g);
    float qmax = 0.0f;
    for (int k = 1; k <= c.nt; ++k) qmax = std::max(qmax, max_abs(q[k]));

    f.wvfld1.copy_from(box_of(f, *f.p2));
    f.wvfld2.copy_from(box_of(f, *f.p1));
    Array2* pb = &f.wvfld1;
    Array2* pa = &f.wvfld2;
    inject_sources(*pa, c.nt, sh.b, sh.ep, f.vdt2, true);
    float worst = 0.0f;
    for (int k = c.nt - 1; k >= 2; --k) {
      fdtd::laplace_nx_nz(f, *pb);
      fdtd::wave_1step_backprop(f, *pa, *pb, sh.b, sh.ep, k);
      for (int z = f.zb1; z <= f.zb6; ++z)
        for (int x = f.xb1; x <= f.xb6; ++x) worst = std::max(worst, std::fabs((*pa)(x, z) - q[k - 1](x, z)));
      std::swap(pa, pb);
    }
    EXPECT_LT(worst, 4e-6f * qmax) << "lx " << tc.lx << " fs " << tc.fs << " cpml " << tc.cpml << " qmax " << qmax;
    EXPECT_GT(qmax, 0.0f);
  }
}

// The gradient of a bundle composed from the public operations on the true forward levels:
// grad = sum over k of L(Qs(k)) * lambda(k+1), Green2 = sum of L(Qs(k))^2, with Qs(k) the
// source level imaged at pass k (Q(k), or Q(nt+k) with MUTE 2).
struct reference {
  Array2 grad, green2, lap;
};
reference reference_gradient(shot& sh, int N, const Array2& res) {
  fdtd::fdtd_2d& f = sh.f();
  const int nt = sh.ep.dm.nt;
  const int off = N > nt ? nt : 0;
  Array2 g = make_gather(2 * nt, sh.b.rj2 - sh.b.rj1 + 1);
  std::vector<Array2> qs(nt);
  for (int k = 1; k <= nt - 1; ++k) {
    fdtd::forward_a_bundle(f, sh.pml(), g, off + k, sh.b, sh.ep);
    qs[k] = box_of(f, *f.p1);
  }
  reference r{Array2(f.x3, f.x4, f.z3, f.z4), Array2(f.x3, f.x4, f.z3, f.z4), Array2(f.x3, f.x4, f.z3, f.z4)};
  r.grad.fill(0.0f);
  r.green2.fill(0.0f);
  Array2 a(f.wvext1.xlo(), f.wvext1.xhi(), f.wvext1.zlo(), f.wvext1.zhi(), layout::padded);
  Array2 b(f.wvext1.xlo(), f.wvext1.xhi(), f.wvext1.zlo(), f.wvext1.zhi(), layout::padded);
  a.fill(0.0f);
  b.fill(0.0f);
  fdtd::clear_pml(sh.pml());  // the forward runs above are done with it
  Array2* p1 = &a;
  Array2* p2 = &b;
  auto back = [&](int it) {
    fdtd::wave_prop_1step(f, *p2, *p1, sh.pml());
    std::swap(p1, p2);
    inject_misfit(*p1, it, sh.b, res, sh.ep, f.vdt2);
    fdtd::put_free_surface(*p1, f.lx - 1, f.x1 - 1, f.x6 + 1, f.z1 - 1, f.z6 + 1);
  };
  inject_misfit(*p1, N, sh.b, res, sh.ep, f.vdt2);
  fdtd::put_free_surface(*p1, f.lx - 1, f.x1 - 1, f.x6 + 1, f.z1 - 1, f.z6 + 1);
  for (int it = N - 1; it >= nt; --it) back(it);
  for (int k = nt - 1; k >= 1; --k) {
    f.wvfld1.copy_from(qs[k]);
    fdtd::laplace_nx_nz(f, f.wvfld1);
    for (int z = f.z3; z <= f.z4; ++z)
      for (int x = f.x3; x <= f.x4; ++x) {
        const float L = f.laplac(x, z);
        r.grad(x, z) += L * (*p1)(x, z);
        r.green2(x, z) += L * L;
      }
    if (k == 1) break;
    back(k);
  }
  r.lap.copy_from(f.laplac);
  return r;
}

Array2 random_residual(const shot& sh, int rows, std::uint32_t seed) {
  Array2 res(1, rows, 1, sh.b.rj2 - sh.b.rj1 + 1);
  fill_random(res, seed);
  return res;
}

TEST(GradientABundle, EqualsTheComposedAdjointOnTheForwardLevels) {
  // Catches pairing faults (level k with adjoint k or k+2), wrong ring slots, a missed or
  // doubled residual step, and the fused sweeps drifting from the operations they stand
  // for. The tolerance covers the rebuilt source wavefield's rounding.
  struct {
    int lx;
    bool fs;
    bool sinu;
    int mute;
    bool cpml;
  } cases[] = {{4, false, false, 0, false}, {2, false, false, 0, false}, {4, true, false, 0, false},
               {4, false, true, 2, false},  {4, false, false, 0, true},  {4, true, false, 0, true}};
  for (const auto& tc : cases) {
    shot_spec c;
    c.lx = tc.lx;
    c.freesurf = tc.fs;
    c.cpml = tc.cpml;
    c.sinu = tc.sinu;
    c.mute = tc.mute;
    c.nt = 40;
    c.zs = tc.fs ? 3 : 10;
    shot sh(c);
    sh.ep.op.PRECND = 2;
    fdtd::fdtd_2d& f = sh.f();
    const int N = tc.mute == 2 ? 2 * c.nt : c.nt;
    const Array2 res = random_residual(sh, tc.sinu ? 2 * sh.ep.sr.nw : c.nt, 17);
    Array2 g = make_gather(c.nt, c.ntr);
    Array2 grad(f.x3, f.x4, f.z3, f.z4), green2(f.x3, f.x4, f.z3, f.z4);
    fdtd::init_gradient(grad, sh.ep, &green2);
    fdtd::forward_a_bundle(f, sh.pml(), g, N, sh.b, sh.ep);
    Array2* lapref = nullptr;
    fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, N, res, sh.b, sh.ep, &green2);
    EXPECT_EQ(lapref, &f.laplac);
    Array2 lapcopy(f.x3, f.x4, f.z3, f.z4);
    lapcopy.copy_from(f.laplac);

    const reference r = reference_gradient(sh, N, res);
    const float gmax = max_abs(r.grad), g2max = max_abs(r.green2), lmax = max_abs(r.lap);
    ASSERT_GT(gmax, 0.0f);
    float dg = 0.0f, dg2 = 0.0f, dl = 0.0f;
    for (int z = f.z3; z <= f.z4; ++z)
      for (int x = f.x3; x <= f.x4; ++x) {
        dg = std::max(dg, std::fabs(grad(x, z) - r.grad(x, z)));
        dg2 = std::max(dg2, std::fabs(green2(x, z) - r.green2(x, z)));
        dl = std::max(dl, std::fabs(lapcopy(x, z) - r.lap(x, z)));
      }
    const std::string what = std::string(tc.cpml ? "CPML, " : "") +
                             (tc.sinu ? "mute 2" : (tc.fs ? "free surface" : (tc.lx == 2 ? "lx 2" : "lx 4")));
    EXPECT_LT(dg, 2e-5f * gmax) << what;
    EXPECT_LT(dg2, 2e-6f * g2max) << what;
    // laplac ends on L of the first imaged level, rebuilt with an error set by the largest
    // levels: compare on the scale of the largest L (at most sqrt of the largest Green2).
    EXPECT_LT(dl, 2e-6f * std::sqrt(g2max)) << what;
    EXPECT_GT(lmax, 0.0f);
  }
}

TEST(GradientABundle, TwoTimeStepsImageOnce) {
  // nt = 2: grad = L(Q(1)) * lambda(2), with Q(1) the source sample alone and lambda(2) the
  // residual at the receivers, so grad is c_d * Q(1) * lambda(2) at receivers d cells from
  // the source, and zero elsewhere (up to the fused multiply-add's rounding).
  shot_spec c;
  c.nt = 2;
  c.g1 = c.xs - 3;
  c.dg = 1;
  c.ntr = 7;
  c.zg = c.zs;
  shot sh(c);
  fdtd::fdtd_2d& f = sh.f();
  const Array2 res = random_residual(sh, 2, 5);
  Array2 g = make_gather(2, c.ntr);
  Array2 grad(f.x3, f.x4, f.z3, f.z4);
  fdtd::init_gradient(grad, sh.ep, nullptr);
  fdtd::forward_a_bundle(f, sh.pml(), g, 2, sh.b, sh.ep);
  Array2* lapref = nullptr;
  fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, 2, res, sh.b, sh.ep, nullptr);
  const float q1 = sh.ep.sr.s(1) * f.vdt2(c.xs, c.zs);
  for (int z = f.z3; z <= f.z4; ++z)
    for (int x = f.x3; x <= f.x4; ++x) {
      float want = 0.0f;
      const int d = std::abs(x - c.xs);
      if (z == c.zs && d <= 3) want = f.coef[d] * q1 * (res(2, x - c.g1 + 1) * f.vdt2(x, z));
      ASSERT_NEAR(grad(x, z), want, 1e-6f * std::fabs(want) + 1e-30f) << x << "," << z;
    }
  EXPECT_NE(grad(c.xs, c.zs), 0.0f);
}

TEST(GradientABundle, ZeroResidualAndGreen2Handling) {
  // grad is accumulated, never overwritten: a zero residual keeps the adjoint at zero and
  // grad bit for bit; Green2 is read and written only with PRECND 2.
  shot_spec c;
  c.nt = 30;
  for (int precnd : {0, 1, 2}) {
    shot sh(c);
    sh.ep.op.PRECND = static_cast<std::int8_t>(precnd);
    fdtd::fdtd_2d& f = sh.f();
    Array2 res(1, c.nt, 1, c.ntr);
    res.fill(0.0f);
    Array2 grad(f.x3, f.x4, f.z3, f.z4), before(f.x3, f.x4, f.z3, f.z4);
    fill_random(grad, 9);
    before.copy_from(grad);
    Array2 green2(f.x3, f.x4, f.z3, f.z4);
    green2.fill(-3.0f);
    Array2 g = make_gather(c.nt, c.ntr);
    fdtd::forward_a_bundle(f, sh.pml(), g, c.nt, sh.b, sh.ep);
    Array2* lapref = nullptr;
    fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, c.nt, res, sh.b, sh.ep, &green2);
    EXPECT_TRUE(bitwise_equal(grad, before)) << "PRECND " << precnd;
    if (precnd == 2) {
      int changed = 0;  // L^2 added to -3
      for (int z = f.z3; z <= f.z4; ++z)
        for (int x = f.x3; x <= f.x4; ++x) changed += green2(x, z) > -3.0f;
      EXPECT_GT(changed, 0);
    } else {
      EXPECT_EQ(max_abs(green2), 3.0f);
      EXPECT_EQ(green2(5, 5), -3.0f);
      fdtd::init_gradient(grad, sh.ep, &green2);
      EXPECT_EQ(green2(5, 5), -3.0f);
      EXPECT_NO_THROW(fdtd::init_gradient(grad, sh.ep, nullptr));
      EXPECT_EQ(max_abs(grad), 0.0f);
      // Without Green2 at all.
      fdtd::forward_a_bundle(f, sh.pml(), g, c.nt, sh.b, sh.ep);
      EXPECT_NO_THROW(fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, c.nt, res, sh.b, sh.ep, nullptr));
    }
  }
}

TEST(InitGradient, ClearsAndNeedsGreen2ForIllumination) {
  entire_param ep;
  Array2 grad(1, 4, 1, 3), green2(1, 4, 1, 3);
  grad.fill(1.0f);
  green2.fill(2.0f);
  ep.op.PRECND = 2;
  fdtd::init_gradient(grad, ep, &green2);
  EXPECT_EQ(max_abs(grad), 0.0f);
  EXPECT_EQ(max_abs(green2), 0.0f);
  try {
    fdtd::init_gradient(grad, ep, nullptr);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message(), "init_gradient() expects Green2!");
  }
}

TEST(GradientABundle, TwoBundlesAddUp) {
  // The state left by one bundle must not leak into the next: grad over two bundles equals
  // the sum of each alone, up to the rounding of one addition.
  shot_spec ca;
  ca.nt = 30;
  shot sa(ca);
  fdtd::fdtd_2d& f = sa.f();
  // Bundle B: source 2, nine columns on, reversed and delayed by three steps.
  sa.ep.sr.ns = 2;
  sa.ep.sr.ds = 9;
  shot sb(ca);
  sb.b.si1 = sb.b.si2 = sb.b.clan(1).si1 = sb.b.clan(1).si2 = 2;
  sb.b.polarity.allocate(2, 2);
  sb.b.polarity(2) = -1;
  sb.b.delay.allocate(2, 2);
  sb.b.delay(2) = 3;
  const Array2 ra = random_residual(sa, ca.nt, 1), rb = random_residual(sa, ca.nt, 2);
  Array2 g = make_gather(ca.nt, ca.ntr);
  Array2* lapref = nullptr;
  auto one = [&](Array2& grad, const bund& b, const Array2& res) {
    fdtd::forward_a_bundle(f, sa.pml(), g, ca.nt, b, sa.ep);
    fdtd::gradient_a_bundle(f, sa.pml(), grad, lapref, ca.nt, res, b, sa.ep, nullptr);
  };
  Array2 both(f.x3, f.x4, f.z3, f.z4), ga(f.x3, f.x4, f.z3, f.z4), gb(f.x3, f.x4, f.z3, f.z4);
  fdtd::init_gradient(both, sa.ep, nullptr);
  one(both, sa.b, ra);
  one(both, sb.b, rb);
  fdtd::init_gradient(ga, sa.ep, nullptr);
  one(ga, sa.b, ra);
  fdtd::init_gradient(gb, sa.ep, nullptr);
  one(gb, sb.b, rb);
  const float m = std::max(max_abs(ga), max_abs(gb));
  ASSERT_GT(m, 0.0f);
  for (int z = f.z3; z <= f.z4; ++z)
    for (int x = f.x3; x <= f.x4; ++x) ASSERT_NEAR(both(x, z), ga(x, z) + gb(x, z), 1e-6f * m) << x << "," << z;
}

TEST(Threads, BundleResultsDoNotDependOnTheThreadCount) {
  // Gather, grad and Green2 of a bundle bit for bit with 1 and 4 threads: every cell sees
  // the same arithmetic whatever the work split.
  // The damping layer, and the C-PML under a free surface (the ring then shares row 0 with
  // the edge condition).
  std::vector<Array2> out;
  for (bool cpml : {false, true})
    for (int nth : {1, 4}) {
      omp_set_num_threads(nth);
      shot_spec c;
      c.nt = 40;
      c.cpml = cpml;
      c.freesurf = cpml;
      c.zs = cpml ? 3 : 10;
      shot sh(c);
      sh.ep.op.PRECND = 2;
      fdtd::fdtd_2d& f = sh.f();
      const Array2 res = random_residual(sh, c.nt, 4);
      Array2 g = make_gather(c.nt, c.ntr);
      Array2 grad(f.x3, f.x4, f.z3, f.z4), green2(f.x3, f.x4, f.z3, f.z4);
      fdtd::init_gradient(grad, sh.ep, &green2);
      fdtd::forward_a_bundle(f, sh.pml(), g, c.nt, sh.b, sh.ep);
      Array2* lapref = nullptr;
      fdtd::gradient_a_bundle(f, sh.pml(), grad, lapref, c.nt, res, sh.b, sh.ep, &green2);
      out.push_back(std::move(g));
      out.push_back(std::move(grad));
      out.push_back(std::move(green2));
    }
  omp_set_num_threads(2);
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(bitwise_equal(out[6 * b + i], out[6 * b + i + 3])) << "cpml " << b << " array " << i;
}

}  // namespace
}  // namespace vornal::testing
