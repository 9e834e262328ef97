// Frequency-domain traces: the scaled spectra of the simulated traces of a bundle.
#include <cmath>
#include <string>

#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "source/source_multi.hpp"

namespace vornal {

void convert2fdomain(Array2& e, const csg& g, OffVec<float>& trctmp, int nt, int nw, int nb) {
  if (myfftw0::length() != nt)
    fatal("convert2fdomain: the FFT plan has length " + std::to_string(myfftw0::length()) + ", the traces " +
          std::to_string(nt) + " samples");
  if (trctmp.size() < nt) trctmp.allocate(1, nt);
  float* hc = trctmp.data();  // halfcomplex: r0, r1, ..., r(nt/2), i((nt+1)/2-1), ..., i1
  for (int k = 1; k <= nb; ++k) {
    myfftw0::r2hc(g.c.row(k), hc);
    for (int m = 1; m <= nw; ++m) {
      e(2 * m - 1, k) = hc[m];
      e(2 * m, k) = hc[nt - m];
    }
  }
  // A line A*cos(w_m t + phi) over the whole record now reads (A cos phi, A sin phi).
  const float scale = 2.0f / static_cast<float>(nt);
  for (int z = e.zlo(); z <= e.zhi(); ++z) {
    float* r = e.row(z);
    for (int i = 0; i < e.nx(); ++i) r[i] *= scale;
  }
}

}  // namespace vornal
