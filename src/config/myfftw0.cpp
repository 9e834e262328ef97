// The FFT plans of the run: one length, made once at start-up and kept for the whole run.
#include <fftw3.h>

#include <algorithm>

#include "config/setup.hpp"
#include "core/fatal.hpp"

namespace vornal::myfftw0 {

namespace {
// Process-wide plan state. Only the real-to-halfcomplex forward transform is ever executed, so
// only that plan is made. The transform runs in place in `buf`, which is why r2hc is for the
// main thread only.
int n_ = 0;
float* buf = nullptr;
fftwf_plan plan_r2hc = nullptr;

void release() {
  if (plan_r2hc) fftwf_destroy_plan(plan_r2hc);
  if (buf) fftwf_free(buf);
  plan_r2hc = nullptr;
  buf = nullptr;
}
}  // namespace

void init_fftw(int n) {
  if (plan_r2hc && n == n_) return;
  release();
  n_ = n;
  if (n < 1) return;  // no transform of an empty trace
  buf = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(n)));
  plan_r2hc = fftwf_plan_r2r_1d(n, buf, buf, FFTW_R2HC, FFTW_ESTIMATE);
}

int length() { return n_; }

void r2hc(const float* in, float* out) {
  if (n_ < 1) return;
  if (!plan_r2hc) fatal("myfftw0::r2hc: no plan; init_fftw was not called");
  std::copy_n(in, n_, buf);
  fftwf_execute(plan_r2hc);
  std::copy_n(buf, n_, out);
}

int good_size(int n) {
  for (int m = std::max(n, 1);; ++m) {
    int r = m;
    for (int p : {2, 3, 5})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

}  // namespace vornal::myfftw0
