// Conjugate-gradient directions: restarts, Polak-Ribiere beta, exchanged references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/fatal.hpp"
#include "optim/myoptim.hpp"

namespace vornal::myoptim {
namespace {

constexpr int kNx = 5, kNz = 4;  // model-shaped arrays 1..kNx by 1..kNz

void fill_random(Array2& a, std::mt19937& gen, float lo = -1.0f, float hi = 1.0f) {
  std::uniform_real_distribution<float> u(lo, hi);
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) a(x, z) = u(gen);
}

std::vector<float> values(const Array2& a) {
  std::vector<float> v;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) v.push_back(a(x, z));
  return v;
}

double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += double(a[i]) * double(b[i]);
  return s;
}

// The caller's five arrays and the references to them, laid out as the inversion holds them
// on rank 0 (three gradient slices, two direction slices).
struct cg_arrays {
  Array2 store[5];
  Array2 pgrad{1, kNx, 1, kNz};
  Array2* dir;
  Array2* dir_prev;
  Array2* grad_prev;
  Array2* grad;
  cg_arrays() {
    for (auto& s : store) {
      s.allocate(1, kNx, 1, kNz);
      s.fill(99.0f);  // whatever the arrays held before
    }
    dir = &store[0];
    dir_prev = &store[1];
    grad_prev = &store[2];
    grad = &store[3];
  }
};

TEST(CgPreconReset, FirstCallRestartsAndExchangesReferences) {
  std::mt19937 gen(1);
  cg_arrays a;
  fill_random(*a.grad, gen);
  fill_random(a.pgrad, gen);
  Array2* old_dir = a.dir;
  Array2* old_dir_prev = a.dir_prev;
  Array2* old_grad = a.grad;
  Array2* old_grad_prev = a.grad_prev;
  const double s = dot(values(a.pgrad), values(*a.grad));

  cg_state st;
  bool hit = false;
  cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3, 4, &hit);

  EXPECT_EQ(values(*a.dir), values(a.pgrad));
  EXPECT_EQ(st.DOT0, static_cast<float>(s));
  EXPECT_EQ(st.IT, 1);
  EXPECT_EQ(st.N_RESET, 0);
  // The new direction landed in the old dir_prev storage; the gradient just used is kept as
  // grad_prev and the older gradient storage is handed back as grad.
  EXPECT_EQ(a.dir, old_dir_prev);
  EXPECT_EQ(a.dir_prev, old_dir);
  EXPECT_EQ(a.grad_prev, old_grad);
  EXPECT_EQ(a.grad, old_grad_prev);
}

// Seven calls with CGreset = 3, the caller writing each new gradient into the free storage
// that grad names: calls 1, 4, 7 restart, the others follow the Polak-Ribiere formula
// (computed here in double; tolerance covers single-precision rounding of beta and the sums).
TEST(CgPreconReset, CycleOfThreeRestartsOnCallsOneFourSeven) {
  std::mt19937 gen(7);
  cg_arrays a;
  cg_state st;
  bool hit = false;
  std::vector<float> prev_dir, prev_grad;
  double dot0 = 0.0;
  const int expected_it[] = {1, 2, 0, 1, 2, 0, 1};
  const int expected_nreset[] = {0, 0, 1, 1, 1, 0, 0};  // Nreset = 2: one more per completed cycle
  for (int call = 1; call <= 7; ++call) {
    fill_random(*a.grad, gen);
    fill_random(a.pgrad, gen, 0.5f, 1.5f);
    const auto g = values(*a.grad);
    const auto p = values(a.pgrad);

    cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3, 2, &hit);

    const bool restart = call % 3 == 1;
    const auto d = values(*a.dir);
    if (restart) {
      EXPECT_EQ(d, p) << "call " << call;
    } else {
      const double beta = (dot(p, g) - dot(p, prev_grad)) / dot0;
      ASSERT_GT(std::fabs(beta), 1e-3) << "the case must tell a restart from a conjugate step";
      for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_NEAR(d[i], beta * prev_dir[i] + p[i], 1e-5 * (1.0 + std::fabs(beta * prev_dir[i]))) << "call " << call;
      EXPECT_EQ(values(*a.dir_prev), prev_dir) << "dir_prev keeps the previous direction";
    }
    EXPECT_EQ(values(*a.grad_prev), g) << "grad_prev is the gradient just used";
    EXPECT_EQ(st.IT, expected_it[call - 1]);
    EXPECT_EQ(st.N_RESET, expected_nreset[call - 1]);
    prev_dir = d;
    prev_grad = g;
    dot0 = static_cast<float>(dot(p, g));
  }
}

