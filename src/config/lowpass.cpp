// The low-pass filter of frequency continuation: design (Kaiser-windowed sinc) and
// application by FFT. The shape and why it is delayed: lowpass.hpp.
#include "config/lowpass.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "config/setup.hpp"
#include "core/fatal.hpp"

namespace vornal::lowpass {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Ripple of the design in both bands: 0.5 %, inside the 1 % promised, since the window
// formulas below are approximations (the unit test measures the figures).
constexpr double kRipple = 0.005;
constexpr double kPassEdge = 0.7, kStopEdge = 1.3;  // band edges, fractions of fmax

// Attenuation A (dB) of the ripple and the Kaiser window's beta for it.
double attenuation() { return -20.0 * std::log10(kRipple); }
double kaiser_beta(double a) { return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0); }

// Modified Bessel function I0 by its power series (converges for every argument used here).
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = 0.25 * x * x;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Process-wide filter state (main thread only).
struct state {
  int nt = 0;    // trace length, samples
  int L = 0;     // half-length and delay, samples
  int np = 0;    // padded transform length >= nt + 2L
  double dt = 0.0;
  std::vector<double> taps;                   // h(0..2L)
  std::vector<std::complex<double>> lines;    // gain at line m = 0..nt/2, f = m/(nt dt)
  float* buf = nullptr;                       // np reals
  fftwf_complex* spectrum = nullptr;            // np/2+1 complex
  fftwf_complex* transfer = nullptr;          // the taps' transform, scaled by 1/np
  fftwf_plan fwd = nullptr, bwd = nullptr;
} S;

void release() {
  if (S.fwd) fftwf_destroy_plan(S.fwd);
  if (S.bwd) fftwf_destroy_plan(S.bwd);
  if (S.buf) fftwf_free(S.buf);
  if (S.spectrum) fftwf_free(S.spectrum);
  if (S.transfer) fftwf_free(S.transfer);
  S = state{};
}

}  // namespace

int half_length(float fmax, float dt) {
  // Order of a Kaiser-window filter of attenuation A and transition width dw (rad/sample):
  // (A - 7.95) / (2.285 dw).
  const double dw = 2.0 * kPi * (kStopEdge - kPassEdge) * static_cast<double>(fmax) * static_cast<double>(dt);
  if (!(dw > 0.0)) return 0;
  const double order = std::ceil((attenuation() - 7.95) / (2.285 * dw));
  return static_cast<int>(std::min(std::ceil(order / 2.0), 1.0e9));
}

void init(float fmax, float dt, int nt) {
  release();
  if (!(fmax > 0.0f) || nt < 1) return;
  const int L = half_length(fmax, dt);
  if (L < 1 || L >= nt) fatal("lowpass: fmax = " + std::to_string(fmax) + " Hz gives a filter delay of " +
                              std::to_string(L) + " samples, the traces hold " + std::to_string(nt));
  S.nt = nt;
  S.L = L;
  S.dt = dt;
  // Taps: sinc of cut-off fmax (2 fmax dt sinc(2 fmax dt k)) under the Kaiser window,
  // centred on tap L, normalised to a gain of exactly 1 at zero frequency.
  const double fc = static_cast<double>(fmax) * dt;  // cycles per sample
  const double beta = kaiser_beta(attenuation());
  const double i0b = bessel_i0(beta);
  S.taps.assign(static_cast<std::size_t>(2 * L + 1), 0.0);
  double sum = 0.0;
  for (int k = -L; k <= L; ++k) {
    const double x = static_cast<double>(k);
    const double sinc = k == 0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * x) / (kPi * x);
    const double r = x / static_cast<double>(L);
    const double w = bessel_i0(beta * std::sqrt(std::max(0.0, std::fma(-r, r, 1.0)))) / i0b;
    S.taps[static_cast<std::size_t>(k + L)] = sinc * w;
    sum += sinc * w;
  }
  for (double& h : S.taps) h /= sum;

  // Gains at the frequency lines of the record, for frequency-domain gathers.
  S.lines.resize(static_cast<std::size_t>(nt / 2 + 1));
  for (int m = 0; m <= nt / 2; ++m) {
    double re = 0.0, im = 0.0;
    gain(static_cast<double>(m) / (static_cast<double>(nt) * dt), re, im);
    S.lines[static_cast<std::size_t>(m)] = {re, im};
  }

  // Transforms over np >= nt + 2L: the linear convolution of nt samples with 2L+1 taps does
  // not wrap around into the first nt output samples.
  S.np = myfftw0::good_size(nt + 2 * L);
  const int nc = S.np / 2 + 1;
  S.buf = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(S.np)));
  S.spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(nc)));
  S.transfer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(nc)));
  S.fwd = fftwf_plan_dft_r2c_1d(S.np, S.buf, S.spectrum, FFTW_ESTIMATE);
  S.bwd = fftwf_plan_dft_c2r_1d(S.np, S.spectrum, S.buf, FFTW_ESTIMATE);
  if (!S.buf || !S.spectrum || !S.transfer || !S.fwd || !S.bwd) fatal("lowpass: cannot make the FFT plans");
  std::fill_n(S.buf, S.np, 0.0f);
  for (int k = 0; k <= 2 * L; ++k) S.buf[k] = static_cast<float>(S.taps[static_cast<std::size_t>(k)]);
  fftwf_execute(S.fwd);
  const float scale = 1.0f / static_cast<float>(S.np);
  for (int i = 0; i < nc; ++i) {
    S.transfer[i][0] = S.spectrum[i][0] * scale;
    S.transfer[i][1] = S.spectrum[i][1] * scale;
  }
}

bool active() { return S.nt > 0; }
int delay() { return S.L; }

void apply(float* trace) {
  if (!active()) return;
  const int nt = S.nt, nc = S.np / 2 + 1;
  std::copy_n(trace, nt, S.buf);
  std::fill(S.buf + nt, S.buf + S.np, 0.0f);
  fftwf_execute(S.fwd);
  // The product with the transfer function.
  for (int i = 0; i < nc; ++i) {
    const float a = S.spectrum[i][0], b = S.spectrum[i][1];
    const float c = S.transfer[i][0], d = S.transfer[i][1];
    S.spectrum[i][0] = a * c - b * d;
    S.spectrum[i][1] = a * d + b * c;
  }
  fftwf_execute(S.bwd);
  std::copy_n(S.buf, nt, trace);
}

void apply_lines(float* trace, int nw) {
  if (!active()) return;
  const int top = std::min(nw, S.nt / 2);
  for (int m = 1; m <= top; ++m) {
    const std::complex<double> g = S.lines[static_cast<std::size_t>(m)];
    const double re = trace[2 * m - 2], im = trace[2 * m - 1];
    // The line times the gain g, each part one product fused with the sum.
    trace[2 * m - 2] = static_cast<float>(std::fma(re, g.real(), -(im * g.imag())));
    trace[2 * m - 1] = static_cast<float>(std::fma(re, g.imag(), im * g.real()));
  }
}

void gain(double f, double& re, double& im) {
  re = im = 0.0;
  // Sum of h(k) exp(-2 pi i f k dt), the sign of the forward transforms of the traces.
  for (std::size_t k = 0; k < S.taps.size(); ++k) {
    const double phase = -2.0 * kPi * f * static_cast<double>(k) * S.dt;
    re += S.taps[k] * std::cos(phase);
    im += S.taps[k] * std::sin(phase);
  }
}

}  // namespace vornal::lowpass
