// The misfit of a bundle as the inversion computes it: the original measures' edge cases (the
// plain difference, the gain as written, frequency selection), the weights of the data
// selection, and the gathers left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/setup.hpp"
#include "objective/objective.hpp"
#include "source/selection.hpp"
#include "source/test_layout.hpp"

namespace vornal {
namespace {

using testing::make_bund;
using testing::small_param;

constexpr double kPi = 3.14159265358979323846;

// One-source bundles of 3 sources on a record of 100 samples, the data selection in force: the
// settings of the weighted cases, their gathers of nt x ng to fill.
entire_param selected_param() {
  entire_param ep = small_param(3, 3, 1, 100, 4, false);
  ep.op.FWI = 1;
  ep.dm.dx = 10.0f;
  ep.sr.mute_v_given = ep.sr.mute_len_given = true;
  ep.sr.mute_v = 1500, ep.sr.mute_len = 0.08f;
  return ep;
}
csg gathers(const entire_param& ep) {
  csg g;
  for (Array2* a : {&g.c, &g.o, &g.e}) a->allocate(1, ep.dm.nt, 1, ep.sr.ng);
  return g;
}

TEST(BundleMisfit, TimeEncodingMeasures) {
  const int nt = 20;
  entire_param ep = small_param(4, 2, 1, nt, 0, false);
  pr p = testing::make_pr(ep, 1, 1);
  bund& b = p.bund(1);
  b.rj1 = 2;
  b.rj2 = 4;  // three traces
  csg& g = p.csg;
  objective::workspace ws;
  auto wave = [](int t, int k) { return std::sin(0.3f * t + k) + 0.1f * k; };
  for (int k = 1; k <= 6; ++k)
    for (int t = 1; t <= nt; ++t) g.c(t, k) = wave(t, k);

  // Observed equal to simulated: zero misfit and zero residual, with and without gain.
  for (int mode : {0, 1}) {
    ep.op.Derr_mode = static_cast<std::int8_t>(mode);
    g.o.copy_from(g.c);
    g.e.fill(5.0f);
    EXPECT_EQ(objective::bundle_misfit(ws, g, b, ep), 0.0) << "mode " << mode;
    for (int k = 1; k <= 3; ++k)
      for (int t = 1; t <= nt; ++t) ASSERT_EQ(g.e(t, k), 0.0f);
    EXPECT_EQ(g.e(1, 4), 5.0f) << "traces beyond the bundle's keep what they held";
  }

  // Plain difference: e = c - o, misfit the plain sum of squares (no factor one half).
  ep.op.Derr_mode = 0;
  double want = 0;
  for (int k = 1; k <= 6; ++k)
    for (int t = 1; t <= nt; ++t) {
      g.o(t, k) = 0.5f * wave(t, k + 1);
      if (k <= 3) want += std::pow(double(g.c(t, k)) - g.o(t, k), 2);
    }
  EXPECT_NEAR(objective::bundle_misfit(ws, g, b, ep), want, 1e-6 * want);
  EXPECT_EQ(g.e(4, 2), g.c(4, 2) - g.o(4, 2));

  // Adaptive gain as written: trace 1 observed = 2 x simulated (gain 2, no residual); trace 2
  // observed arbitrary (residual orthogonal to c: the least-squares gain); trace 3 without
  // simulated energy (gain 0: residual -o, no NaN).
  ep.op.Derr_mode = 1;
  for (int t = 1; t <= nt; ++t) {
    g.o(t, 1) = 2.0f * g.c(t, 1);
    g.o(t, 2) = std::cos(0.7f * t);
    g.c(t, 3) = 0.0f;
    g.o(t, 3) = 0.1f * t;
  }
  Array2 c0(1, nt, 1, 6), o0(1, nt, 1, 6);
  c0.copy_from(g.c);
  o0.copy_from(g.o);
  const double m = objective::bundle_misfit(ws, g, b, ep);
  ASSERT_TRUE(std::isfinite(m));
  double dot = 0, e2 = 0, e3 = 0;
  for (int t = 1; t <= nt; ++t) {
    EXPECT_NEAR(g.e(t, 1), 0.0f, 1e-5f);
    dot += double(g.e(t, 2)) * g.c(t, 2);
    e2 += std::pow(double(g.e(t, 2)), 2);
    EXPECT_EQ(g.e(t, 3), -g.o(t, 3));
    e3 += std::pow(double(g.o(t, 3)), 2);
  }
  EXPECT_NEAR(dot, 0.0, 1e-5);  // tolerance: the gain rounded to single precision
  EXPECT_NEAR(m, e2 + e3, 1e-6 * (e2 + e3));
  for (int k = 1; k <= 6; ++k)
    for (int t = 1; t <= nt; ++t) {
      ASSERT_EQ(g.c(t, k), c0(t, k));
      ASSERT_EQ(g.o(t, k), o0(t, k));
    }
}

// The data selection's weights: the misfit is that of the weighted traces w c and w o, and the
// adjoint source w times its derivative; a dead recorded trace adds nothing and leaves a zero
// residual, whatever was simulated there; the gathers are not changed. Catches an adjoint
// source weighted once (then inconsistent with the misfit in the tapers), a dead trace that
// still pulls the simulated trace to zero, and weights applied to the gathers in place.
TEST(BundleMisfit, WeightedMisfitResidualAndDeadTrace) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 1 ? "adaptive gain" : "plain difference");
    entire_param ep = selected_param();
    ep.op.Derr_mode = static_cast<std::int8_t>(mode);
    ep.sr.mute_taper_given = true, ep.sr.mute_taper = 0.03f;
    ep.sr.offset_max_given = true, ep.sr.offset_max = 40;
    const bund b = make_bund(2, ep);
    const int nt = ep.dm.nt, ng = ep.sr.ng;
    csg g = gathers(ep);
    for (int k = 1; k <= ng; ++k)
      for (int it = 1; it <= nt; ++it) {
        g.c(it, k) = std::sin(0.1f * it + k);
        g.o(it, k) = k == 4 ? 0.0f : 0.7f * std::sin(0.1f * it + k + 0.3f);  // receiver 4 dead
      }
    Array2 c0(1, nt, 1, ng), o0(1, nt, 1, ng);
    c0.copy_from(g.c);
    o0.copy_from(g.o);
    ASSERT_TRUE(selection::in_force(ep));
    objective::workspace ws;
    const double misfit = objective::bundle_misfit(ws, g, b, ep);

