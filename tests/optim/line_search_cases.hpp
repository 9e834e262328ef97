// Objectives along a search direction that drive the bracketing through each of its paths,
// with the steps it must evaluate and the bracket it must return (first trial step 1, start
// at step 0). Shared by the one-process and the multi-process line-search tests.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vornal::testing {

inline constexpr double kGrowth = 2.618034;  // magnification of the bracket

// Vertex of the parabola through three points (Lagrange form, in double).
inline double vertex(double a, double fa, double b, double fb, double c, double fc) {
  const double num = (b - a) * (b - a) * (fb - fc) - (b - c) * (b - c) * (fb - fa);
  const double den = (b - a) * (fb - fc) - (b - c) * (fb - fa);
  return b - 0.5 * num / den;
}

// A piecewise-constant objective: value[i] below edge[i], the last value above all edges.
inline std::function<float(float)> steps_of(std::vector<float> edge, std::vector<float> value) {
  return [edge, value](float x) {
    for (std::size_t i = 0; i < edge.size(); ++i)
      if (x < edge[i]) return value[i];
    return value.back();
  };
}

struct bracket_case {
  std::string name;
  std::function<float(float)> g;  // the objective
  std::vector<double> steps;      // steps evaluated, in order
  double ax, bx, cx;              // bracket returned
};

inline std::vector<bracket_case> bracket_cases() {
  const double c1 = 1.0 + kGrowth;  // the first magnified point
  std::vector<bracket_case> cs;
  auto add = [&cs](std::string name, std::function<float(float)> g, std::vector<double> steps, double ax, double bx,
                   double cx) {
    cs.push_back({std::move(name), std::move(g), std::move(steps), ax, bx, cx});
  };

  add(
      "downhill then uphill: bracket after two evaluations", [](float x) { return (x - 1.0f) * (x - 1.0f); }, {1.0, c1},
      0.0, 1.0, c1);

  add(
      "uphill first step: shrink by four until below the start", [](float x) { return (x - 0.1f) * (x - 0.1f); },
      {1.0, 0.25, 0.0625}, 0.0, 0.0625, 0.25);

  {  // the parabola's vertex lies between middle and outer point and is lowest (codes 2, 3)
    const double v = vertex(0, 9, 1, 4, c1, (c1 - 3) * (c1 - 3));
    add(
        "inner parabolic point, lowest", [](float x) { return (x - 3.0f) * (x - 3.0f); }, {1.0, c1, v}, 1.0, v, c1);
  }
  {  // the inner point is above the middle value: it becomes the outer point (codes 2, 4)
    const double v = vertex(0, 1, 1, 0.5, c1, 0.4);
    add("inner parabolic point above the middle", steps_of({0.5f, 1.5f, 3.0f}, {1.0f, 0.5f, 0.6f, 0.4f}), {1.0, c1, v},
        0.0, 1.0, v);
  }
  {  // the inner point lies between the middle and outer values: magnify (codes 2, 40)
    const double v = vertex(0, 1, 1, 0.5, c1, 0.4);
    const double m = c1 + kGrowth * (c1 - 1.0);
    add("inner parabolic point between", steps_of({0.5f, 1.5f, 3.0f, 5.0f}, {1.0f, 0.5f, 0.45f, 0.4f, 10.0f}),
        {1.0, c1, v, m}, 1.0, c1, m);
  }
  {  // the vertex lies beyond the outer point and is lower: one magnification more (codes 5, 6)
    const double v = vertex(0, 1, 1, 0.5, c1, -0.5);
    const double m = v + kGrowth * (v - c1);
    add("outer parabolic point, lower", steps_of({0.5f, 1.5f, 5.0f, 15.0f}, {1.0f, 0.5f, -0.5f, -1.0f, 5.0f}),
        {1.0, c1, v, m}, c1, v, m);
  }
  {  // the vertex lies beyond the outer point but is not lower (codes 5, 60)
    const double v = vertex(0, 1, 1, 0.5, c1, -0.5);
    add("outer parabolic point, not lower", steps_of({0.5f, 1.5f, 5.0f}, {1.0f, 0.5f, -0.5f, 0.0f}), {1.0, c1, v}, 1.0,
        c1, v);
  }
  {  // the vertex (1000) lies beyond the limit 100 intervals out: evaluate at the limit (code 7)
    const double ulim = 1.0 + 100.0 * (c1 - 1.0);
    add(
        "parabolic point beyond the limit", [](float x) { return x < 200.0f ? (x * x - 2000.0f * x) / 1e6f : 1e3f; },
        {1.0, c1, ulim}, 1.0, c1, ulim);
  }
  {  // concave start: the parabola is no guide, take a default magnification (code 8)
    const double m = c1 + kGrowth * (c1 - 1.0);
    add(
        "default magnification", [](float x) { return x < 5.0f ? -x * x : 1000.0f; }, {1.0, c1, m}, 1.0, c1, m);
  }
  return cs;
}

