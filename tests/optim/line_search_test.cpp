// Line search on one process: the bracketing paths, the bounded shrinking, Brent's method
// and its evaluation limit, the report, the evaluation records, and the search that starts with
// the parabola from the slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "optim/line_search_cases.hpp"
#include "optim/myoptim.hpp"
#include "support/test_support.hpp"

namespace vornal::myoptim {
namespace {

using vornal::testing::bracket_cases;
using vornal::testing::capture_stdout;

// Wraps a plain function of the step and remembers every step it was called with.
struct traced {
  std::function<float(float)> g;
  std::vector<float> steps;
  objective fn() {
    return [this](float& x) {
      steps.push_back(x);
      return g(x);
    };
  }
};

void expect_rel(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << what;
}

// Every path of the bracketing (uphill shrink, the parabolic cases inside, beyond and at the
// limit, the default magnification): catches a wrong branch, a wrong shift of the bracket or
// a wrong evaluation point. Tolerance: the code extrapolates in single precision, the
// expectations come from double precision.
TEST(Dmnbrak, EveryPathEvaluatesTheRightStepsAndBrackets) {
  for (const auto& c : bracket_cases()) {
    SCOPED_TRACE(c.name);
    traced t{c.g, {}};
    float ax = 0.0f, bx = 1.0f, cx = -7.0f, fa = c.g(0.0f), fb = 0.0f, fc = 0.0f;
    int n = 0;
    Array2 rec(1, 12, 1, 2);
    dmnbrak(ax, bx, cx, fa, fb, fc, t.fn(), std::nullopt, &n, &rec);

    ASSERT_EQ(t.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) expect_rel(t.steps[i], c.steps[i], "step " + std::to_string(i));
    expect_rel(ax, c.ax, "ax");
    expect_rel(bx, c.bx, "bx");
    expect_rel(cx, c.cx, "cx");
    EXPECT_EQ(fa, c.g(ax));
    EXPECT_EQ(fb, c.g(bx));
    EXPECT_EQ(fc, c.g(cx));
    EXPECT_LE(fb, fa);
    EXPECT_LT(fb, fc);
    EXPECT_EQ(n, static_cast<int>(c.steps.size()));
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(rec(i, 1), t.steps[i - 1]);
      EXPECT_EQ(rec(i, 2), c.g(t.steps[i - 1]));
    }
  }
}

// An objective that never falls below its value at step 0 used to shrink forever; now the
// 30th shrink is the last. The step 4^-30 still counts (exact powers of two, no rounding).
TEST(Dmnbrak, ShrinkingStopsAfterThirtyShrinks) {
  const float last = std::ldexp(1.0f, -60);  // 4^-30
  struct shrink_case {
    const char* name;
    std::function<float(float)> g;
    float f0;
    float ax, bx, cx;  // expected bracket
  };
  const shrink_case cases[] = {
      {"never below the start: the bracket collapses onto step 0", [](float x) { return 1.0f + x; }, 1.0f, 0, 0, 0},
      {"the thirtieth shrink falls below", [](float x) { return x < 1e-18f ? 0.0f : 1.0f; }, 0.5f, 0, last, 4 * last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    traced t{c.g, {}};
    float ax = 0.0f, bx = 1.0f, cx = 0.0f, fa = c.f0, fb = 0.0f, fc = 0.0f;
    dmnbrak(ax, bx, cx, fa, fb, fc, t.fn());
    ASSERT_EQ(t.steps.size(), 31u);
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(t.steps[k], std::ldexp(1.0f, -2 * k));
    EXPECT_EQ(ax, c.ax);
    EXPECT_EQ(bx, c.bx);
    EXPECT_EQ(cx, c.cx);
  }
}

// Brent's method reuses the bracket's values and stops after at most three evaluations,
// returning the best point it has seen. Catches an evaluation of the bracket points, a missed
// limit or a returned value that does not belong to the returned step.
TEST(MyBrent, AtMostThreeEvaluationsAndTheBestPointReturned) {
  struct brent_case {
    const char* name;
    std::function<float(float)> g;
    float ax, bx, cx, tol;
  };
  const brent_case cases[] = {
      {"parabola", [](float x) { return (x - 0.3f) * (x - 0.3f); }, 0.0f, 0.25f, 1.0f, 0.01f},
      {"parabola, tight tolerance", [](float x) { return (x - 0.3f) * (x - 0.3f); }, 0.0f, 0.25f, 1.0f, 1e-7f},
      {"kink", [](float x) { return std::fabs(x - 0.7f); }, 0.0f, 0.5f, 1.0f, 0.01f},
      {"reversed bracket", [](float x) { return std::fabs(x + 0.2f); }, 0.0f, -0.5f, -2.0f, 0.01f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    traced t{c.g, {}};
    int n = 99;
    float xmin = 0.0f;
    const float fb = c.g(c.bx);
    const float f = my_brent(xmin, c.ax, c.bx, c.cx, c.g(c.ax), fb, c.g(c.cx), t.fn(), c.tol, std::nullopt, &n);
    EXPECT_EQ(n, static_cast<int>(t.steps.size()));
    EXPECT_LE(n, 3);
    EXPECT_EQ(f, c.g(xmin));
    EXPECT_LE(f, fb);
    for (float s : t.steps) {
      EXPECT_LE(f, c.g(s));
      EXPECT_GT(s, std::min(c.ax, c.cx));
      EXPECT_LT(s, std::max(c.ax, c.cx));
    }
  }
}

// On a parabola the first interpolation lands on the vertex. Tolerance: single-precision
// rounding of the interpolation (a few ulps of 0.3).
TEST(MyBrent, ParabolaFoundInOneInterpolation) {
  traced t{[](float x) { return (x - 0.3f) * (x - 0.3f); }, {}};
  float xmin = 0.0f;
  my_brent(xmin, 0.0f, 0.25f, 1.0f, t.g(0.0f), t.g(0.25f), t.g(1.0f), t.fn(), 0.01f);
  ASSERT_FALSE(t.steps.empty());
  EXPECT_NEAR(t.steps[0], 0.3f, 1e-6);
  EXPECT_NEAR(xmin, 0.3f, 1e-6);
}

TEST(MyBrent, BracketWithinToleranceMakesNoEvaluation) {
  traced t{[](float) { return 0.0f; }, {}};
  int n = 5;
  float xmin = 0.0f;
  const float f = my_brent(xmin, 1.0f, 1.001f, 1.002f, 3.0f, 2.0f, 4.0f, t.fn(), 0.01f, std::nullopt, &n);
  EXPECT_TRUE(t.steps.empty());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(xmin, 1.001f);
  EXPECT_EQ(f, 2.0f);
}

TEST(LineSearchRecord, TooShortRecordStops) {
  struct rec_case {
    const char* name;
    int extent;
    bool brent;
    const char* message;
    const char* stop;
  };
  const rec_case cases[] = {
      {"bracketing", 1, false, "Nfeval, shape(rec) 2 1 2", "dmnbrak: size(rec,1) < Nfeval!!!"},
      {"Brent", 2, true, "Nfeval, shape(rec) 3 2 2", "dbrent: size(rec,1) < Nfeval!!!"},
  };
  const auto g = [](float x) { return (x - 1.0f) * (x - 1.0f); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    traced t{g, {}};
    Array2 rec(1, c.extent, 1, 2);
    int n = 0;
    try {
      if (c.brent) {
        float xmin = 0.0f;
        my_brent(xmin, 0.0f, 0.7f, 3.0f, g(0.0f), g(0.7f), g(3.0f), t.fn(), 0.01f, std::nullopt, &n, &rec);
      } else {
        float ax = 0.0f, bx = 1.0f, cx = 0.0f, fa = g(0.0f), fb = 0.0f, fc = 0.0f;
        dmnbrak(ax, bx, cx, fa, fb, fc, t.fn(), std::nullopt, &n, &rec);
      }
      ADD_FAILURE() << "no stop";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.stop(), c.stop);
      EXPECT_EQ(n, c.extent + 1);
    }
  }
}

TEST(Optimz1d, FindsTheMinimumAndReports) {
  traced t{[](float x) { return (x - 0.3f) * (x - 0.3f); }, {}};
  float xmin = -1.0f;
  float f = 0.0f;
  const std::string out = capture_stdout([&] { f = optimz_1d(xmin, 123.0f, 1.0f, 0.09f, t.fn(), 0.01f, {}, true); });
  EXPECT_NEAR(xmin, 0.3f, 1e-6);
  EXPECT_EQ(f, t.g(xmin));
  EXPECT_EQ(t.steps.size(), 5u);  // 2 to bracket (uphill once), 3 of Brent
  EXPECT_EQ(out, "N1,N2, Stp_ini,Stp_fin, ratio  2  3   1.000E+00   3.000E-01   3.000E-01\n");
}

// The search never evaluates without a usable first step: step 0 is taken at once.
TEST(Optimz1d, UnusableFirstStepTakesStepZero) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float stp : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f, -0.0f, -1.0f}) {
    SCOPED_TRACE(stp);
    traced t{[](float x) { return x; }, {}};
    float xmin = 5.0f;
    float f = 0.0f;
    const std::string out = capture_stdout([&] { f = optimz_1d(xmin, 0.0f, stp, 2.5f, t.fn(), 0.01f, {}, true); });
    EXPECT_TRUE(t.steps.empty());
    EXPECT_EQ(xmin, 0.0f);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(out, "line search: the initial step is not a positive finite number; step 0 taken\n");
  }
}

