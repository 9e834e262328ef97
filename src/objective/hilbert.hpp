// The Hilbert transform of traces of nt samples, for the envelope misfit: each trace is padded
// with zeros to np >= 2 nt samples (so that the transform's wrap-around stays beyond the
// record), transformed, multiplied by -i sign(f) (zero at f = 0 and at np/2), transformed back,
// and cut to its first nt samples. The operator is H = P^T C P with C an antisymmetric
// circulant and P the padding, so its transpose is -H: the adjoint of the envelope needs
// nothing else.
#pragma once

#include <fftw3.h>

namespace vornal::objective {

class hilbert {
 public:
  explicit hilbert(int nt);
  ~hilbert();
  hilbert(const hilbert&) = delete;
  hilbert& operator=(const hilbert&) = delete;

  // out(0..nt-1) := H in(0..nt-1); in and out may be the same array. Main thread only.
  void apply(const float* in, float* out);

 private:
  int nt_ = 0, np_ = 0, nf_ = 0;
  float* x_ = nullptr;           // np reals
  fftwf_complex* s_ = nullptr;   // np/2 + 1 lines
  fftwf_plan forward_ = nullptr, inverse_ = nullptr;
};

}  // namespace vornal::objective
