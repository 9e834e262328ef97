// The check of the parabola's search before it starts: a direction along which the misfit does
// not descend gives way to the preconditioned gradient (the conjugate gradient restarts), and
// when that does not descend either the iteration takes step 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/driver_ops.hpp"
#include "physics/run_fixture.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

std::map<std::string, std::string> keys() {
  return {{"nx", "20"}, {"nz", "16"},     {"nt", "50"},      {"dx", "10"},      {"dt", "0.001"},   {"f0", "15"},
          {"npml", "5"}, {"vmax", "3000"}, {"vmin", "1200"}, {"ns", "1"},       {"s1", "10"},      {"zs", "3"},
          {"ng", "18"},  {"dg", "1"},      {"g1", "2"},      {"zg", "3"},       {"TOW", "0"},      {"nbundles", "1"},
          {"maxIter", "1"}, {"LSEARCH", "1"}, {"CGreset", "3"}};
}

// grad_prev := g, pgrad := sign_p g, dir := sign_d g, with g a positive bump: the slope along
// dir is -2 sign_d <g, g>.
void set(run_state& rs, float sign_p, float sign_d) {
  Array2& g = *rs.grad_prev;
  for (int z = g.zlo(); z <= g.zhi(); ++z)
    for (int x = g.xlo(); x <= g.xhi(); ++x) {
      const float v = std::exp(-0.05f * ((x - 10.0f) * (x - 10.0f) + (z - 9.0f) * (z - 9.0f)));
      g(x, z) = v;
      (*rs.pgrad)(x, z) = sign_p * v;
      (*rs.dir)(x, z) = sign_d * v;
    }
}

// Catches an uphill direction searched as it is (the search then shrinks to step 0), a
// replacement that does not reach the direction or the conjugate-gradient cycle, and a
// preconditioned gradient that is searched although it too points uphill.
TEST(DownhillDirection, UphillDirectionGivesWayToThePreconditionedGradient) {
  struct downhill_case {
    const char* name;
    float sign_p, sign_d;
    bool restarted_before;  // the conjugate gradient's direction is the preconditioned gradient
    bool descends, restarted;
    int lines;  // lines said
  };
  const downhill_case cases[] = {
      {"downhill: searched as it is", 1, 1, false, true, false, 0},
      {"uphill: the preconditioned gradient instead", 1, -1, false, true, true, 1},
      {"uphill, the preconditioned gradient too: step 0", -1, -1, false, false, true, 2},
      {"uphill and already the preconditioned gradient: step 0", -1, -1, true, false, false, 1},
  };
  RunFixture fx(keys(), std::vector<float>(20 * 16, 2000.0f));
  run_state& rs = *fx.rs;
  for (const downhill_case& c : cases) {
    SCOPED_TRACE(c.name);
    set(rs, c.sign_p, c.sign_d);
    rs.cg.IT = 2;
    rs.cg.restarted = c.restarted_before;
    downhill d;
    const std::string out = testing::capture_stdout([&] { d = downhill_direction(rs); });
    EXPECT_EQ(d.descends, c.descends);
    EXPECT_EQ(d.restarted, c.restarted);
    int lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, c.lines) << out;
    if (c.restarted) {
      EXPECT_EQ(out.rfind("line search: the slope along the conjugate-gradient direction, ", 0), 0u) << out;
      EXPECT_EQ(rs.cg.IT, 1) << "the cycle goes on as after a restart";
      for (int z = rs.dir->zlo(); z <= rs.dir->zhi(); ++z)
        for (int x = rs.dir->xlo(); x <= rs.dir->xhi(); ++x) ASSERT_EQ((*rs.dir)(x, z), (*rs.pgrad)(x, z));
    } else {
      EXPECT_EQ(rs.cg.IT, 2);
    }
    if (c.descends) {
      EXPECT_LT(d.slope, 0.0f);
    } else {
      EXPECT_NE(out.find("line search: the slope along the preconditioned gradient, "), std::string::npos) << out;
      EXPECT_NE(out.find("is not negative; step 0 taken\n"), std::string::npos) << out;
    }
  }
}

// With L-BFGS: a direction from the pairs that does not descend clears the memory, and the
// preconditioned gradient is searched instead; one that is the preconditioned gradient already
// (memory empty) gives step 0. Catches an uphill L-BFGS direction searched as it is, and
// pairs kept after they gave one.
TEST(DownhillDirection, UphillLbfgsDirectionClearsTheMemory) {
  auto k = keys();
  k["optimizer"] = "lbfgs";
  RunFixture fx(k, std::vector<float>(20 * 16, 2000.0f));
  run_state& rs = *fx.rs;
  ASSERT_EQ(rs.lbfgs.m, 5);
  struct lbfgs_case {
    const char* name;
    float sign_d;
    bool steepest_before;
    bool descends, restarted;
  };
  for (const lbfgs_case& c :
       {lbfgs_case{"downhill: searched as it is", 1, false, true, false},
        lbfgs_case{"uphill: memory cleared, the preconditioned gradient", -1, false, true, true},
        lbfgs_case{"uphill and the preconditioned gradient already: step 0", -1, true, false, false}}) {
    SCOPED_TRACE(c.name);
    set(rs, 1, c.sign_d);
    rs.lbfgs.count = c.steepest_before ? 0 : 2;
    rs.lbfgs.newest = c.steepest_before ? -1 : 1;
    rs.lbfgs.steepest = c.steepest_before;
    const long clears = rs.lbfgs.clears;
    downhill d;
    const std::string out = testing::capture_stdout([&] { d = downhill_direction(rs); });
    EXPECT_EQ(d.descends, c.descends);
    EXPECT_EQ(d.restarted, c.restarted);
    if (c.restarted) {
      EXPECT_EQ(out.rfind("line search: the slope along the L-BFGS direction, ", 0), 0u) << out;
      const std::string tail =
          ", is not negative; the L-BFGS memory is cleared (2 pairs) and the preconditioned gradient is searched "
          "instead\n";
      EXPECT_EQ(out.size() - out.find(tail), tail.size()) << out;
      EXPECT_EQ(rs.lbfgs.count, 0);
      EXPECT_TRUE(rs.lbfgs.steepest);
      EXPECT_EQ(rs.lbfgs.clears, clears + 1);
      for (int z = rs.dir->zlo(); z <= rs.dir->zhi(); ++z)
        for (int x = rs.dir->xlo(); x <= rs.dir->xhi(); ++x) ASSERT_EQ((*rs.dir)(x, z), (*rs.pgrad)(x, z));
    } else {
      EXPECT_EQ(rs.lbfgs.count, c.steepest_before ? 0 : 2);
      EXPECT_EQ(rs.lbfgs.clears, clears);
    }
    if (!c.descends) {
      EXPECT_NE(out.find("line search: the slope along the preconditioned gradient, "), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace vornal
