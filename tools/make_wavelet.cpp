// make_wavelet --nt N --dt S --f0 F --out PATH [--rotate DEG] [--delay S] [--scale A]
//
// Writes a source wavelet file (raw float32, nt samples at the time step dt, the layout of
// srcwvlt_file) that is not the built-in one: vornal's built-in wavelet for peak frequency f0
// (the zero-mean Ricker wavelet), every frequency's phase turned by DEG degrees (a constant
// phase rotation: each line cos(w t + phi) becomes cos(w t + phi + DEG)), delayed by S seconds
// (any fraction of a sample) and multiplied by A. The rotation and the delay are applied to the
// transform over a padded length, so that nothing wraps around; what they would move before
// time 0 (the tails of a rotated wavelet) is left out, as a simulation could not fire it.
// Field data come with such a wavelet: test inversions that have to find it (estimate_wavelet)
// make their recorded data with it. Deterministic: the same arguments give the same bytes.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "core/offvec.hpp"
#include "io/myio.hpp"

namespace {

[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "make_wavelet: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: make_wavelet --nt N --dt S --f0 F --out PATH [--rotate DEG] [--delay S] [--scale A]\n"
               "  the built-in wavelet of peak frequency F (Hz), N samples of S seconds, with every phase\n"
               "  turned by DEG degrees, delayed by S seconds and multiplied by A (defaults 0, 0, 1)\n");
  std::exit(why ? 2 : 0);
}

double to_real(const std::string& key, const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(v)) usage((key + " needs a number, got '" + s + "'").c_str());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  double nt = 0, dt = 0, f0 = 0, rotate = 0, delay = 0, scale = 1;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "-h" || key == "--help") usage(nullptr);
    if (i + 1 >= argc) usage((key + " needs a value").c_str());
    const std::string val = argv[++i];
    if (key == "--nt")
      nt = to_real(key, val);
    else if (key == "--dt")
      dt = to_real(key, val);
    else if (key == "--f0")
      f0 = to_real(key, val);
    else if (key == "--rotate")
      rotate = to_real(key, val);
    else if (key == "--delay")
      delay = to_real(key, val);
    else if (key == "--scale")
      scale = to_real(key, val);
    else if (key == "--out")
      out = val;
    else
      usage(("unknown option " + key).c_str());
  }
  if (!(nt >= 3) || nt != std::floor(nt) || nt > 1e8) usage("--nt must be a whole number of samples, at least 3");
  if (!(dt > 0) || !(f0 > 0)) usage("--dt and --f0 must be positive");
  if (out.empty()) usage("--out is required");

  const int n = static_cast<int>(nt);
  vornal::OffVec<float> s(1, n);
  vornal::ricker_t(s, static_cast<float>(f0), static_cast<float>(dt));

  // Rotation and delay on the transform over np >= 2 n samples.
  const int np = 2 * n;
  const int nf = np / 2 + 1;
  std::vector<float> buf(static_cast<std::size_t>(np), 0.0f);
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(nf));
  auto* cs = reinterpret_cast<fftwf_complex*>(spectrum.data());
  const fftwf_plan fwd = fftwf_plan_dft_r2c_1d(np, buf.data(), cs, FFTW_ESTIMATE);
  const fftwf_plan bwd = fftwf_plan_dft_c2r_1d(np, cs, buf.data(), FFTW_ESTIMATE);
  std::copy_n(s.data(), n, buf.begin());
  fftwf_execute(fwd);
  const double pi = 3.14159265358979323846, theta = rotate * pi / 180.0;
  for (int f = 0; f < nf; ++f) {
    // The transform's sign is exp(-i w t): a phase turned by theta and a delay d multiply line
    // f by exp(i theta) exp(-i w d), w = 2 pi f / (np dt). The zero frequency is left real.
    const double w = 2.0 * pi * f / (np * dt);
    const double phase = (f == 0 ? 0.0 : theta) - w * delay;
    const std::complex<double> z = std::complex<double>(spectrum[static_cast<std::size_t>(f)]) * std::polar(1.0, phase);
    spectrum[static_cast<std::size_t>(f)] = std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag()));
  }
  if (np % 2 == 0) spectrum[static_cast<std::size_t>(nf - 1)].imag(0.0f);  // the Nyquist line stays real
  fftwf_execute(bwd);
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(bwd);
  std::vector<float> w(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    w[static_cast<std::size_t>(i)] = static_cast<float>(scale * buf[static_cast<std::size_t>(i)] / np);
  try {
    vornal::myio::write_record(out, w.data(), w.size());
  } catch (const vornal::Fatal& e) {
    std::fprintf(stderr, "make_wavelet: %s\n", e.message().c_str());
    return 1;
  }
  std::printf(
      "make_wavelet: %s, %d samples: the built-in wavelet of %g Hz turned by %g degrees, delayed by %g s, "
      "times %g\n",
      out.c_str(), n, f0, rotate, delay, scale);
  return 0;
}