// A direction along which the misfit never decreases ends after 30 shrinks with step 0,
// the value at step 0, and no Brent iteration.
TEST(Optimz1d, NoDecreaseTakesStepZero) {
  traced t{[](float x) { return 1.0f + x; }, {}};
  float xmin = 5.0f;
  float f = 0.0f;
  const std::string out = capture_stdout([&] { f = optimz_1d(xmin, 0.0f, 1.0f, 1.0f, t.fn(), 0.01f, {}, true); });
  EXPECT_EQ(t.steps.size(), 31u);
  EXPECT_EQ(xmin, 0.0f);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(out,
            "line search: the misfit did not decrease along the search direction; step 0 taken\n"
            "N1,N2, Stp_ini,Stp_fin, ratio 31  0   1.000E+00   0.000E+00   0.000E+00\n");
}

// With a smallest step the shrinking gives up once the next trial would fall below it (one
// shrink is always made); a decrease found before that is taken as usual. Catches a floor
// applied to the step just evaluated instead of the next one, or one that skips the shrink.
TEST(Optimz1d, SmallestStepEndsTheShrinking) {
  struct floor_case {
    const char* name;
    std::function<float(float)> g;
    float stp_min;
    std::vector<float> steps;  // the trial steps of the bracketing
    bool step0;                // the search ends at step 0
  };
  const floor_case cases[] = {
      {"never below the start: 1/64 is the last step above 0.01", [](float x) { return 1.0f + x; }, 0.01f,
       {1.0f, 0.25f, 0.0625f, 0.015625f}, true},
      {"1/64 exactly at the floor still counts", [](float x) { return 1.0f + x; }, 0.015625f,
       {1.0f, 0.25f, 0.0625f, 0.015625f}, true},
      {"a floor above the first shrink: one shrink", [](float x) { return 1.0f + x; }, 0.5f, {1.0f, 0.25f}, true},
      {"a decrease above the floor", [](float x) { return x < 0.1f ? 1.0f - x : 1.0f + x; }, 0.01f,
       {1.0f, 0.25f, 0.0625f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    traced t{c.g, {}};
    float xmin = 5.0f;
    const std::string out =
        capture_stdout([&] { optimz_1d(xmin, 0.0f, 1.0f, 1.0f, t.fn(), 0.01f, {}, false, c.stp_min); });
    ASSERT_GE(t.steps.size(), c.steps.size());
    EXPECT_EQ(std::vector<float>(t.steps.begin(), t.steps.begin() + c.steps.size()), c.steps);
    if (c.step0) {
      EXPECT_EQ(t.steps.size(), c.steps.size());
      EXPECT_EQ(xmin, 0.0f);
      EXPECT_EQ(out, "line search: the misfit did not decrease along the search direction; step 0 taken\n");
    } else {
      EXPECT_GT(xmin, 0.0f);
      EXPECT_EQ(out, "");
    }
  }
}

// A misfit that keeps falling along the whole direction used to magnify the bracket until the
// steps overflowed and then forever; the bracket is closed after 30 magnifications and Brent's
// method searches inside it.
TEST(Optimz1d, FallingObjectiveEndsAfterThirtyMagnifications) {
  traced t{[](float x) { return 1.0f - x; }, {}};
  float xmin = 0.0f;
  const std::string out = capture_stdout([&] { optimz_1d(xmin, 0.0f, 1.0f, 1.0f, t.fn(), 0.01f); });
  EXPECT_EQ(t.steps.size(), 2u + 30u + 3u);
  for (float s : t.steps) EXPECT_TRUE(std::isfinite(s));
  EXPECT_TRUE(std::isfinite(xmin));
  EXPECT_GT(xmin, 0.0f);
  EXPECT_EQ(out,
            "line search: no minimum bracketed after 30 magnifications of the step; the last interval is searched\n");
}

// A misfit that is flat along the direction, or not a number at a trial, ends the search at
// step 0 with the value at step 0 at once (it used to run all its evaluations and could commit
// a step with a NaN misfit, or one no lower than the start); so does a search whose best value
// is not below the start. Both searches, with the parabola falling back to the bracketing.
// Catches a NaN compared as if it were a value, and a step committed that is not lower.
TEST(LineSearch, FlatOrNotANumberTakesStepZero) {
  for (const auto& c : vornal::testing::stall_cases()) {
    for (bool parabola : {false, true}) {
      SCOPED_TRACE(c.name + (parabola ? ", parabola" : ""));
      traced t{c.g, {}};
      float xmin = 5.0f;
      float f = 0.0f;
      const float f0 = c.g(0.0f);
      const std::string out = capture_stdout([&] {
        f = parabola ? optimz_parabola(xmin, 1.0f, f0, 0.5f, t.fn(), 0.01f, {}, false)
                     : optimz_1d(xmin, 0.0f, 1.0f, f0, t.fn(), 0.01f, {}, false);
      });
      EXPECT_EQ(xmin, 0.0f);
      EXPECT_EQ(f, f0);
      EXPECT_EQ(out, c.line + "\n");
      // With a positive slope the parabola makes its one trial and hands over to the bracketing.
      ASSERT_EQ(t.steps.size(), c.evaluations);
      for (std::size_t i = 0; i < c.steps.size(); ++i) expect_rel(t.steps[i], c.steps[i], "step " + std::to_string(i));
    }
  }
}

// The same search in other units of the step and of the misfit (the data and the wavelet
// scaled scale the gradient, the direction and so the first step a0, and the misfit): the
// same trial steps relative to a0 and the same decisions, both searches. With Brent's absolute
// tolerance the stop test passed before the first evaluation when a0 was 1e-12. Tolerance:
// rounding of the values in other units (the steps relative to a0 agree within 1e-6).
TEST(LineSearch, SameSearchInOtherUnits) {
  // A valley that is not a parabola, its minimum near 0.6 of the first step.
  auto f = [](double u) { return 2.0 - 1.5 * std::exp(-(u - 0.6) * (u - 0.6) / 0.5) + 0.05 * u; };
  auto slope = [](double u) { return 3.0 * (u - 0.6) / 0.5 * std::exp(-(u - 0.6) * (u - 0.6) / 0.5) + 0.05; };
  struct run {
    std::vector<double> steps;  // relative to a0
    double xmin;
  };
  auto search = [&](bool parabola, double sigma, double kappa) {
    traced t{[&](float a) { return static_cast<float>(kappa * f(a / sigma)); }, {}};
    float xmin = 0.0f;
    const float a0 = static_cast<float>(sigma), f0 = static_cast<float>(kappa * f(0.0));
    const float g0 = static_cast<float>(kappa * slope(0.0) / sigma);
    if (parabola)
      optimz_parabola(xmin, a0, f0, g0, t.fn(), 0.01f, {}, false);
    else
      optimz_1d(xmin, 0.0f, a0, f0, t.fn(), 0.01f, {}, false);
    run r{{}, xmin / sigma};
    for (float s : t.steps) r.steps.push_back(s / sigma);
    return r;
  };
  for (bool parabola : {false, true}) {
    const run ref = search(parabola, 1.0, 1.0);
    EXPECT_GT(ref.xmin, 0.4);
    for (double sigma : {1e-12, 1e-6, 1e6, 1e12})
      for (double kappa : {1e-12, 1.0, 1e12}) {
        SCOPED_TRACE(std::string(parabola ? "parabola" : "bracketing") + ", a0 = " + std::to_string(sigma) +
                     ", misfit times " + std::to_string(kappa));
        const run r = search(parabola, sigma, kappa);
        ASSERT_EQ(r.steps.size(), ref.steps.size());
        for (std::size_t i = 0; i < r.steps.size(); ++i) EXPECT_NEAR(r.steps[i], ref.steps[i], 1e-6) << "step " << i;
        EXPECT_NEAR(r.xmin, ref.xmin, 1e-6);
      }
  }
}

// The search that starts with a parabola from the slope at step 0. On a quadratic the parabola
// through f(0), f'(0) and the first trial is the objective itself: its minimum, tried second
// and taken, is the exact minimiser (tolerance: single-precision rounding of the values); one
// trial alone when that minimum lies within 10 % of the first step. Where the parabola cannot
// be believed the search must be the bracketing's own (the same evaluations and step: catches
// a fallback that re-evaluates or loses the first trial); where its trials do not lower the
// value the shrinking goes on from the smaller of them and still brackets the dip, or ends at
// step 0 through the usual exit.
TEST(OptimzParabola, TakesTheParabolasStepOrFallsBackToTheBracketing) {
  for (const auto& c : vornal::testing::parabola_cases()) {
    SCOPED_TRACE(c.name);
    using pc = vornal::testing::parabola_case;
    traced t{c.g, {}};
    float xmin = -1.0f;
    float f = 0.0f;
    const float f0 = c.g(0.0f);
    const std::string out =
        capture_stdout([&] { f = optimz_parabola(xmin, c.stp, f0, c.g0, t.fn(), 0.01f, {}, true, c.stp_min); });
    ASSERT_GE(t.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) expect_rel(t.steps[i], c.steps[i], "step " + std::to_string(i));
    std::string bracketing;  // the report of the bracketing's search, where it is the model
    switch (c.end) {
      case pc::kTakes:
        EXPECT_EQ(t.steps.size(), c.steps.size());
        expect_rel(xmin, c.xmin, "xmin");
        EXPECT_NE(std::find(t.steps.begin(), t.steps.end(), xmin), t.steps.end()) << "a step not evaluated";
        EXPECT_EQ(f, c.g(xmin));
        break;
      case pc::kFails:
        EXPECT_EQ(t.steps.size(), c.steps.size());
        EXPECT_EQ(xmin, 0.0f);
        EXPECT_EQ(f, f0);
        if (c.rule.empty()) {  // no trial at all, and no report
          EXPECT_EQ(out, "line search: the initial step is not a positive finite number; step 0 taken\n");
          continue;
        }
        EXPECT_EQ(out.rfind("line search: the misfit did not decrease along the search direction; step 0 taken\n", 0),
                  0u);
        break;
      case pc::kAsBracketing: {
        traced b{c.g, {}};
        float xb = -1.0f;
        float fb = 0.0f;
        bracketing = capture_stdout([&] { fb = optimz_1d(xb, 0.0f, c.stp, f0, b.fn(), 0.01f, {}, true, c.stp_min); });
        EXPECT_EQ(t.steps, b.steps);
        EXPECT_EQ(xmin, xb);
        EXPECT_EQ(f, fb);
        break;
      }
      case pc::kLowers:
        EXPECT_GT(t.steps.size(), c.steps.size());
        EXPECT_LT(f, f0);
        EXPECT_EQ(f, c.g(xmin));
        break;
    }
    // One report line: the counts and steps as the bracketing's report has them, then every
    // trial step and the rule that decided.
    ASSERT_GE(out.size(), 2u);
    const std::size_t last = out.rfind('\n', out.size() - 2);
    const std::string report = last == std::string::npos ? out : out.substr(last + 1);
    if (!bracketing.empty()) {
      EXPECT_EQ(report.rfind(bracketing.substr(0, bracketing.size() - 1), 0), 0u) << report;
    }
    std::string steps = "  steps:";
    for (float x : t.steps) steps += " " + vornal::mystring_mod::fmt_es(x, 0, 3);
    EXPECT_NE(report.find(steps + "  rule: " + c.rule + "\n"), std::string::npos) << report;
    EXPECT_EQ(report.rfind("N1,N2, Stp_ini,Stp_fin, ratio", 0), 0u) << report;
  }
}

// The quasi-Newton step's rule: a first trial that lowers the value by at least 1e-4 of what
// the slope promises is taken at once, one evaluation; one that lowers it by less, or not at
// all, goes to the parabola as any other; without the rule (sufficient = 0) the parabola
// decides even where the condition holds. Catches the condition's sign or factor turned round
// and a rule that is in force without being asked for.
TEST(OptimzParabola, SufficientDecreaseTakesTheFirstStep) {
  // f(a) = 1 - 4 a + c a^2, f'(0) = -4: f(1) = c - 3 <= 1 - 4e-4 exactly when c <= 3.9996.
  struct sufficient_case {
    const char* name;
    float c, sufficient;
    std::size_t trials;
    const char* rule;
  };
  const sufficient_case cases[] = {
      {"well below the line: taken", 2.2f, 1e-4f, 1,
       "sufficient decrease at the first step (f(a) <= f(0) + 1.0E-04 a f'(0))"},
      {"just below the line: taken", 3.999f, 1e-4f, 1,
       "sufficient decrease at the first step (f(a) <= f(0) + 1.0E-04 a f'(0))"},
      {"lower, but above the line: the parabola", 3.9999f, 1e-4f, 2, "parabola (its minimum)"},
      {"uphill: the parabola's minimum", 8.0f, 1e-4f, 2, "parabola (its minimum)"},
      {"without the rule: the parabola", 2.0f, 0.0f, 1,
       "parabola (its minimum 1.000E+00 lies within 10 % of the first step)"},
      {"without the rule, its minimum far: two trials", 2.8f, 0.0f, 2, "parabola (its minimum)"},
  };
  for (const sufficient_case& c : cases) {
    SCOPED_TRACE(c.name);
    traced t{[&c](float a) { return 1.0f - 4.0f * a + c.c * a * a; }, {}};
    float xmin = 0.0f;
    const std::string out =
        capture_stdout([&] { optimz_parabola(xmin, 1.0f, 1.0f, -4.0f, t.fn(), 0.01f, {}, true, 0.0f, c.sufficient); });
    EXPECT_EQ(t.steps.size(), c.trials);
    EXPECT_NE(out.find("rule: " + std::string(c.rule) + "\n"), std::string::npos) << out;
    if (c.trials == 1) {
      EXPECT_EQ(xmin, 1.0f);
    }
  }
}

TEST(OptimzParabola, ReportLayout) {
  traced t{[](float x) { return 3.0f * (x - 0.7f) * (x - 0.7f) + 0.5f; }, {}};
  float xmin = 0.0f;
  const std::string out = capture_stdout([&] { optimz_parabola(xmin, 1.0f, 1.97f, -4.2f, t.fn(), 0.01f, {}, true); });
  EXPECT_EQ(
      out,
      "N1,N2, Stp_ini,Stp_fin, ratio  2  0   1.000E+00   7.000E-01   7.000E-01  steps: 1.000E+00 7.000E-01  rule: "
      "parabola (its minimum)\n");
}

TEST(DebugShow, ReportLayout) {
  EXPECT_EQ(capture_stdout([] { debug_show(4, 3, 0.0125f, 0.031f); }),
            "N1,N2, Stp_ini,Stp_fin, ratio  4  3   1.250E-02   3.100E-02   2.480E+00\n");
}

}  // namespace
}  // namespace vornal::myoptim
