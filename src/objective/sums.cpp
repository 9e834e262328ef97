// The misfit's sum over bundles and processes, and its slope along a search direction.
#include <algorithm>
#include <limits>

#include "core/mympi0.hpp"
#include "objective/objective.hpp"

namespace vornal::objective {

double sum_over_bundles(const std::vector<double>& value, int bi1, int bi2, int nbtot) {
  const std::size_t n = static_cast<std::size_t>(std::max(nbtot, 0));
  // Every slot has one owner, so the reduction adds only zeros to it and is exact.
  std::vector<double> mine(n, 0.0), all(mympi0::rank == 0 ? n : 0);
  for (int ib = bi1; ib <= bi2; ++ib)
    mine[static_cast<std::size_t>(ib - 1)] = value[static_cast<std::size_t>(ib - bi1)];
  mympi0::reduce_sum(mine.data(), mympi0::rank == 0 ? all.data() : nullptr, n);
  if (mympi0::rank != 0) return 0.0;
  double sum = 0.0;
  for (double v : all) sum += v;
  return sum;
}

double slope(const Array2& grad, const Array2& dir, const Array2& slow, const entire_param& ep) {
  const dm_param& dm = ep.dm;
  // A cell whose slowness sits at a bound (within the rounding of 1/(1/s)) while the direction
  // pushes it outwards stays clamped by the model update: it does not change the misfit.
  constexpr float kAtBound = 4.0f * std::numeric_limits<float>::epsilon();
  const float s_lo = (1.0f / dm.vmax) * (1.0f + kAtBound), s_hi = (1.0f / dm.vmin) * (1.0f - kAtBound);
  // A plain sequential sum, x fastest, so that the value does not depend on the thread count.
  double sum = 0.0;
  for (int z = grad.zlo(); z <= grad.zhi(); ++z)
    for (int x = grad.xlo(); x <= grad.xhi(); ++x) {
      const float d = dir(x, z);
      if ((d > 0.0f && slow(x, z) >= s_hi) || (d < 0.0f && slow(x, z) <= s_lo)) continue;
      sum += static_cast<double>(grad(x, z)) * static_cast<double>(d);
    }
  const double scale = ep.op.SINU ? 2.0 / static_cast<double>(dm.nt) : 1.0;
  return -2.0 * scale * sum;
}

}  // namespace vornal::objective
