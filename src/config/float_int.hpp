// Float-to-integer conversions that stay defined for any input: the derived set-up runs its
// arithmetic before the parameters are checked, so a zero time step or frequency may give an
// infinite or NaN quotient here; the check then stops the run.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vornal {

// x truncated toward zero, saturated at the int32 range; NaN gives 0.
inline std::int32_t trunc_int(float x) {
  if (std::isnan(x)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  const double t = std::trunc(static_cast<double>(x));
  return t <= lo ? std::numeric_limits<std::int32_t>::min()
                 : (t >= hi ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(t));
}

// The smallest integer not below x, saturated like trunc_int.
inline std::int32_t ceil_int(float x) { return trunc_int(std::ceil(x)); }

}  // namespace vornal