    double want = 0.0;
    std::vector<float> w(static_cast<std::size_t>(nt));
    for (int k = 1; k <= ng; ++k) {
      selection::sample_weights(selection::weight_of(ep, 2, k), w.data(), nt, ep.dm.dt);
      const bool dead = k == 4;
      double oc = 0.0, cc = 0.0;
      for (int i = 0; i < nt; ++i) {
        oc += double(w[i]) * o0(i + 1, k) * w[i] * c0(i + 1, k);
        cc += double(w[i]) * c0(i + 1, k) * w[i] * c0(i + 1, k);
      }
      const double a = mode == 1 ? (cc > 0 ? oc / cc : 0.0) : 1.0;
      for (int i = 0; i < nt; ++i) {
        const double r = dead ? 0.0 : w[i] * (a * c0(i + 1, k) - o0(i + 1, k));
        want += r * r;
        EXPECT_NEAR(g.e(i + 1, k), w[i] * r, 1e-5) << "trace " << k << " sample " << i + 1;
      }
    }
    EXPECT_NEAR(misfit, want, 1e-6 * want);
    for (int i = 1; i <= nt; ++i) EXPECT_EQ(g.e(i, 4), 0.0f) << "dead trace, sample " << i;
    for (int k = 1; k <= ng; ++k)
      for (int i = 1; i <= nt; ++i) {
        ASSERT_EQ(g.c(i, k), c0(i, k)) << "the simulated gather was changed";
        ASSERT_EQ(g.o(i, k), o0(i, k)) << "the recorded gather was changed";
      }
  }
}

