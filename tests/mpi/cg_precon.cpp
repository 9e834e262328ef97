// Conjugate-gradient directions on 3 processes: rank 0 computes, every process receives the
// direction, and the others' references and state stay as they are.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/mympi0.hpp"
#include "optim/myoptim.hpp"

namespace vornal::myoptim {
namespace {

constexpr int kNx = 6, kNz = 5;

std::vector<float> values(const Array2& a) {
  std::vector<float> v;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) v.push_back(a(x, z));
  return v;
}

void fill_random(Array2& a, std::mt19937& gen) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) a(x, z) = u(gen);
}

// The arrays as the inversion holds them: three gradient and two direction slices on rank 0,
// one of each elsewhere, where all views of a kind name the same slice.
struct views {
  std::vector<Array2> gbank, dbank;
  Array2 *grad_prev, *grad, *pgrad, *dir, *dir_prev;
  explicit views(bool root) {
    for (int i = 0; i < (root ? 3 : 1); ++i) gbank.emplace_back(1, kNx, 1, kNz);
    for (int i = 0; i < (root ? 2 : 1); ++i) dbank.emplace_back(1, kNx, 1, kNz);
    for (auto& a : gbank) a.fill(-5.0f);
    for (auto& a : dbank) a.fill(-5.0f);
    grad_prev = &gbank[0];
    grad = &gbank[root ? 1 : 0];
    pgrad = &gbank[root ? 2 : 0];
    dir = &dbank[0];
    dir_prev = &dbank[root ? 1 : 0];
  }
};

// Catches a missing or misplaced broadcast and arithmetic or swaps on the other ranks: every
// process must hold rank 0's direction, equal to the one-process direction, after each call.
TEST(CgPreconMpi, DirectionReachesEveryProcess) {
  ASSERT_EQ(mympi0::nsize, 3);
  const int rank = mympi0::rank;
  const bool root = rank == 0;
  views v(root), alone(true);
  cg_state st, st_alone;
  std::mt19937 gen(11);
  bool hit = false, hit_alone = false;
  for (int call = 1; call <= 4; ++call) {
    SCOPED_TRACE(call);
    if (root) {
      fill_random(*v.grad, gen);
      fill_random(*v.pgrad, gen);
      alone.grad->copy_from(*v.grad);
      alone.pgrad->copy_from(*v.pgrad);
    }
    Array2* before[] = {v.grad_prev, v.grad, v.dir, v.dir_prev};
    cg_precon_reset(st, v.dir, v.dir_prev, v.grad_prev, v.grad, *v.pgrad, 3, 4, &hit, rank);

    std::vector<float> d0 = values(*v.dir);
    mympi0::bcast(d0.data(), d0.size());
    EXPECT_EQ(values(*v.dir), d0);
    if (root) {
      cg_precon_reset(st_alone, alone.dir, alone.dir_prev, alone.grad_prev, alone.grad, *alone.pgrad, 3, 4, &hit_alone);
      EXPECT_EQ(values(*v.dir), values(*alone.dir));
      EXPECT_EQ(st.IT, call % 3);
    } else {
      Array2* after[] = {v.grad_prev, v.grad, v.dir, v.dir_prev};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]);
      EXPECT_EQ(st.IT, 0);
      EXPECT_EQ(st.DOT0, 0.0f);
    }
  }
}

}  // namespace
}  // namespace vornal::myoptim
