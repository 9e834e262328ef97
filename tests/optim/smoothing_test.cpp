// Gradient smoothing: a constant stays constant, a point becomes the stated Gaussian, cleared
// cells stay zero and leak nothing, and the result does not depend on the thread count.
#include "optim/smoothing.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vornal::myoptim {
namespace {

constexpr float kDx = 10.0f;

// Model-shaped 1..nx by 1..nz.
Array2 field(int nx, int nz, float v) {
  Array2 a(1, nx, 1, nz);
  a.fill(v);
  return a;
}

// The masks the gradient mute makes: none, rows 1..3, and a water bottom that varies by column.
enum class mask_kind { none, rows, water };
Array2 mask(int nx, int nz, mask_kind k) {
  Array2 m = field(nx, nz, 1.0f);
  for (int x = 1; x <= nx; ++x) {
    const int bottom = k == mask_kind::rows ? 3 : k == mask_kind::water ? 2 + (x * 7) % 9 : 0;
    for (int z = 1; z <= bottom; ++z) m(x, z) = 0.0f;
  }
  return m;
}

// A constant stays constant up to the model's edges and beside the cleared cells, which stay 0.
// Catches a normalisation over the kernel alone (edges and cleared cells would pull the values
// down) or over the zeros of the cleared cells. Tolerance: the rounding of single-precision sums
// of at most 2r+1 terms per axis in numerator and weight, a few 1e-6.
TEST(GradientSmoothing, ConstantStaysConstant) {
  struct Case {
    float sx, sz;
    mask_kind m;
  };
  const Case cases[] = {{30, 30, mask_kind::none}, {30, 30, mask_kind::rows}, {60, 20, mask_kind::water},
                        {0, 40, mask_kind::water}, {25, 0, mask_kind::rows},  {1e6f, 1e6f, mask_kind::water}};
  const int nx = 37, nz = 23;
  for (const Case& c : cases) {
    const Array2 keep = mask(nx, nz, c.m);
    gradient_smoothing s;
    init_smoothing(s, c.sx, c.sz, kDx, keep);
    Array2 g = field(nx, nz, -2.5f);
    for (int z = 1; z <= nz; ++z)
      for (int x = 1; x <= nx; ++x)
        if (keep(x, z) == 0.0f) g(x, z) = 0.0f;  // as the mute leaves the gradient
    smooth_gradient(s, g);
    for (int z = 1; z <= nz; ++z)
      for (int x = 1; x <= nx; ++x) {
        const float want = keep(x, z) == 0.0f ? 0.0f : -2.5f;
        ASSERT_NEAR(g(x, z), want, 2.5f * 1e-5f) << c.sx << " " << c.sz << " at " << x << "," << z;
        if (want == 0.0f) {
          ASSERT_EQ(g(x, z), 0.0f);
        }
      }
  }
}

// A point away from the edges and the cleared cells (twice the kernel's half-width: every cell of
// its response sees the whole kernel) becomes the sampled Gaussian
// exp(-(i dx)^2/(2 sx^2) - (j dx)^2/(2 sz^2)) for |i dx| <= 3 sx, |j dx| <= 3 sz, normalised to
// the point's value in sum, and nothing beyond. Catches a kernel in cells instead of length
// units, a width that is not the standard deviation, another truncation or an unnormalised
// kernel. Tolerance: single-precision rounding of the taps and sums, 1e-6 of the peak.
// The truncation at 3 sigma leaves a standard deviation of 0.987..0.994 sigma once sigma spans
// 1.5 cells or more (the normal distribution cut at +-3 sigma, sampled): the moments say so.
TEST(GradientSmoothing, PointBecomesTheStatedGaussian) {
  const float sx = 40.0f, sz = 25.0f;  // 4 and 2.5 cells: radii 12 and 7
  const int nx = 51, nz = 33, x0 = 26, z0 = 18;
  gradient_smoothing s;
  init_smoothing(s, sx, sz, kDx, mask(nx, nz, mask_kind::rows));
  ASSERT_EQ(s.rx, 12);
  ASSERT_EQ(s.rz, 7);
  Array2 g = field(nx, nz, 0.0f);
  g(x0, z0) = 3.0f;
  smooth_gradient(s, g);

  auto gauss = [](int k, double sigma, int r) {
    return std::abs(k) <= r ? std::exp(-0.5 * std::pow(k * kDx / sigma, 2)) : 0.0;
  };
  double sumx = 0.0, sumz = 0.0;
  for (int k = -12; k <= 12; ++k) sumx += gauss(k, sx, 12);
  for (int k = -7; k <= 7; ++k) sumz += gauss(k, sz, 7);
  double peak = 3.0 / (sumx * sumz), mass = 0.0, mx2 = 0.0, mz2 = 0.0;
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) {
      const double want = 3.0 * gauss(x - x0, sx, 12) * gauss(z - z0, sz, 7) / (sumx * sumz);
      ASSERT_NEAR(g(x, z), want, 1e-6 * peak) << x << "," << z;
      mass += g(x, z);
      mx2 += g(x, z) * std::pow((x - x0) * kDx, 2);
      mz2 += g(x, z) * std::pow((z - z0) * kDx, 2);
    }
  EXPECT_NEAR(mass, 3.0, 3e-5);
  for (const double ratio : {std::sqrt(mx2 / mass) / sx, std::sqrt(mz2 / mass) / sz}) {
    EXPECT_GE(ratio, 0.985);
    EXPECT_LE(ratio, 1.0);
  }
}

