// The least-squares wavelet: recovered from traces made with another wavelet, per trace and per
// frequency line, and the figures that compare two wavelets.
#include "source/wavelet_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace vornal {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A wavelet of n samples: a Gaussian-windowed cosine of frequency f (cycles per sample) centred
// on sample c, with phase phi.
std::vector<float> pulse(int n, double f, double c, double width, double phi, double amp = 1.0) {
  std::vector<float> w(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const double x = (t - c) / width;
    w[static_cast<std::size_t>(t)] = static_cast<float>(amp * std::exp(-x * x) * std::cos(2 * kPi * f * (t - c) + phi));
  }
  return w;
}

// Linear convolution of w with the spike train g, first n samples.
std::vector<float> convolve(const std::vector<float>& w, const std::vector<float>& g) {
  const std::size_t n = w.size();
  std::vector<float> out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    if (g[i] != 0.0f)
      for (std::size_t j = 0; i + j < n; ++j) out[i + j] += g[i] * w[j];
  return out;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
  return ab / std::sqrt(aa * bb);
}

// Traces modelled with one wavelet (reflectivities convolved with it) and recorded with
// another, phase-rotated, later and 3 times as strong: the estimate from the first is the
// second. Catches a conjugate on the wrong spectrum (the phase and the delay come out
// reversed), a missing W(f) factor, and a sum over traces that is not the ratio of sums. The
// tolerance: the band where the wavelets hold less than kEpsilon of the peak energy is damped,
// which costs less than 1e-4 of the correlation here.
TEST(WaveletFit, RecoversTheWaveletOfTheRecordedTraces) {
  const int nt = 300;
  const std::vector<float> w_model = pulse(nt, 0.06, 40, 9, 0.0);
  const std::vector<float> w_true = pulse(nt, 0.06, 52, 9, 1.1, 3.0);
  wavelet_fit::init(nt);
  ASSERT_GE(wavelet_fit::padded_length(), 2 * nt);
  const int nf = wavelet_fit::lines();
  std::vector<double> num(2 * static_cast<std::size_t>(nf), 0.0), den(static_cast<std::size_t>(nf), 0.0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 7; ++k) {
    std::vector<float> g(static_cast<std::size_t>(nt), 0.0f);
    for (int i = 0; i < 6; ++i) g[static_cast<std::size_t>(10 + (k * 37 + i * 29) % 150)] += u(rng);
    const std::vector<float> m = convolve(w_model, g), d = convolve(w_true, g);
    wavelet_fit::add_trace(m.data(), d.data(), num.data(), den.data());
  }
  std::vector<float> est(static_cast<std::size_t>(nt));
  wavelet_fit::estimate(w_model.data(), num.data(), den.data(), est.data());
  wavelet_fit::init(0);
  EXPECT_GT(correlation(est, w_true), 0.9999);
  double ee = 0, tt = 0;
  for (int t = 0; t < nt; ++t) ee += double(est[t]) * est[t], tt += double(w_true[t]) * w_true[t];
  EXPECT_NEAR(std::sqrt(ee / tt), 1.0, 1e-3);
}

// Per emitted line: the line of the new wavelet is W times the ratio of the sums, and the
// time-domain wavelet made of the lines holds exactly them. Catches a phase of the wrong sign
// and a line put at the wrong frequency.
TEST(WaveletFit, LinesOfFrequencySelection) {
  const int nw = 3, nt = 64;
  const float sw[nw] = {1.0f, 0.5f, 2.0f}, phw[nw] = {0.3f, -1.0f, 2.5f};
  // Data lines D = H M with H = 2 exp(0.4 i) on every line: the new lines are 2 sw, phw + 0.4.
  std::vector<double> num(2 * nw, 0.0), den(nw, 0.0);
  const std::complex<double> h = std::polar(2.0, 0.4);
  for (int f = 0; f < nw; ++f) {
    const std::complex<double> m = std::polar(0.7 + f, 0.2 * f), d = h * m;
    wavelet_fit::add_line(float(m.real()), float(m.imag()), float(d.real()), float(d.imag()), num.data(), den.data(),
                          f);
  }
  float sw_new[nw], phw_new[nw];
  wavelet_fit::estimate_lines(sw, phw, num.data(), den.data(), nw, sw_new, phw_new);
  for (int f = 0; f < nw; ++f) {
    EXPECT_NEAR(sw_new[f], 2.0 * sw[f] / (1.0 + wavelet_fit::kEpsilon * std::pow((0.7 + nw - 1) / (0.7 + f), 2)), 1e-5);
    EXPECT_NEAR(std::remainder(phw_new[f] - phw[f] - 0.4, 2 * kPi), 0.0, 1e-5);
  }
  std::vector<float> s(nt);
  wavelet_fit::lines_to_trace(sw, phw, nw, nt, s.data());
  for (int m = 1; m <= nw; ++m) {
    std::complex<double> x = 0;
    for (int n = 0; n < nt; ++n) x += double(s[n]) * std::polar(1.0, -2 * kPi * m * n / nt);
    x *= 2.0 / nt;  // the normalisation of the recorded spectra
    EXPECT_NEAR(std::abs(x), sw[m - 1], 1e-5);
    EXPECT_NEAR(std::remainder(std::arg(x) - phw[m - 1], 2 * kPi), 0.0, 1e-5);
  }
}

// The report's figures: a copy 7 samples later and twice as large has amplitude ratio 2, its
// correlation peak 7 samples late (to a fraction of a sample between them: 2.5 samples later
// reads 2.5), and around the period when the wavelets repeat. Catches a shift of the wrong
// sign and a ratio of energies rather than amplitudes.
TEST(WaveletFit, ComparisonFigures) {
  const int nt = 200;
  const float dt = 0.002f;
  const std::vector<float> a = pulse(nt, 0.05, 60, 8, 0.0);
  for (const double lag : {7.0, 2.5, -4.0}) {
    const std::vector<float> b = pulse(nt, 0.05, 60 + lag, 8, 0.0, 2.0);
    const wavelet_fit::comparison c = wavelet_fit::compare(a.data(), b.data(), nt, dt, false);
    EXPECT_NEAR(c.amplitude, 2.0, 1e-3) << lag;
    EXPECT_NEAR(c.shift, lag * dt, 0.1 * dt) << lag;
    EXPECT_LT(c.correlation, lag == 2.5 ? 0.95 : 0.9) << lag;
  }
  // Periodic: a wavelet near the end of the period, its copy wrapped to the start.
  const std::vector<float> p = pulse(nt, 0.05, 195, 6, 0.0);
  std::vector<float> q(nt);
  for (int t = 0; t < nt; ++t) q[static_cast<std::size_t>((t + 10) % nt)] = p[static_cast<std::size_t>(t)];
  EXPECT_NEAR(wavelet_fit::compare(p.data(), q.data(), nt, dt, true).shift, 10 * dt, 1e-6);
  const wavelet_fit::comparison same = wavelet_fit::compare(a.data(), a.data(), nt, dt, false);
  EXPECT_NEAR(same.correlation, 1.0, 1e-12);
  EXPECT_EQ(same.shift, 0.0);
}

}  // namespace
}  // namespace vornal
