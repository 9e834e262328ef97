// Checks of a run as a whole at set-up: recorded data, receiver windows, iteration counts and
// output names that collide.
#include "driver/setup_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/fatal.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::capture_stdout;
using testing::fatal_of;

// An inversion of 4 sources at columns 1, 5, 9, 13 over receivers 1..10 at columns 1..10,
// with the result names as the set-up completes them for 2 bundles.
entire_param run_param() {
  entire_param ep;
  ep.op.FWI = 1;
  ep.sr.ns = 4, ep.sr.s1 = 1, ep.sr.ds = 4, ep.sr.ng = 10, ep.sr.g1 = 1, ep.sr.dg = 1, ep.sr.nbtot = 2;
  ep.sr.slead = -1, ep.sr.saptr = -1;
  io_param& io = ep.io;
  io.csgin_file = "obs12/csg";
  io.vel_ini_file = "model/start.bin";
  io.vel_tru_file = "model/true.bin";
  io.vel_out_file = "inv/velB2_";
  io.grd_ite_file = "inv/grdB2_";
  io.dat_Err_file = "inv/derrB2.dat";
  io.vel_Err_file = "inv/verrB2.dat";
  io.V_TRU_AVAIL = true;
  return ep;
}

TEST(SetupChecks, RecordedDataWindowsAndIterationCounts) {
  entire_param ep = run_param();
  EXPECT_NO_THROW(check_run_alike(ep));
  ep.io.csgin_file = "n/a";
  Fatal e = fatal_of([&] { check_run_alike(ep); });
  EXPECT_EQ(e.message().rfind("csgin_file needed for inversion", 0), 0u) << e.message();
  EXPECT_TRUE(e.collective());
  ep.op.FWI = 0;  // forward modelling makes the data
  EXPECT_NO_THROW(check_run_alike(ep));

  // The default window (saptr = -1) holds no receiver for any source.
  ep = run_param();
  ep.op.TOW = 1;
  e = fatal_of([&] { check_run_alike(ep); });
  EXPECT_EQ(e.message().rfind("receiver windows hold no receiver: with TOW = 1, slead = -1 and saptr = -1", 0), 0u)
      << e.message();
  EXPECT_TRUE(e.collective());
  // Windows of 3 receivers from 2 columns beyond each source: sources 3 and 4 (columns 9 and
  // 13) find none left; one warning names their count and the first.
  ep.sr.slead = 2, ep.sr.saptr = 3;
  const std::string out = capture_stdout([&] { check_run_alike(ep); });
  EXPECT_EQ(
      out.rfind("warning: 2 of the 4 sources have no receiver in their window (TOW = 1, slead = 2 and saptr = 3), "
                "the first of them source 3",
                0),
      0u)
      << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
  ep.sr.saptr = 1, ep.sr.slead = -100;  // every window starts at receiver 1
  EXPECT_EQ(capture_stdout([&] { check_run_alike(ep); }), "");

  EXPECT_NO_THROW(check_iteration_counts(0));
  EXPECT_NO_THROW(check_iteration_counts(3));
  e = fatal_of([] { check_iteration_counts(-1); });
  EXPECT_EQ(e.message().rfind("bad value for key extIter: -1", 0), 0u) << e.message();
}

// Two results in one file stop the run: the model and gradient stems, the two histories, a
// history over an iteration file this run writes, a result over the true or starting model.
TEST(SetupChecks, OutputNamesThatCollide) {
  testing::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    const char* what;
    std::function<void(entire_param&)> set;
    int maxIter, extIter;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"distinct names", [](entire_param&) {}, 5, 0, ""},
      {"model and gradient stems", [](entire_param& ep) { ep.io.grd_ite_file = "inv/velB2_"; }, 5, 0,
       "output names collide: vel_out_file and grd_ite_file both write inv/velB2_<iteration>.dat"},
      {"the same stem written two ways", [](entire_param& ep) { ep.io.grd_ite_file = "./inv/../inv/velB2_"; }, 5, 0,
       "output names collide: vel_out_file and grd_ite_file"},
      {"the two histories", [](entire_param& ep) { ep.io.vel_Err_file = "inv/derrB2.dat"; }, 5, 0,
       "output names collide: dat_Err_file and vel_Err_file both write inv/derrB2.dat"},
      {"no model error: the second history is not written",
       [](entire_param& ep) { ep.io.vel_Err_file = "inv/derrB2.dat", ep.io.V_TRU_AVAIL = false; }, 5, 0, ""},
      {"a history over the model of iteration 3", [](entire_param& ep) { ep.io.dat_Err_file = "inv/velB2_3.dat"; }, 5,
       0, "output names collide: vel_out_file and dat_Err_file both write inv/velB2_3.dat"},
      {"iteration 3 is not written by this run", [](entire_param& ep) { ep.io.dat_Err_file = "inv/velB2_3.dat"; }, 5, 3,
       ""},
      {"nor by a shorter one", [](entire_param& ep) { ep.io.dat_Err_file = "inv/velB2_3.dat"; }, 2, 0, ""},
      {"the true model overwritten", [](entire_param& ep) { ep.io.vel_tru_file = "inv/grdB2_0.dat"; }, 5, 0,
       "output names collide: grd_ite_file writes inv/grdB2_0.dat, the vel_tru_file of this run"},
      {"the starting model as iteration 0: the same values",
       [](entire_param& ep) { ep.io.vel_ini_file = "inv/velB2_0.dat"; }, 5, 0, ""},
      {"the starting model overwritten by a later iteration",
       [](entire_param& ep) { ep.io.vel_ini_file = "inv/velB2_2.dat"; }, 5, 0,
       "output names collide: vel_out_file writes inv/velB2_2.dat, the vel_ini_file of this run"},
      {"forward modelling writes gathers only",
       [](entire_param& ep) { ep.op.FWI = 0, ep.io.grd_ite_file = "inv/velB2_"; }, 5, 0, ""},
  };
  for (const Case& c : cases) {
    entire_param ep = run_param();
    c.set(ep);
    try {
      check_output_names(ep, c.maxIter, c.extIter);
      EXPECT_EQ(c.message, "") << c.what << ": accepted";
    } catch (const Fatal& e) {
      EXPECT_NE(c.message, "") << c.what << ": " << e.message();
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << c.what;
    }
  }
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace vornal