// Whatever the cleared cells hold on input (the mute zeroes them, but a NaN or a huge value
// must not matter either), they come out 0 and the other cells come out as if they held 0,
// bit for bit. Catches smoothing that reads the cleared cells or writes into them.
TEST(GradientSmoothing, ClearedCellsStayZeroAndLeakNothing) {
  const int nx = 30, nz = 20;
  const Array2 keep = mask(nx, nz, mask_kind::water);
  gradient_smoothing s;
  init_smoothing(s, 35.0f, 35.0f, kDx, keep);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Array2 clean = field(nx, nz, 0.0f), dirty = field(nx, nz, 0.0f);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) {
      const bool kept = keep(x, z) != 0.0f;
      clean(x, z) = kept ? u(gen) : 0.0f;
      dirty(x, z) = kept ? clean(x, z) : ((x + z) % 2 ? 1e30f : std::numeric_limits<float>::quiet_NaN());
    }
  smooth_gradient(s, clean);
  smooth_gradient(s, dirty);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) {
      ASSERT_EQ(dirty(x, z), clean(x, z)) << x << "," << z;
      if (keep(x, z) == 0.0f) {
        ASSERT_EQ(dirty(x, z), 0.0f) << x << "," << z;
      }
    }
}

// The rows are divided among the threads whole and every cell's sums run in one order: 1, 2, 3
// and 7 threads give the same bits. Catches a split of the sums across threads.
TEST(GradientSmoothing, IndependentOfThreadCount) {
  const int nx = 45, nz = 26;
  const Array2 keep = mask(nx, nz, mask_kind::water);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Array2 g0 = field(nx, nz, 0.0f);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) g0(x, z) = keep(x, z) * u(gen);
  const int saved = omp_get_max_threads();
  std::vector<float> first;
  for (int threads : {1, 2, 3, 7}) {
    omp_set_num_threads(threads);
    gradient_smoothing s;
    init_smoothing(s, 45.0f, 28.0f, kDx, keep);
    Array2 g = field(nx, nz, 0.0f);
    g.copy_from(g0);
    smooth_gradient(s, g);
    std::vector<float> v(g.data(), g.data() + g.size());
    if (first.empty())
      first = v;
    else
      EXPECT_EQ(v, first) << threads << " threads";
  }
  omp_set_num_threads(saved);
}

// The half-width: floor(3 sigma / dx), nothing for lengths below dx/3 or not positive, never
// more than the axis holds.
TEST(GradientSmoothing, Radius) {
  struct Case {
    float sigma, dx;
    int n, r;
  };
  const Case cases[] = {{0, 10, 100, 0},    {-5, 10, 100, 0},
                        {3.3f, 10, 100, 0}, {10, 10, 100, 3},
                        {150, 10, 100, 45}, {1e30f, 10, 50, 49},
                        {20, 10, 1, 0},     {std::numeric_limits<float>::quiet_NaN(), 10, 100, 0}};
  for (const Case& c : cases) EXPECT_EQ(smoothing_radius(c.sigma, c.dx, c.n), c.r) << c.sigma << " " << c.n;
}

}  // namespace
}  // namespace vornal::myoptim
