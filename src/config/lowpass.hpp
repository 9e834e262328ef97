// The low-pass filter of frequency continuation (key fmax): one filter for the whole run,
// applied alike to the source wavelet and to every recorded gather as it is read, so that the
// simulated data (which contain only what the filtered wavelet emits) and the observed data
// stay consistent.
//
// Shape: a Kaiser-windowed sinc of cut-off fmax (half amplitude at fmax), the window chosen
// so that the amplitude stays within 1 % of 1 below 0.7 fmax and below 1 % above 1.3 fmax
// (a smooth taper of 0.6 fmax between). Its 2L+1 taps are symmetric: the filter has the shape
// of a zero-phase filter and is delayed by its half-length L, L*dt = about 2.2/fmax seconds.
// The delay is what makes it causal: a zero-phase filter would spread the filtered wavelet
// before time 0, where no simulation can fire it (at fmax = 3 Hz a quarter of the energy of a
// 10 Hz Ricker wavelet), and it would need samples beyond the end of the record; a causal
// filter commutes with the start and the end of the record, so filtering the wavelet and
// filtering the recorded traces give exactly the same data. The delay moves every event of
// the filtered traces L samples later; the last L samples of a recorded trace reach the
// filtered trace only in part.
//
// Traces are filtered by FFT (FFTW, single precision) over a padded length with no wrap-
// around: the plans and buffers are made once by init; apply allocates nothing. Process-wide
// state, main thread only, like the FFT plans of myfftw0.
#pragma once

namespace vornal::lowpass {

// Half-length L of the filter for cut-off fmax (Hz) and step dt (s), in samples.
int half_length(float fmax, float dt);

// Makes the filter for traces of nt samples; fmax <= 0 switches it off (and releases it).
void init(float fmax, float dt, int nt);
bool active();
int delay();  // L, samples (0 when off)

// trace(0..nt-1) := the filtered trace (linear convolution with the taps, first nt samples).
void apply(float* trace);

// A frequency-domain trace as the gather files hold it: rows 2m-1, 2m (here trace[2m-2],
// trace[2m-1]) the real and imaginary part of line m = 1..nw, multiplied by the filter's
// complex gain at that line (what filtering the time-domain trace does to it).
void apply_lines(float* trace, int nw);

// Complex gain at frequency f (Hz), for tests and reports.
void gain(double f, double& re, double& im);

}  // namespace vornal::lowpass
