// The built-in source wavelet: a Ricker wavelet cut to 2*half+1 samples, with the scaled
// Gaussian subtracted so that the samples sum to zero.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "config/float_int.hpp"
#include "config/setup.hpp"

// The wavelet is computed with the operations in the order written, each rounded to single
// precision: no fused multiply-adds.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vornal {

void ricker_t(OffVec<float>& s, float f0, float dt) {
  const int nt = s.size();
  if (nt < 1) return;
  // The peak lies `half` steps after time 0, about 1.2345679/f0 seconds.
  const float peak_periods = std::bit_cast<float>(std::uint32_t{0x3F9E0652});  // 1.2345679
  const float pi = 3.1415927f;
  // At most (nt-1)/2 so that the wavelet fits; never negative, even for a meaningless f0*dt.
  const int half = std::max(0, std::min(ceil_int(peak_periods / (f0 * dt)), (nt - 1) / 2));
  const int len = 2 * half + 1;

  std::vector<float> g(static_cast<std::size_t>(len)), r(static_cast<std::size_t>(len));
  float gsum = 0.0f, rsum = 0.0f;
  for (int k = -half; k <= half; ++k) {
    const float t = f0 * pi * dt * static_cast<float>(k);
    const float a = t * t;
    const std::size_t i = static_cast<std::size_t>(k + half);
    g[i] = std::exp(-a);
    r[i] = (1.0f - 2.0f * a) * g[i];
    gsum += g[i];
    rsum += r[i];
  }
  const float ratio = rsum / gsum;
  for (int k = -half; k <= half; ++k) {
    const std::size_t i = static_cast<std::size_t>(k + half);
    s(s.lo() + k + half) = r[i] - ratio * g[i];
  }
  for (int it = s.lo() + len; it <= s.hi(); ++it) s(it) = 0.0f;
}

}  // namespace vornal
