// The first value of an array that is not a finite number (NaN or an infinity), found at the
// cost of one vectorised pass: the readers of models, gathers and wavelets call it on every
// block they read while the block is still in cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vornal {

// Index of the first non-finite value of p[0..n), or n when every value is finite.
inline std::size_t first_nonfinite(const float* p, std::size_t n) {
  constexpr std::uint32_t kExponent = 0x7f800000u;  // all exponent bits set: NaN or infinity
  constexpr std::size_t kBlock = 1024;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t m = std::min(kBlock, n - b);
    // The largest magnitude pattern of the block, in integer arithmetic: no branch per value.
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t u;
      std::memcpy(&u, p + b + i, sizeof u);
      top = std::max(top, u & 0x7fffffffu);
    }
    if (top < kExponent) continue;
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t u;
      std::memcpy(&u, p + b + i, sizeof u);
      if ((u & kExponent) == kExponent) return b + i;
    }
  }
  return n;
}

}  // namespace vornal
