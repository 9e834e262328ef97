// The least-squares source wavelet: the filter that, applied to the wavelet W with which traces
// M were modelled, fits them best to the recorded traces D. Per frequency f,
//
//   W_new(f) = W(f) * sum conj(M(f)) D(f) / (sum |M(f)|^2 + eps),
//
// the sums over every trace pair. eps = kEpsilon * max_f sum |M(f)|^2 keeps the frequencies
// where the modelled traces hold (next to) nothing at W_new = 0 rather than at the noise of the
// data divided by nothing. Everything is linear in the wavelet, so the formula holds for
// encoded supergathers as for single gathers.
//
// Time-domain traces of nt samples are transformed zero-padded to np >= 2 nt samples, so that
// the correlations conj(M) D of two traces do not wrap around; W_new is taken back to the time
// domain and its first nt samples are the estimate (what a simulation can fire: a part before
// time 0 is left out). In frequency selection the sums are per emitted line, in the 2/nt
// normalisation of the recorded spectra, W = sw exp(i phw).
//
// The plans and buffers are made once by init (process-wide, main thread only, like the FFT
// plans of the set-up); add_trace allocates nothing.
#pragma once

namespace vornal::wavelet_fit {

// eps as a fraction of the largest sum |M(f)|^2: frequencies whose modelled energy lies below
// it (amplitudes below 1 % of the peak's) are damped.
inline constexpr double kEpsilon = 1e-4;

// Plans and buffers for traces of nt samples; nt <= 0 releases them.
void init(int nt);
bool ready();
int padded_length();  // np
int lines();          // np/2 + 1 frequencies of the padded transform

// Adds one trace pair (m, d: nt samples each) to the sums: num(2f), num(2f+1) += the real and
// imaginary part of conj(M(f)) D(f), den(f) += |M(f)|^2, f = 0..lines()-1, in double precision.
void add_trace(const float* m, const float* d, double* num, double* den);
// One line of frequency selection: index f of num/den, M and D as (re, im).
void add_line(float m_re, float m_im, float d_re, float d_im, double* num, double* den, int f);

// The estimate: s_new(0..nt-1) from the current wavelet s(0..nt-1) and the sums of add_trace.
void estimate(const float* s, const double* num, const double* den, float* s_new);
// Frequency selection: lines m = 1..nw (index m-1 of every array) of the new wavelet.
void estimate_lines(const float* sw, const float* phw, const double* num, const double* den, int nw, float* sw_new,
                    float* phw_new);
// s(0..nt-1) := sum over m = 1..nw of sw(m) cos(m dw t + phw(m)), dw = 2 pi/(nt dt): the
// wavelet whose transform holds exactly these lines (and nothing else).
void lines_to_trace(const float* sw, const float* phw, int nw, int nt, float* s);

// How a new wavelet compares with the one it replaces: the correlation coefficient at zero lag,
// the ratio of their L2 norms (new / old), and the lag of the largest |cross-correlation|,
// sum_t old(t) new(t + lag), in seconds (positive: the new wavelet comes later), refined
// between samples by a parabola. periodic: the wavelets repeat every nt samples (frequency
// selection), so lags wrap around.
struct comparison {
  double correlation = 0.0;
  double amplitude = 0.0;
  double shift = 0.0;
};
comparison compare(const float* old_w, const float* new_w, int nt, float dt, bool periodic);

}  // namespace vornal::wavelet_fit
