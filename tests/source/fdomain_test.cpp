// Frequency-domain traces: the scaled spectra of simulated lines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/setup.hpp"
#include "source/source_multi.hpp"

namespace vornal {
namespace {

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

}  // namespace
}  // namespace vornal