// Objectives for the search that starts with a parabola through the value and the slope at
// step 0 and the value at the first trial step, with what must come of them. Values chosen
// so that the parabola's minimum is exact in single precision where the report prints it.
struct parabola_case {
  enum ending {
    kTakes,         // the parabola takes xmin after exactly `steps`
    kFails,         // step 0 after exactly `steps`
    kAsBracketing,  // the same evaluations and step as the bracketing's search from stp
    kLowers,        // `steps` first, then a step whose value lies below the start
  };
  std::string name;
  std::function<float(float)> g;  // the objective
  float g0;                       // the slope at step 0 handed to the search
  float stp;                      // the first trial step
  float stp_min;                  // the smallest step of the shrinking
  std::vector<double> steps;      // the trial steps (all of them, or the first ones)
  ending end;
  double xmin;       // with kTakes: the step taken
  std::string rule;  // the report's rule
};

inline std::vector<parabola_case> parabola_cases() {
  using c = parabola_case;
  std::vector<parabola_case> cs;
  auto add = [&cs](std::string name, std::function<float(float)> g, float g0, float stp, float stp_min,
                   std::vector<double> steps, c::ending end, double xmin, std::string rule) {
    cs.push_back({std::move(name), std::move(g), g0, stp, stp_min, std::move(steps), end, xmin, std::move(rule)});
  };
  const auto quadratic = [](float x) { return 3.0f * (x - 0.7f) * (x - 0.7f) + 0.5f; };  // f'(0) = -4.2
  const float q0 = -4.2f;
  const std::string its_minimum = "parabola (its minimum)";

  add("quadratic, first step short of the minimum", quadratic, q0, 0.3f, 0, {0.3, 0.7}, c::kTakes, 0.7, its_minimum);
  add("quadratic, first step beyond the minimum", quadratic, q0, 1.0f, 0, {1.0, 0.7}, c::kTakes, 0.7, its_minimum);
  add("quadratic, first step uphill", quadratic, q0, 2.0f, 0, {2.0, 0.7}, c::kTakes, 0.7, its_minimum);
  add("quadratic, minimum 12.5 % short of the first step: tried", quadratic, q0, 0.8f, 0, {0.8, 0.7}, c::kTakes, 0.7,
      its_minimum);
  add("quadratic, minimum within 10 % of the first step: one trial", quadratic, q0, 0.75f, 0, {0.75}, c::kTakes, 0.75,
      "parabola (its minimum 7.000E-01 lies within 10 % of the first step)");
  add(
      "the first step lower than the parabola's minimum", [](float x) { return 1.0f - 0.5f * x; }, -2.0f, 1.0f, 0,
      {1.0, 2.0 / 3.0}, c::kTakes, 1.0, "parabola (the first step, lower than at its minimum 6.667E-01)");
  add(
      "slope not negative", [](float x) { return (x - 0.3f) * (x - 0.3f); }, 0.6f, 1.0f, 0, {1.0}, c::kAsBracketing, 0,
      "bracketing and Brent (the slope at step 0, 6.000E-01, is not negative)");
  add(
      "concave: the parabola has no minimum", [](float x) { return x < 5.0f ? 1.0f - 0.5f * x - x * x : 100.0f; },
      -0.5f, 1.0f, 0, {1.0}, c::kAsBracketing, 0,
      "bracketing and Brent (the parabola has no minimum (curvature -1.000E+00))");
  add(
      "minimum far beyond: the bracket grows", [](float x) { return (x - 64.0f) * (x - 64.0f) / 1024.0f; }, -0.125f,
      1.0f, 0, {1.0}, c::kAsBracketing, 0,
      "bracketing and Brent (the parabola's minimum 6.400E+01 lies outside 0.1..10 times the first step)");
  add(
      "minimum far inside: the bracket shrinks", [](float x) { return (x - 0.03125f) * (x - 0.03125f); }, -0.0625f,
      1.0f, 0, {1.0}, c::kAsBracketing, 0,
      "bracketing and Brent (the parabola's minimum 3.125E-02 lies outside 0.1..10 times the first step)");
  add(
      "a narrow dip the parabola misses: shrinking from its minimum",
      [](float x) { return x >= 0.05f && x <= 0.1f ? 0.5f : 1.0f + x; }, -2.0f, 1.0f, 0, {1.0, 1.0 / 3.0, 1.0 / 12.0},
      c::kLowers, 0, "bracketing and Brent (the parabola's steps did not lower the misfit)");
  add(
      "a misleading slope where nothing is lower: step 0", [](float x) { return 1.0f + x; }, -1.0f, 1.0f, 0.01f,
      {1.0, 0.25, 0.0625, 0.015625}, c::kFails, 0,
      "bracketing, no decrease (the parabola's steps did not lower the misfit)");
  add(
      "rank 0's first step not a number", [](float x) { return x; }, -1.0f, std::nanf(""), 0, {}, c::kFails, 0, "");
  return cs;
}