TEST(BundleMisfit, LeastSquaresScaleOfTheTracesAsTheMisfitComparesThem) {
  // Recorded = 2.5 x simulated, but for a dead trace and samples outside the mute window that
  // hold garbage: the scale over the kept samples is 2.5 shrunk by the stabiliser,
  // cc / (cc + eps) with eps = eps_misfit cc / nb. Catches sums over the samples or traces the
  // selection drops, and a stabiliser of another size.
  entire_param ep = selected_param();
  ep.sr.eps_misfit = 0.06f;
  const bund b = make_bund(2, ep);
  const int nt = ep.dm.nt, ng = ep.sr.ng;
  csg g = gathers(ep);
  objective::workspace ws;
  std::vector<float> w(static_cast<std::size_t>(nt));
  double cc = 0.0;
  for (int k = 1; k <= ng; ++k) {
    selection::sample_weights(selection::weight_of(ep, 2, k), w.data(), nt, ep.dm.dt);
    for (int it = 1; it <= nt; ++it) {
      g.c(it, k) = std::sin(0.1f * it + k);
      g.o(it, k) = k == 4 ? 0.0f : (w[it - 1] > 0.0f ? 2.5f * g.c(it, k) : 99.0f);
      if (k != 4) cc += double(w[it - 1] * g.c(it, k)) * (w[it - 1] * g.c(it, k));
    }
  }
  ASSERT_TRUE(selection::in_force(ep));
  const objective::scale_sums s = objective::scale_of(ws, g, b, ep);
  EXPECT_NEAR(s.cc, cc, 1e-9 * cc) << "the dead trace's simulated energy was counted";
  EXPECT_NEAR(s.eps, double(0.06f) * s.cc / ng, 1e-12 * s.cc);
  EXPECT_NEAR(s.value(), 2.5 * s.cc / (s.cc + s.eps), 1e-6);

  // Frequency selection: the emitted lines against the recorded ones times the polarity.
  myfftw0::init_fftw(64);
  entire_param ef = small_param(4, 2, 2, 64, 2, true);
  ef.op.FWI = 1;
  ef.sr.eps_misfit = 0.0f;
  pr p = testing::make_pr(ef, 1, 1);
  bund& bf = p.bund(1);
  bf.ci_von_nw(1) = 2;
  bf.ci_von_nw(2) = 1;
  bf.polarity(2) = -1;
  for (int k = 1; k <= 6; ++k) {
    for (int it = 1; it <= 64; ++it)
      p.csg.c(it, k) = static_cast<float>((1.0 + k) * std::cos(2 * kPi * (it - 1) / 64 + 0.1 * k) +
                                          0.5 * k * std::cos(4 * kPi * (it - 1) / 64 - 0.2 * k));
    // Line 1 from source 2 (polarity -1), line 2 from source 1: 1.5 times each.
    bf.clan(2).src(2).csgobs(1, k) = static_cast<float>(-1.5 * (1.0 + k) * std::cos(0.1 * k));
    bf.clan(2).src(2).csgobs(2, k) = static_cast<float>(-1.5 * (1.0 + k) * std::sin(0.1 * k));
    bf.clan(1).src(1).csgobs(3, k) = static_cast<float>(1.5 * 0.5 * k * std::cos(-0.2 * k));
    bf.clan(1).src(1).csgobs(4, k) = static_cast<float>(1.5 * 0.5 * k * std::sin(-0.2 * k));
  }
  EXPECT_NEAR(objective::scale_of(ws, p.csg, bf, ef).value(), 1.5, 1e-5);  // FFT rounding
}

// Fills trace k of c with sum of A*cos(m*2pi*(it-1)/nt + phi) over the given lines.
struct line {
  int m;
  double amp, phase;
};
void fill_lines(Array2& c, int k, int nt, const std::vector<line>& lines) {
  for (int it = 1; it <= nt; ++it) {
    double v = 0.0;
    for (const auto& l : lines) v += l.amp * std::cos(l.m * 2 * kPi * (it - 1) / nt + l.phase);
    c(it, k) = static_cast<float>(v);
  }
}

