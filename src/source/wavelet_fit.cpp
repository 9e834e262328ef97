// The least-squares source wavelet (the formula and its conventions: wavelet_fit.hpp).
#include "source/wavelet_fit.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "config/setup.hpp"
#include "core/fatal.hpp"

namespace vornal::wavelet_fit {

namespace {

// Fits a source wavelet by accumulating spectral sums over trace pairs and dividing them once at
// the end. init must come first, as it sets the lengths, buffers and plans in S that add_trace and
// estimate share. The caller owns num and den, zeroes them before the first pair, adds pairs with
// add_trace or add_line, and passes the totals to estimate or estimate_lines. The line-based
// functions and compare do not touch S.
constexpr double kPi = 3.14159265358979323846;

// Process-wide plans and buffers (main thread only).
struct state {
  int nt = 0, np = 0, nf = 0;
  float* bm = nullptr;          // np reals: a modelled trace, zero-padded; later the inverse transform
  float* bd = nullptr;          // np reals: a recorded trace, zero-padded
  fftwf_complex* sm = nullptr;  // nf: the transform of bm
  fftwf_complex* sd = nullptr;  // nf: the transform of bd
  fftwf_plan fm = nullptr, fd = nullptr, inv = nullptr;
} S;

void release() {
  for (fftwf_plan p : {S.fm, S.fd, S.inv})
    if (p) fftwf_destroy_plan(p);
  for (void* p :
       {static_cast<void*>(S.bm), static_cast<void*>(S.bd), static_cast<void*>(S.sm), static_cast<void*>(S.sd)})
    if (p) fftwf_free(p);
  // Resetting the pointers and nt makes a second release harmless and ready() false.
  S = state{};
}

// Transform of trace(0..nt-1), zero-padded to np, by `plan`, whose input is `buf` (its output
// is the spectrum array it was made with).
void transform(const float* trace, float* buf, fftwf_plan plan) {
  std::copy_n(trace, S.nt, buf);
  // The padding is cleared on every call because the inverse transform in estimate leaves all np
  // values of bm overwritten.
  std::fill(buf + S.nt, buf + S.np, 0.0f);
  fftwf_execute(plan);
}

double eps_of(const double* den, int n) {
  double top = 0.0;
  for (int f = 0; f < n; ++f) top = std::max(top, den[f]);
  // Zero when every den is zero, which is why the divisions below test den + eps first.
  return kEpsilon * top;
}

}  // namespace

void init(int nt) {
  release();
  if (nt <= 0) return;
  S.nt = nt;
  S.np = myfftw0::good_size(2 * nt);
  S.nf = S.np / 2 + 1;
  const auto reals = sizeof(float) * static_cast<std::size_t>(S.np);
  const auto complexes = sizeof(fftwf_complex) * static_cast<std::size_t>(S.nf);
  S.bm = static_cast<float*>(fftwf_malloc(reals));
  S.bd = static_cast<float*>(fftwf_malloc(reals));
  S.sm = static_cast<fftwf_complex*>(fftwf_malloc(complexes));
  S.sd = static_cast<fftwf_complex*>(fftwf_malloc(complexes));
  if (!S.bm || !S.bd || !S.sm || !S.sd) fatal("wavelet estimate: cannot allocate the transform buffers");
  S.fm = fftwf_plan_dft_r2c_1d(S.np, S.bm, S.sm, FFTW_ESTIMATE);
  S.fd = fftwf_plan_dft_r2c_1d(S.np, S.bd, S.sd, FFTW_ESTIMATE);
  // Runs from sm back into bm, so estimate can edit the spectrum in place. A c2r transform may
  // destroy its input, which does no harm here as sm is refilled before each use.
  S.inv = fftwf_plan_dft_c2r_1d(S.np, S.sm, S.bm, FFTW_ESTIMATE);
  if (!S.fm || !S.fd || !S.inv) fatal("wavelet estimate: cannot make the FFT plans");
}

bool ready() { return S.nt > 0; }
int padded_length() { return S.np; }
int lines() { return S.nf; }

void add_trace(const float* m, const float* d, double* num, double* den) {
  transform(m, S.bm, S.fm);
  transform(d, S.bd, S.fd);
  for (int f = 0; f < S.nf; ++f) {
    const double mr = S.sm[f][0], mi = S.sm[f][1], dr = S.sd[f][0], di = S.sd[f][1];
    // For M = 1 + 2i and D = 3 + 4i this adds 11 and -2 to num and 5 to den.
    num[2 * f] += mr * dr + mi * di;
    num[2 * f + 1] += mr * di - mi * dr;
    den[f] += mr * mr + mi * mi;
  }
}

void add_line(float m_re, float m_im, float d_re, float d_im, double* num, double* den, int f) {
  const double mr = m_re, mi = m_im, dr = d_re, di = d_im;
  num[2 * f] += mr * dr + mi * di;
  num[2 * f + 1] += mr * di - mi * dr;
  den[f] += mr * mr + mi * mi;
}

void estimate(const float* s, const double* num, const double* den, float* s_new) {
  const double eps = eps_of(den, S.nf);
  // Copies s into bm before s_new is written, so both may be the same array.
  transform(s, S.bm, S.fm);
  for (int f = 0; f < S.nf; ++f) {
    const std::complex<double> w(S.sm[f][0], S.sm[f][1]);
    const std::complex<double> x(num[2 * f], num[2 * f + 1]);
    // With a peak den of 10000, eps is 1: a frequency with den = 1 is halved, while the peak
    // changes by only 0.01 %.
    const std::complex<double> r = den[f] + eps > 0.0 ? w * x / (den[f] + eps) : std::complex<double>(0.0, 0.0);
    S.sm[f][0] = static_cast<float>(r.real());
    S.sm[f][1] = static_cast<float>(r.imag());
  }
  fftwf_execute(S.inv);  // unnormalised: np times the inverse
  const float scale = 1.0f / static_cast<float>(S.np);
  for (int i = 0; i < S.nt; ++i) s_new[i] = S.bm[i] * scale;
}

void estimate_lines(const float* sw, const float* phw, const double* num, const double* den, int nw, float* sw_new,
                    float* phw_new) {
  // eps is relative to the strongest of the nw lines, not to a full spectrum.
  const double eps = eps_of(den, nw);
  for (int f = 0; f < nw; ++f) {
    const std::complex<double> w = std::polar(static_cast<double>(sw[f]), static_cast<double>(phw[f]));
    const std::complex<double> x(num[2 * f], num[2 * f + 1]);
    const std::complex<double> r = den[f] + eps > 0.0 ? w * x / (den[f] + eps) : std::complex<double>(0.0, 0.0);
    sw_new[f] = static_cast<float>(std::abs(r));
    phw_new[f] = static_cast<float>(std::arg(r));
  }
}

void lines_to_trace(const float* sw, const float* phw, int nw, int nt, float* s) {
  for (int n = 0; n < nt; ++n) {
    double v = 0.0;
    // dt cancels from dw t, leaving 2 pi m n / nt: for nt = 8, m = 2, n = 2 the angle is pi.
    // Starting at m = 1 leaves out the constant term.
    for (int m = 1; m <= nw; ++m)
      v += sw[m - 1] * std::cos(2.0 * kPi * static_cast<double>(m) * n / nt + static_cast<double>(phw[m - 1]));
    s[n] = static_cast<float>(v);
  }
}

comparison compare(const float* old_w, const float* new_w, int nt, float dt, bool periodic) {
  comparison c;
  double oo = 0.0, nn = 0.0, on = 0.0;
  for (int t = 0; t < nt; ++t) {
    oo += static_cast<double>(old_w[t]) * old_w[t];
    nn += static_cast<double>(new_w[t]) * new_w[t];
    on += static_cast<double>(old_w[t]) * new_w[t];
  }
  // Without energy in both wavelets the ratios are undefined, so all three fields stay 0.
  if (!(oo > 0.0) || !(nn > 0.0)) return c;
  c.correlation = on / std::sqrt(oo * nn);
  c.amplitude = std::sqrt(nn / oo);
  // |cross-correlation| at every lag: linear (lags -(nt-1)..nt-1) or around the period.
  const int lo = periodic ? -(nt / 2) + (nt % 2 == 0 ? 1 : 0) : -(nt - 1), hi = periodic ? nt / 2 : nt - 1;
  std::vector<double> cc(static_cast<std::size_t>(hi - lo + 1));
  for (int lag = lo; lag <= hi; ++lag) {
    double sum = 0.0;
    for (int t = 0; t < nt; ++t) {
      int u = t + lag;
      if (periodic) {
        // The remainder of a negative u is negative in C++, hence the second step: -3 with nt = 8
        // becomes 5.
        u = ((u % nt) + nt) % nt;
      } else if (u < 0 || u >= nt) {
        continue;
      }
      sum += static_cast<double>(old_w[t]) * new_w[u];
    }
    // The absolute value lets a wavelet of reversed polarity still give its lag; the sign shows in
    // correlation.
    cc[static_cast<std::size_t>(lag - lo)] = std::abs(sum);
  }
  // Among equal peaks the first, that is the lowest lag, is taken.
  const auto top = std::max_element(cc.begin(), cc.end());
  const int k = static_cast<int>(top - cc.begin());
  double lag = static_cast<double>(k + lo);
  // A peak at either end of the lag range lacks a neighbour and keeps its whole-sample lag, in the
  // periodic case too.
  if (k > 0 && k + 1 < static_cast<int>(cc.size())) {
    const double a = cc[static_cast<std::size_t>(k - 1)], b = cc[static_cast<std::size_t>(k)],
                 d = cc[static_cast<std::size_t>(k + 1)];
    const double curv = a - 2.0 * b + d;
    // Vertex of the parabola through the three points: a = 1, b = 4, d = 3 give curv = -4 and move
    // the lag by +0.25, towards the larger neighbour. A flat top has curv = 0 and is left alone.
    if (curv < 0.0) lag += 0.5 * (a - d) / curv;
  }
  c.shift = lag * static_cast<double>(dt);
  return c;
}

}  // namespace vornal::wavelet_fit