// Objectives along which the bracketing must end the search at step 0 at once, with the steps
// it evaluates first, how many evaluations there are in all, and the line it says: a misfit
// that does not change, or that is not a number at some trial. And one whose bracket holds no
// value below the start, so that Brent's method ends where it began.
struct stall_case {
  std::string name;
  std::function<float(float)> g;
  std::vector<double> steps;  // the first trial steps
  std::size_t evaluations;    // all of them
  std::string line;           // the search's line before its report
};

inline std::vector<stall_case> stall_cases() {
  const double c1 = 1.0 + kGrowth;
  const float nan = std::nanf("");
  const std::string taken = "; step 0 taken";
  return {
      {"flat", [](float) { return 2.0f; }, {1.0, c1}, 2,
       "line search: the misfit is the same at steps 0.000E+00, 1.000E+00 and 3.618E+00 (flat along the search "
       "direction)" + taken},
      {"not a number at the first trial", [nan](float x) { return x > 0.0f ? nan : 1.0f; }, {1.0}, 1,
       "line search: the misfit is not a number at step 1.000E+00" + taken},
      {"not a number while shrinking", [nan](float x) { return x == 0.0f ? 1.0f : (x > 0.5f ? 2.0f : nan); },
       {1.0, 0.25}, 2, "line search: the misfit is not a number at step 2.500E-01" + taken},
      {"not a number while growing", [nan](float x) { return x == 0.0f ? 1.0f : (x < 2.0f ? 0.5f : nan); },
       {1.0, c1}, 2, "line search: the misfit is not a number at step 3.618E+00" + taken},
      {"no value of the bracket below the start",
       [](float x) { return x == 0.0f || std::fabs(x - 1.0f) < 1e-3f ? 1.0f : (x < 1.0f ? 1.5f : 2.0f); }, {1.0, c1},
       5, "line search: the misfit did not decrease along the search direction" + taken},
  };
}

}  // namespace vornal::testing