// A frequency-selection bundle: sources 1..2, one per clan, clan 1 emitting line 2 and clan
// 2 line 1, every source recording on the 6 receivers; source 2 of polarity -1.
struct freq_case {
  static constexpr int nt = 64, nw = 2;
  entire_param ep = small_param(4, 2, 2, nt, nw, true);
  pr p = testing::make_pr(ep, 1, 1);
  objective::workspace ws;
  freq_case() {
    myfftw0::init_fftw(nt);
    ep.op.FWI = 1;
    bund& b = p.bund(1);
    b.ci_von_nw(1) = 2;
    b.ci_von_nw(2) = 1;
    b.polarity(2) = -1;
    for (int k = 1; k <= 6; ++k) fill_lines(p.csg.c, k, nt, {{1, 1.0 + k, 0.1 * k}, {2, 0.5 * k, -0.2 * k}});
  }
  double misfit() { return objective::bundle_misfit(ws, p.csg, p.bund(1), ep); }
};

TEST(BundleMisfit, FrequencySelectionWithZeroObservedKeepsSimulatedLines) {
  // Residual = simulated line itself: amplitude and phase of the lines put in (FFT rounding).
  freq_case f;
  f.ep.op.Derr_mode = 0;
  const double m = f.misfit();
  double want = 0;
  for (int k = 1; k <= 6; ++k) {
    EXPECT_NEAR(f.p.csg.e(1, k), 1.0 + k, 1e-5);
    EXPECT_NEAR(f.p.csg.e(2, k), 0.1 * k, 1e-5);
    EXPECT_NEAR(f.p.csg.e(3, k), 0.5 * k, 1e-5);
    EXPECT_NEAR(f.p.csg.e(4, k), -0.2 * k, 1e-5);
    want += std::pow(1.0 + k, 2) + std::pow(0.5 * k, 2);
  }
  EXPECT_NEAR(m, want, 1e-5 * want);
}

TEST(BundleMisfit, FrequencySelectionGain) {
  // Observed = polarity x 2 x simulated on the emitted lines: one bundle gain of 2 removes the
  // residual (tolerance: FFT rounding of lines of size ~ 5).
  {
    freq_case f;
    bund& b = f.p.bund(1);
    // Spectra the transform will find: line 1 emitted by clan 2 (source 2), line 2 by clan 1.
    for (int k = 1; k <= 6; ++k) {
      const double a1 = 1.0 + k, p1 = 0.1 * k, a2 = 0.5 * k, p2 = -0.2 * k;
      Array2& o2 = b.clan(2).src(2).csgobs;
      o2(1, k) = static_cast<float>(-2 * a1 * std::cos(p1));
      o2(2, k) = static_cast<float>(-2 * a1 * std::sin(p1));
      Array2& o1 = b.clan(1).src(1).csgobs;
      o1(3, k) = static_cast<float>(2 * a2 * std::cos(p2));
      o1(4, k) = static_cast<float>(2 * a2 * std::sin(p2));
    }
    const double m = f.misfit();
    EXPECT_NEAR(m, 0.0, 1e-6 * 200);
    for (int k = 1; k <= 6; ++k) {
      EXPECT_NEAR(f.p.csg.e(1, k), 0.0f, 1e-4f);
      EXPECT_NEAR(f.p.csg.e(3, k), 0.0f, 1e-4f);
    }
  }
  // No simulated energy: gain 0, the residual is the negated observed line, no NaN.
  {
    freq_case f;
    bund& b = f.p.bund(1);
    f.p.csg.c.fill(0.0f);
    for (int k = 1; k <= 6; ++k) {
      b.clan(2).src(2).csgobs(1, k) = 0.0f;
      b.clan(2).src(2).csgobs(2, k) = 1.0f * k;  // polarity -1: residual +k*i, phase pi/2
      b.clan(1).src(1).csgobs(3, k) = -2.0f;     // polarity +1: residual +2, phase 0
      b.clan(1).src(1).csgobs(4, k) = 0.0f;
    }
    const double m = f.misfit();
    ASSERT_TRUE(std::isfinite(m));
    double want = 0;
    for (int k = 1; k <= 6; ++k) {
      EXPECT_FLOAT_EQ(f.p.csg.e(1, k), k);
      EXPECT_FLOAT_EQ(f.p.csg.e(2, k), static_cast<float>(kPi / 2));
      EXPECT_FLOAT_EQ(f.p.csg.e(3, k), 2.0f);
      EXPECT_FLOAT_EQ(f.p.csg.e(4, k), 0.0f);
      want += k * k + 4.0;
    }
    EXPECT_DOUBLE_EQ(m, want);
  }
}

