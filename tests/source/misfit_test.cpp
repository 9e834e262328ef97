// Frequency-domain traces and the misfit measures with their residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/setup.hpp"
#include "source/source_multi.hpp"
#include "source/test_layout.hpp"

namespace vornal {
namespace {

using testing::make_bund;
using testing::small_param;

constexpr double kPi = 3.14159265358979323846;

// Fills trace k of c with sum of A*cos(m*2pi*(it-1)/nt + phi) over the given lines.
struct line {
  int m;
  double amp, phase;
};
void fill_lines(Array2& c, int k, int nt, const std::vector<line>& lines, double offset = 0.0) {
  for (int it = 1; it <= nt; ++it) {
    double v = offset;
    for (const auto& l : lines) v += l.amp * std::cos(l.m * 2 * kPi * (it - 1) / nt + l.phase);
    c(it, k) = static_cast<float>(v);
  }
}

TEST(Convert2fdomain, ScaledSpectraOfLines) {
  // Analytic spectra of pure lines and of a constant; tolerance: single-precision FFT
  // rounding over 64 samples (about 1e-6 of the amplitude, times log n).
  const int nt = 64;
  myfftw0::init_fftw(nt);
  struct tcase {
    const char* what;
    int nw;
    std::vector<line> lines;
    double offset;
  };
  const std::vector<tcase> cases = {
      {"3cos(w2 t + 0.5)", 3, {{2, 3.0, 0.5}}, 0.0},
      {"constant trace", 4, {}, 2.5},
      {"two lines and an offset", 5, {{1, 1.0, -1.0}, {4, 0.7, 2.0}}, -1.25},
      {"nw = 1", 1, {{1, 2.0, 0.25}, {2, 1.0, 0.0}}, 0.0},
  };
  for (const auto& c : cases) {
    csg g;
    g.c.allocate(1, nt, 1, 2);
    fill_lines(g.c, 1, nt, c.lines, c.offset);
    fill_lines(g.c, 2, nt, {{1, 0.5, 0.1}}, 0.0);  // the second trace keeps its own spectrum
    Array2 e(1, 2 * c.nw + 2, 1, 3);
    e.fill(8.0f);
    OffVec<float> trctmp(1, nt);
    convert2fdomain(e, g, trctmp, nt, c.nw, 2);
    for (int m = 1; m <= c.nw; ++m) {
      double re = 0, im = 0;
      for (const auto& l : c.lines)
        if (l.m == m) re = l.amp * std::cos(l.phase), im = l.amp * std::sin(l.phase);
      EXPECT_NEAR(e(2 * m - 1, 1), re, 1e-5) << c.what << " m " << m;
      EXPECT_NEAR(e(2 * m, 1), im, 1e-5) << c.what << " m " << m;
      EXPECT_NEAR(e(2 * m - 1, 2), m == 1 ? 0.5 * std::cos(0.1) : 0.0, 1e-5) << c.what;
      EXPECT_NEAR(e(2 * m, 2), m == 1 ? 0.5 * std::sin(0.1) : 0.0, 1e-5) << c.what;
    }
    // Rows beyond 2*nw and traces beyond nb are not filled, only scaled with the rest.
    for (int r = 2 * c.nw + 1; r <= 2 * c.nw + 2; ++r) EXPECT_FLOAT_EQ(e(r, 1), 8.0f * 2 / nt) << c.what;
    EXPECT_FLOAT_EQ(e(1, 3), 8.0f * 2 / nt) << c.what;
  }
}

TEST(Misfit, TimeEncodingMeasures) {
  const int nt = 20;
  entire_param ep = small_param(4, 2, 1, nt, 0, false);
  pr p = testing::make_pr(ep, 1, 1);
  bund& b = p.bund(1);
  b.rj1 = 2;
  b.rj2 = 4;  // three traces
  csg& g = p.csg;
  auto wave = [](int t, int k) { return std::sin(0.3f * t + k) + 0.1f * k; };
  for (int k = 1; k <= 6; ++k)
    for (int t = 1; t <= nt; ++t) g.c(t, k) = wave(t, k);

  // Observed equal to simulated: zero misfit and zero residual, with and without gain.
  for (int mode : {0, 1}) {
    ep.op.Derr_mode = static_cast<std::int8_t>(mode);
    g.o.copy_from(g.c);
    g.e.fill(5.0f);
    EXPECT_EQ(compute_misfit(g, b, ep), 0.0f) << "mode " << mode;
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
  EXPECT_NEAR(compute_misfit(g, b, ep), want, 1e-5 * want);
  EXPECT_EQ(g.e(4, 2), g.c(4, 2) - g.o(4, 2));

  // Adaptive gain: trace 1 observed = 2 x simulated (gain 2, no residual); trace 2 observed
  // arbitrary (residual orthogonal to c: the least-squares gain); trace 3 without simulated
  // energy (gain 0: residual -o, no NaN).
  ep.op.Derr_mode = 1;
  for (int t = 1; t <= nt; ++t) {
    g.o(t, 1) = 2.0f * g.c(t, 1);
    g.o(t, 2) = std::cos(0.7f * t);
    g.c(t, 3) = 0.0f;
    g.o(t, 3) = 0.1f * t;
  }
  const float m = compute_misfit(g, b, ep);
  ASSERT_TRUE(std::isfinite(m));
  double dot = 0, e2 = 0, e3 = 0;
  for (int t = 1; t <= nt; ++t) {
    EXPECT_NEAR(g.e(t, 1), 0.0f, 1e-5f);
    dot += double(g.e(t, 2)) * g.c(t, 2);
    e2 += std::pow(double(g.e(t, 2)), 2);
    EXPECT_EQ(g.e(t, 3), -g.o(t, 3));
    e3 += std::pow(double(g.o(t, 3)), 2);
  }
  EXPECT_NEAR(dot, 0.0, 1e-4);  // tolerance: float sums over 20 samples of size ~1
  EXPECT_NEAR(m, e2 + e3, 1e-4 * (e2 + e3));
}

// A frequency-selection bundle: sources 1..2, one per clan, clan 1 emitting line 2 and clan
// 2 line 1, every source recording on the 6 receivers; source 2 of polarity -1.
struct freq_case {
  static constexpr int nt = 64, nw = 2;
  entire_param ep = small_param(4, 2, 2, nt, nw, true);
  pr p = testing::make_pr(ep, 1, 1);
  freq_case() {
    myfftw0::init_fftw(nt);
    bund& b = p.bund(1);
    b.ci_von_nw(1) = 2;
    b.ci_von_nw(2) = 1;
    b.polarity(2) = -1;
    for (int k = 1; k <= 6; ++k) fill_lines(p.csg.c, k, nt, {{1, 1.0 + k, 0.1 * k}, {2, 0.5 * k, -0.2 * k}});
  }
};

TEST(Misfit, FrequencySelectionWithZeroObservedKeepsSimulatedLines) {
  // Residual = simulated line itself: amplitude and phase of the lines put in (FFT rounding).
  freq_case f;
  f.ep.op.Derr_mode = 0;
  const float m = compute_misfit(f.p.csg, f.p.bund(1), f.ep);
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

TEST(Misfit, FrequencySelectionGain) {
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
    const float m = compute_misfit(f.p.csg, b, f.ep);
    EXPECT_NEAR(m, 0.0f, 1e-6f * 200);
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
    const float m = compute_misfit(f.p.csg, b, f.ep);
    ASSERT_TRUE(std::isfinite(m));
    double want = 0;
    for (int k = 1; k <= 6; ++k) {
      EXPECT_FLOAT_EQ(f.p.csg.e(1, k), k);
      EXPECT_FLOAT_EQ(f.p.csg.e(2, k), static_cast<float>(kPi / 2));
      EXPECT_FLOAT_EQ(f.p.csg.e(3, k), 2.0f);
      EXPECT_FLOAT_EQ(f.p.csg.e(4, k), 0.0f);
      want += k * k + 4.0;
    }
    EXPECT_FLOAT_EQ(m, want);
  }
}

}  // namespace
}  // namespace vornal