// Beta = (<p, g> - <p, g_prev>) / DOT0 without a lower bound: equal gradients give beta = 0
// exactly (direction = pgrad), a smaller gradient a negative beta that is used as it is.
TEST(CgPreconReset, BetaZeroForEqualGradientsAndNegativeBetaKept) {
  struct beta_case {
    const char* name;
    float grad_scale;  // second gradient = scale * first gradient
    float beta;        // expected: (scale - 1) * <p2, g1> / <p1, g1>, with p2 = p1 here
  };
  for (const beta_case c : {beta_case{"equal gradients", 1.0f, 0.0f}, beta_case{"smaller gradient", 0.25f, -0.75f}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(3);
    cg_arrays a;
    cg_state st;
    fill_random(*a.grad, gen, 0.5f, 1.0f);
    fill_random(a.pgrad, gen, 0.5f, 1.0f);
    cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3);
    const auto d1 = values(*a.dir);

    for (int z = 1; z <= kNz; ++z)
      for (int x = 1; x <= kNx; ++x) (*a.grad)(x, z) = c.grad_scale * (*a.grad_prev)(x, z);
    cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3);
    const auto d2 = values(*a.dir);
    const auto p = values(a.pgrad);
    if (c.beta == 0.0f) {
      EXPECT_EQ(d2, p);
    } else {
      for (std::size_t i = 0; i < d2.size(); ++i) EXPECT_NEAR(d2[i], c.beta * d1[i] + p[i], 1e-5);
    }
    EXPECT_EQ(st.IT, 2);
  }
}

// CGreset = 1: every call returns pgrad, IT and DOT0 stay untouched, references are exchanged
// and N_RESET counts every call modulo Nreset.
TEST(CgPreconReset, ResetEveryCall) {
  std::mt19937 gen(5);
  cg_arrays a;
  cg_state st;
  bool hit = false;
  for (int call = 1; call <= 4; ++call) {
    fill_random(*a.grad, gen);
    fill_random(a.pgrad, gen);
    Array2* old_grad = a.grad;
    Array2* old_dir_prev = a.dir_prev;
    cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 1, 3, &hit, 0);
    EXPECT_EQ(values(*a.dir), values(a.pgrad));
    EXPECT_EQ(a.dir, old_dir_prev);
    EXPECT_EQ(a.grad_prev, old_grad);
    EXPECT_EQ(st.IT, 0);
    EXPECT_EQ(st.DOT0, 0.0f);
    EXPECT_EQ(st.N_RESET, call % 3);
  }
  EXPECT_FALSE(hit) << "hit_n_reset is not written";
}

// A process other than rank 0 does no arithmetic: its references and state stay as they are
// (without MPI the broadcast that would fill its dir is a no-op).
TEST(CgPreconReset, OtherRanksOnlyReceive) {
  std::mt19937 gen(9);
  cg_arrays a;
  cg_state st;
  fill_random(*a.grad, gen);
  fill_random(a.pgrad, gen);
  Array2* old_dir = a.dir;
  Array2* old_grad = a.grad;
  bool hit = false;
  cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3, 4, &hit, 2);
  EXPECT_EQ(a.dir, old_dir);
  EXPECT_EQ(a.grad, old_grad);
  EXPECT_EQ(st.IT, 0);
  EXPECT_EQ(st.DOT0, 0.0f);
  EXPECT_EQ(values(*a.dir), std::vector<float>(kNx * kNz, 99.0f));
}

TEST(CgPreconReset, NresetAndHitNResetMustComeTogether) {
  cg_arrays a;
  a.pgrad.fill(1.0f);
  bool hit = false;
  for (int which = 0; which < 2; ++which) {
    cg_state st;
    try {
      if (which == 0)
        cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3, 4, nullptr);
      else
        cg_precon_reset(st, a.dir, a.dir_prev, a.grad_prev, a.grad, a.pgrad, 3, std::nullopt, &hit);
      ADD_FAILURE() << "no stop";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.stop(), "Nreset & hit_n_reset must apper together, in CG_precon_reset().");
      EXPECT_EQ(st.IT, 0);
    }
  }
}

}  // namespace
}  // namespace vornal::myoptim
