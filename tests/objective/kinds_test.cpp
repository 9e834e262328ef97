// Every misfit kind's value against its adjoint source by finite differences on small gathers,
// the values that the formulas fix, the double sums, and the Hilbert transform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "objective/hilbert.hpp"
#include "objective/objective.hpp"

namespace vornal::objective {
namespace {

constexpr int kNt = 64, kNb = 4;
constexpr double kEps = 0.01;

// A smooth wavelet-like trace: a Gaussian-windowed cosine, its centre and frequency set by k.
float wave(int t, int k) {
  const double c = 18.0 + 7.0 * k, s = 6.0 + k;
  return static_cast<float>(std::exp(-((t - c) * (t - c)) / (2 * s * s)) * std::cos(0.35 * (t - c) + 0.4 * k));
}

struct gather {
  Array2 c{1, kNt, 1, kNb}, o{1, kNt, 1, kNb}, w{1, kNt, 1, kNb};
  bool weighted = false;
};

// The cases of the table: the simulated traces c and the recorded o.
struct fd_case {
  const char* name;
  double scale;      // o = scale c + noise
  double noise;      // relative to the trace's peak
  int zero_sim = 0;  // this trace of c is zero
  int dead = 0;      // this trace of o is zero
  bool weighted = false;
};

gather make(const fd_case& fc) {
  gather g;
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int k = 1; k <= kNb; ++k)
    for (int t = 1; t <= kNt; ++t) {
      g.c(t, k) = k == fc.zero_sim ? 0.0f : wave(t, k);
      // The recorded trace: scaled, shifted by a sample and with noise, so that no kind fits it.
      const double o = fc.scale * wave(t - 1, k) + fc.noise * n(rng);
      g.o(t, k) = k == fc.dead ? 0.0f : static_cast<float>(o);
      const double r = (t - 1.0) / (kNt - 1.0);
      g.w(t, k) = r < 0.1 ? 0.0f : static_cast<float>(std::min(1.0, 0.3 + r));
    }
  g.weighted = fc.weighted;
  return g;
}

double value(kind k, gather& g, const Array2& c, Array2& e, workspace& ws) {
  trace_pairs tp(c, g.o, g.weighted ? &g.w : nullptr, kNb, kNt, ws.trace);
  switch (k) {
    case kind::difference:
      return difference(tp, e);
    case kind::gain:
      return gain(tp, kEps, ws, e);
    case kind::correlation:
      return correlation(tp, kEps, ws, e);
    case kind::envelope:
      return envelope(tp, kEps, ws, e);
    case kind::gain_as_written:
      break;
  }
  return gain_as_written(tp, ws, e);
}

// dJ/dh along a direction d of the simulated traces against 2 <e, d>, e = (1/2) dJ/dc the
// adjoint source the kind writes: for every kind and every case of the table (the data at the
// modelled amplitude; three times it; of the other polarity; a trace without simulated energy,
// where the stabiliser alone keeps the normalised kinds finite; a dead recorded trace; weights
// with a zero stretch and a ramp). Catches a derivative with a term missing (the gain's
// derivative, the stabiliser's dependence on every trace), of the wrong sign or scale, a weight
// applied once, or a Hilbert transform whose transpose is not -H. Tolerance 1e-3: central
// differences of single-precision traces over steps of 1e-3 of their size (they agree within
// 2e-4; the envelope's stabiliser counted half, as a slip once had it, misses by 0.5 %).
TEST(MisfitKinds, AdjointSourceMatchesFiniteDifferences) {
  const fd_case cases[] = {
      {"plain", 1.0, 0.05},
      {"o = 3c + noise", 3.0, 0.05},
      {"o = -c + noise", -1.0, 0.05},
      {"a trace with zero simulated energy", 1.0, 0.05, 2},
      {"a dead recorded trace", 3.0, 0.05, 0, 3},
      {"weights", 3.0, 0.05, 0, 0, true},
  };
  for (kind k : {kind::difference, kind::gain, kind::correlation, kind::envelope}) {
    for (const fd_case& fc : cases) {
      SCOPED_TRACE(name_of(k) + ", " + fc.name);
      gather g = make(fc);
      workspace ws;
      Array2 e(1, kNt, 1, kNb), scratch(1, kNt, 1, kNb);
      value(k, g, g.c, e, ws);
      Array2 d(1, kNt, 1, kNb), cp(1, kNt, 1, kNb);
      for (int j = 1; j <= kNb; ++j)
        for (int t = 1; t <= kNt; ++t) d(t, j) = static_cast<float>(0.7 * std::sin(0.21 * t * j + j) + 0.3);
      double pred = 0.0;
      for (int j = 1; j <= kNb; ++j)
        for (int t = 1; t <= kNt; ++t) pred += 2.0 * e(t, j) * d(t, j);
      const float h = 1e-3f;
      auto at = [&](float s) {
        for (int j = 1; j <= kNb; ++j)
          for (int t = 1; t <= kNt; ++t) cp(t, j) = g.c(t, j) + s * d(t, j);
        return value(k, g, cp, scratch, ws);
      };
      const double fd = (at(h) - at(-h)) / (2.0 * h);
      EXPECT_NEAR(fd, pred, 1e-3 * std::fabs(pred) + 1e-9) << "fd " << fd << " predicted " << pred;
    }
  }
}

// What the formulas fix: the gain and the correlation ignore each trace's amplitude and
// polarity (o = 3c, o = -c: the misfit of eps alone), the correlation counts 2 per trace of
// the opposite polarity, the envelope ignores the polarity and the difference does not.
// Tolerance: eps = 0.01 of the mean trace energy leaves misfits of that order.
TEST(MisfitKinds, ValuesOfScaledAndReversedData) {
  struct value_case {
    kind k;
    double scale;
    double lo, hi;  // the misfit expected, relative to sum |o|^2 (difference, gain, envelope)
                    // or to nb (correlation)
  };
  const value_case cases[] = {
      {kind::difference, 3.0, 4.0 / 9.0 - 1e-6, 4.0 / 9.0 + 1e-6},
      {kind::gain, 3.0, 0.0, 1e-4},
      {kind::gain, -1.0, 0.0, 1e-4},
      {kind::correlation, 3.0, 0.0, 1e-2},
      {kind::correlation, -1.0, 2.0 - 1e-2, 2.0},
      {kind::envelope, -1.0, 0.0, 1e-6},
      {kind::gain_as_written, 3.0, 0.0, 1e-12},
  };
  for (const value_case& vc : cases) {
    SCOPED_TRACE(name_of(vc.k) + ", scale " + std::to_string(vc.scale));
    gather g = make({"", 1.0, 0.0});
    double oo = 0.0;
    for (int k = 1; k <= kNb; ++k)
      for (int t = 1; t <= kNt; ++t) {
        g.o(t, k) = static_cast<float>(vc.scale * g.c(t, k));
        oo += static_cast<double>(g.o(t, k)) * g.o(t, k);
      }
    workspace ws;
    Array2 e(1, kNt, 1, kNb);
    const double j = value(vc.k, g, g.c, e, ws) / (vc.k == kind::correlation ? kNb : oo);
    EXPECT_GE(j, vc.lo);
    EXPECT_LE(j, vc.hi);
  }
}

// The misfit of a 2000 x 20000 gather in double precision against a long-double reference:
// the single-precision sums of the original measure erred by 1e-6 to 1e-5 at this size, the
// size of the differences a late line search compares. Tolerance 1e-10: sums of 4e7 squares in
// double, per trace and over traces.
TEST(MisfitKinds, DoubleSumsOfALargeGather) {
  constexpr int nt = 20000, nb = 2000;
  Array2 c(1, nt, 1, nb), o(1, nt, 1, nb), e(1, nt, 1, nb);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  long double ref = 0.0L;
  for (int k = 1; k <= nb; ++k)
    for (int t = 1; t <= nt; ++t) {
      c(t, k) = u(rng);
      o(t, k) = u(rng);
      const float r = c(t, k) - o(t, k);
      ref += static_cast<long double>(r) * r;
    }
  std::vector<float> scratch;
  trace_pairs tp(c, o, nullptr, nb, nt, scratch);
  const double j = difference(tp, e);
  EXPECT_LT(std::fabs(static_cast<long double>(j) - ref) / ref, 1e-10L);
}

// H is the Hilbert transform (a windowed cosine becomes the windowed sine, away from the ends)
// and its transpose is -H to rounding, which the envelope's adjoint source relies on.
TEST(Hilbert, TransformsACosineToASineAndIsAntisymmetric) {
  constexpr int nt = 300;
  hilbert h(nt);
  std::vector<float> x(nt), hx(nt), y(nt), hy(nt);
  for (int t = 0; t < nt; ++t) {
    const double g = std::exp(-std::pow((t - 150.0) / 40.0, 2));
    x[t] = static_cast<float>(g * std::cos(0.6 * t));
    y[t] = static_cast<float>(std::sin(0.05 * t * t / nt) + 0.1 * t / nt);
  }
  h.apply(x.data(), hx.data());
  h.apply(y.data(), hy.data());
  for (int t = 100; t <= 200; ++t) {
    const double g = std::exp(-std::pow((t - 150.0) / 40.0, 2));
    EXPECT_NEAR(hx[t], g * std::sin(0.6 * t), 2e-3) << "sample " << t;
  }
  double xy = 0.0, yx = 0.0, norm = 0.0;
  for (int t = 0; t < nt; ++t) {
    xy += static_cast<double>(hx[t]) * y[t];
    yx += static_cast<double>(x[t]) * hy[t];
    norm += std::fabs(static_cast<double>(hx[t]) * y[t]);
  }
  EXPECT_NEAR(xy, -yx, 1e-6 * norm);
}

}  // namespace
}  // namespace vornal::objective
