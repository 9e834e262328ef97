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

}  // namespace vornal::testing
