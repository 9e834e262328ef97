// The Hilbert transform by a padded real transform (the operator: hilbert.hpp).
#include "objective/hilbert.hpp"

#include <algorithm>

#include "config/setup.hpp"
#include "core/fatal.hpp"

namespace vornal::objective {

hilbert::hilbert(int nt) : nt_(nt), np_(myfftw0::good_size(2 * nt)), nf_(np_ / 2 + 1) {
  x_ = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(np_)));
  s_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(nf_)));
  if (!x_ || !s_) fatal("envelope misfit: cannot allocate the buffers of the Hilbert transform");
  forward_ = fftwf_plan_dft_r2c_1d(np_, x_, s_, FFTW_ESTIMATE);
  inverse_ = fftwf_plan_dft_c2r_1d(np_, s_, x_, FFTW_ESTIMATE);
  if (!forward_ || !inverse_) fatal("envelope misfit: cannot make the plans of the Hilbert transform");
}

hilbert::~hilbert() {
  if (forward_) fftwf_destroy_plan(forward_);
  if (inverse_) fftwf_destroy_plan(inverse_);
  if (x_) fftwf_free(x_);
  if (s_) fftwf_free(s_);
}

void hilbert::apply(const float* in, float* out) {
  std::copy_n(in, nt_, x_);
  std::fill(x_ + nt_, x_ + np_, 0.0f);
  fftwf_execute(forward_);
  // -i sign(f): (re, im) -> (im, -re) at the positive frequencies; nothing at 0 and np/2.
  s_[0][0] = s_[0][1] = 0.0f;
  for (int f = 1; f < nf_; ++f) {
    const float re = s_[f][0], im = s_[f][1];
    s_[f][0] = im;
    s_[f][1] = -re;
  }
  if (np_ % 2 == 0) s_[nf_ - 1][0] = s_[nf_ - 1][1] = 0.0f;
  fftwf_execute(inverse_);  // unnormalised: np times the inverse
  const float scale = 1.0f / static_cast<float>(np_);
  for (int i = 0; i < nt_; ++i) out[i] = x_[i] * scale;
}

}  // namespace vornal::objective
