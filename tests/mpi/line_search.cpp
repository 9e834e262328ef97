// Line search on 3 processes: only rank 0's objective values are meaningful (the others'
// objective returns garbage), the objective broadcasts the step from rank 0 as the inversion's
// does, and every process must evaluate the same steps the same number of times. A process
// out of step would deadlock or evaluate different steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/mympi0.hpp"
#include "optim/line_search_cases.hpp"
#include "optim/myoptim.hpp"
#include "support/test_support.hpp"

namespace vornal::myoptim {
namespace {

using vornal::testing::capture_stdout;

// The objective as every process sees it: the step comes from rank 0, the value is rank 0's
// alone (0 on rank 1, 1e30 on rank 2).
struct ranked {
  std::function<float(float)> g;
  std::vector<float> steps;
  objective fn() {
    return [this](float& x) {
      mympi0::bcast(x);
      steps.push_back(x);
      if (mympi0::rank == 0) return g(x);
      return mympi0::rank == 1 ? 0.0f : 1e30f;
    };
  }
};

// The same search on rank 0 alone, without state codes.
struct local {
  std::function<float(float)> g;
  std::vector<float> steps;
  objective fn() {
    return [this](float& x) {
      steps.push_back(x);
      return g(x);
    };
  }
};

// Rank 0's values, received on every process.
std::vector<float> from_rank0(const std::vector<float>& v) {
  std::int32_t n = static_cast<std::int32_t>(v.size());
  mympi0::bcast(n);
  std::vector<float> out = mympi0::rank == 0 ? v : std::vector<float>(n);
  mympi0::bcast(out.data(), out.size());
  return out;
}

struct search_case {
  std::string name;
  std::function<float(float)> g;
  float stp;  // rank 0's first trial step
};

std::vector<search_case> search_cases() {
  std::vector<search_case> cs;
  for (auto& c : vornal::testing::bracket_cases()) cs.push_back({c.name, c.g, 1.0f});
  cs.push_back({"parabola, uphill once", [](float x) { return (x - 0.3f) * (x - 0.3f); }, 1.0f});
  cs.push_back({"small first step", [](float x) { return (x - 0.3f) * (x - 0.3f); }, 1e-3f});
  cs.push_back({"never below the start: 30 shrinks, step 0", [](float x) { return 1.0f + x; }, 1.0f});
  cs.push_back({"falling: 30 magnifications", [](float x) { return 2.0f - x; }, 1.0f});
  for (auto& c : vornal::testing::stall_cases()) cs.push_back({c.name, c.g, 1.0f});
  cs.push_back({"rank 0's first step not a number", [](float x) { return x; }, std::nanf("")});
  cs.push_back({"rank 0's first step zero", [](float x) { return x; }, 0.0f});
  cs.push_back({"rank 0's first step infinite", [](float x) { return x; }, std::numeric_limits<float>::infinity()});
  return cs;
}

// Every process evaluates rank 0's steps, as many as rank 0, and rank 0 ends where the same
// search on one process ends (exactly: the same single-precision decisions).
TEST(LineSearchMpi, AllProcessesEvaluateRankZerosSteps) {
  ASSERT_EQ(mympi0::nsize, 3);
  const int rank = mympi0::rank;
  for (const auto& c : search_cases()) {
    SCOPED_TRACE(c.name);
    const float f0 = c.g(0.0f);
    ranked r{c.g, {}};
    float xmin = -3.0f;
    // The other processes pass meaningless start values; only rank 0's count.
    const float stp = rank == 0 ? c.stp : (rank == 1 ? 1.0f : std::nanf(""));
    const float my_f0 = rank == 0 ? f0 : -1.0f;
    float f = 0.0f;
    const std::string out = capture_stdout([&] { f = optimz_1d(xmin, 0.0f, stp, my_f0, r.fn(), 0.01f, rank, true); });

    EXPECT_EQ(r.steps, from_rank0(r.steps));
    if (rank != 0) {
      EXPECT_EQ(out, "");
      continue;
    }
    local l{c.g, {}};
    float xmin1 = -3.0f;
    std::string out1;
    const float f1 = [&] {
      float v = 0.0f;
      out1 = capture_stdout([&] { v = optimz_1d(xmin1, 0.0f, c.stp, f0, l.fn(), 0.01f, std::nullopt, true); });
      return v;
    }();
    EXPECT_EQ(r.steps, l.steps);
    EXPECT_EQ(xmin, xmin1);
    EXPECT_EQ(f, f1);
    EXPECT_EQ(out, out1);
    EXPECT_NE(out, "");
  }
}

// The same with the parabola first: rank 0's slope and values alone decide (the others pass
// meaningless ones), every process evaluates rank 0's steps, and rank 0 ends as the search on
// one process does, on every path: the parabola's step, the fallback to the bracketing, step 0.
TEST(LineSearchMpi, ParabolaKeepsProcessesInStep) {
  const int rank = mympi0::rank;
  for (const auto& c : vornal::testing::parabola_cases()) {
    SCOPED_TRACE(c.name);
    const float f0 = c.g(0.0f);
    ranked r{c.g, {}};
    float xmin = -3.0f;
    float f = 0.0f;
    const float junk = rank == 1 ? 1.0f : std::nanf("");
    const std::string out = capture_stdout([&] {
      f = optimz_parabola(xmin, rank == 0 ? c.stp : junk, rank == 0 ? f0 : junk, rank == 0 ? c.g0 : -junk, r.fn(),
                          0.01f, rank, true, rank == 0 ? c.stp_min : 1e30f);
    });
    mympi0::barrier();
    EXPECT_EQ(r.steps, from_rank0(r.steps));
    if (rank != 0) {
      EXPECT_EQ(out, "");
      continue;
    }
    local l{c.g, {}};
    float xmin1 = -3.0f;
    float f1 = 0.0f;
    const std::string out1 = capture_stdout(
        [&] { f1 = optimz_parabola(xmin1, c.stp, f0, c.g0, l.fn(), 0.01f, std::nullopt, true, c.stp_min); });
    EXPECT_EQ(r.steps, l.steps);
    EXPECT_EQ(xmin, xmin1);
    EXPECT_EQ(f, f1);
    EXPECT_EQ(out, out1);
    EXPECT_NE(out, "");
  }
}

// The exits that take step 0 leave every process with step 0 and no further collective call
// pending: a barrier right after the search completes on all.
TEST(LineSearchMpi, StepZeroExitsKeepProcessesInStep) {
  const int rank = mympi0::rank;
  struct exit_case {
    const char* name;
    std::function<float(float)> g;
    float stp;
    std::size_t evaluations;
    float stp_min = 0.0f;  // rank 0's smallest step (the others pass a meaningless one)
  };
  const exit_case cases[] = {
      {"no decrease", [](float x) { return 1.0f + x; }, 1.0f, 31},
      {"negative first step", [](float x) { return 1.0f + x; }, -1.0f, 0},
      {"no decrease above the smallest step", [](float x) { return 1.0f + x; }, 1.0f, 4, 0.01f},
      {"flat", [](float) { return 1.0f; }, 1.0f, 2},
      {"not a number while shrinking", [](float x) { return x > 0.5f ? 2.0f : std::nanf(""); }, 1.0f, 2},
      {"not a number while growing", [](float x) { return x < 2.0f ? 0.5f : std::nanf(""); }, 1.0f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ranked r{c.g, {}};
    float xmin = -3.0f;
    float f = 0.0f;
    capture_stdout([&] {
      f = optimz_1d(xmin, 0.0f, rank == 0 ? c.stp : 1.0f, rank == 0 ? 1.0f : 7.0f, r.fn(), 0.01f, rank, false,
                    rank == 0 ? c.stp_min : 1e30f);
    });
    mympi0::barrier();
    EXPECT_EQ(r.steps.size(), c.evaluations);
    EXPECT_EQ(xmin, 0.0f);
    EXPECT_EQ(f, rank == 0 ? 1.0f : 7.0f);
  }
}

}  // namespace
}  // namespace vornal::myoptim