// The value and the adjoint source of the kinds of frequency selection against finite
// differences of the misfit along a direction of the simulated traces: the injected line
// amp cos(w t + phase) is nt/2 times (1/2) dJ/dc (the 2/nt of the transform is left out), so
// dJ/dh = 2 (2/nt) sum_t d(t) amp cos(w t + phase). Recorded lines three times the simulated
// ones with the polarity, plus a line of noise. Catches a gain without its derivative, a
// residual of the wrong sign or a wrong line or receiver. Tolerance 1e-3: single-precision
// spectra and steps of 1e-3 of the traces.
TEST(BundleMisfit, FrequencySelectionKindsMatchFiniteDifferences) {
  for (std::int8_t kind : {kMisfitDifference, kMisfitGain}) {
    SCOPED_TRACE(kMisfitNames[kind - 1]);
    freq_case f;
    f.ep.op.misfit = kind;
    f.ep.sr.eps_misfit = 0.01f;
    bund& b = f.p.bund(1);
    const int nt = freq_case::nt;
    for (int k = 1; k <= 6; ++k) {
      Array2& o2 = b.clan(2).src(2).csgobs;  // line 1, polarity -1
      o2(1, k) = static_cast<float>(-3 * (1.0 + k) * std::cos(0.1 * k) + 0.3 * std::sin(k));
      o2(2, k) = static_cast<float>(-3 * (1.0 + k) * std::sin(0.1 * k));
      Array2& o1 = b.clan(1).src(1).csgobs;  // line 2
      o1(3, k) = static_cast<float>(3 * 0.5 * k * std::cos(-0.2 * k));
      o1(4, k) = static_cast<float>(3 * 0.5 * k * std::sin(-0.2 * k) + 0.2 * std::cos(k));
    }
    Array2 c0(1, nt, 1, 6);
    c0.copy_from(f.p.csg.c);
    Array2 d(1, nt, 1, 6);
    for (int k = 1; k <= 6; ++k)
      for (int it = 1; it <= nt; ++it) d(it, k) = static_cast<float>(std::sin(0.37 * it * k) + 0.5 * std::cos(0.11 * it));
    f.misfit();
    double pred = 0.0;
    for (int k = 1; k <= 6; ++k)
      for (int iw = 1; iw <= 2; ++iw)
        for (int it = 1; it <= nt; ++it)
          pred += 2.0 * (2.0 / nt) * d(it, k) * f.p.csg.e(2 * iw - 1, k) *
                  std::cos(2 * kPi * iw * (it - 1) / nt + f.p.csg.e(2 * iw, k));
    const float h = 1e-3f;
    auto at = [&](float s) {
      for (int k = 1; k <= 6; ++k)
        for (int it = 1; it <= nt; ++it) f.p.csg.c(it, k) = c0(it, k) + s * d(it, k);
      return f.misfit();
    };
    const double fd = (at(h) - at(-h)) / (2.0 * h);
    EXPECT_NEAR(fd / pred, 1.0, 1e-3) << "fd " << fd << " predicted " << pred;
  }
}

}  // namespace
}  // namespace vornal
