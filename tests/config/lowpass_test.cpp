// The low-pass filter of frequency continuation: its pass and stop band figures, its
// causality and delay, and that it is off without fmax.
#include "config/lowpass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vornal {
namespace {

// The amplitude of a trace's spectrum at frequency f, by direct summation in double.
double amplitude(const std::vector<float>& h, double f, double dt) {
  std::complex<double> s = 0.0;
  for (std::size_t k = 0; k < h.size(); ++k) s += static_cast<double>(h[k]) * std::polar(1.0, -2.0 * M_PI * f * k * dt);
  return std::abs(s);
}

// The filter as apply() runs it: the response to a unit impulse at sample 0 of a trace long
// enough to hold all 2L+1 taps, measured on a fine frequency grid up to the Nyquist
// frequency. Catches a wrong window, cut-off or normalisation; the 1 % bounds are the
// figures promised (the design aims at 0.5 %).
TEST(Lowpass, PassAndStopBands) {
  struct band_case {
    float fmax, dt;
  };
  for (const band_case c : {band_case{3.0f, 0.001f}, band_case{8.0f, 0.002f}, band_case{40.0f, 0.004f},
                            band_case{100.0f, 0.004f}}) {
    SCOPED_TRACE("fmax " + std::to_string(c.fmax) + " dt " + std::to_string(c.dt));
    const int L = lowpass::half_length(c.fmax, c.dt);
    const int nt = 2 * L + 101;
    lowpass::init(c.fmax, c.dt, nt);
    ASSERT_TRUE(lowpass::active());
    EXPECT_EQ(lowpass::delay(), L);
    std::vector<float> h(static_cast<std::size_t>(nt), 0.0f);
    h[0] = 1.0f;
    lowpass::apply(h.data());
    const double nyquist = 0.5 / c.dt;
    double worst_pass = 0.0, worst_stop = 0.0;
    for (double f = 0.0; f <= nyquist; f += nyquist / 4000.0) {
      const double a = amplitude(h, f, c.dt);
      if (f <= 0.7 * c.fmax) worst_pass = std::max(worst_pass, std::abs(a - 1.0));
      if (f >= 1.3 * c.fmax) worst_stop = std::max(worst_stop, a);
    }
    EXPECT_LT(worst_pass, 0.01);
    EXPECT_LT(worst_stop, 0.01);
    // Half amplitude at the cut-off.
    EXPECT_NEAR(amplitude(h, c.fmax, c.dt), 0.5, 0.01);
  }
  lowpass::init(0.0f, 0.001f, 100);
}

// Causal with the delay L and linear: an impulse at sample k0 gives the taps from k0 on and
// nothing before (a filter that spread before the impulse could not be given to the
// wavelet); the symmetric taps peak at k0 + L. The bound is float rounding of the FFT.
TEST(Lowpass, CausalSymmetricAndDelayed) {
  const float fmax = 10.0f, dt = 0.002f;
  const int nt = 500, k0 = 37;
  lowpass::init(fmax, dt, nt);
  const int L = lowpass::delay();
  std::vector<float> x(nt, 0.0f), y(nt, 0.0f);
  x[0] = 1.0f;
  y[k0] = 1.0f;
  lowpass::apply(x.data());
  lowpass::apply(y.data());
  float peak = 0.0f;
  int at = -1;
  for (int k = 0; k < nt; ++k) {
    if (std::abs(y[k]) > peak) peak = std::abs(y[k]), at = k;
    if (k < k0) {
      EXPECT_NEAR(y[k], 0.0f, 1e-6f) << "sample " << k;
    } else {
      EXPECT_NEAR(y[k], x[k - k0], 1e-6f) << "sample " << k;
    }
  }
  EXPECT_EQ(at, k0 + L);
  for (int k = 0; k <= L && L + k < nt; ++k) EXPECT_NEAR(x[L - k], x[L + k], 1e-6f);
  lowpass::init(0.0f, dt, nt);
}

// Without fmax nothing changes, and the delay grows as 1/fmax (about 2.2/fmax seconds).
TEST(Lowpass, OffWithoutFmaxAndDelayScale) {
  lowpass::init(-1.0f, 0.001f, 100);
  EXPECT_FALSE(lowpass::active());
  std::vector<float> x = {1.0f, -2.0f, 3.0f};
  lowpass::apply(x.data());
  EXPECT_EQ(x, (std::vector<float>{1.0f, -2.0f, 3.0f}));
  for (float fmax : {3.0f, 5.0f, 8.0f}) {
    const double seconds = lowpass::half_length(fmax, 0.001f) * 0.001;
    EXPECT_NEAR(seconds * fmax, 2.2, 0.05) << fmax;
  }
}

}  // namespace
}  // namespace vornal
