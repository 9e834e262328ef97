// The misfit summed over bundles and processes: the same value, bit for bit, whichever process
// owns which bundle, on 1, 2 or 3 of the processes (the others owning none), and equal to the
// sum in bundle order on one process. A reduction of partial sums per process would change
// the last bits with the split.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mympi0.hpp"
#include "objective/objective.hpp"
#include "source/test_layout.hpp"

namespace vornal::objective {
namespace {

TEST(ObjectiveSums, SameValueOnOneTwoAndThreeProcesses) {
  ASSERT_EQ(mympi0::nsize, 3);
  constexpr int nbtot = 11;
  std::vector<double> all(nbtot);
  for (int ib = 1; ib <= nbtot; ++ib) all[ib - 1] = std::exp(0.7 * ib) * (1.0 + 1e-9 * ib) + 1.0 / ib;
  double serial = 0.0;
  for (double v : all) serial += v;
  for (int used = 1; used <= 3; ++used) {
    SCOPED_TRACE(std::to_string(used) + " processes");
    int bi1 = 1, bi2 = 0;
    if (mympi0::rank < used) testing::split(nbtot, used, mympi0::rank + 1, 1, bi1, bi2);
    const std::vector<double> mine(all.begin() + (bi1 - 1), all.begin() + std::max(bi2, bi1 - 1));
    const double total = sum_over_bundles(mine, bi1, bi2, nbtot);
    if (mympi0::rank == 0)
      EXPECT_EQ(total, serial);
    else
      EXPECT_EQ(total, 0.0);
  }
}

}  // namespace
}  // namespace vornal::objective
