// Per-iteration results: history appends, the model error, iteration files and the report line.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::capture_stdout;
using testing::read_floats;
using testing::read_text;
using testing::TempDir;
using testing::write_floats;
using testing::write_text;

// The new value lands at byte 4*(size div 4); a torn tail is overwritten, whole values stay.
TEST(History, AppendsAtRecordSizeDiv4Plus1) {
  struct Case {
    std::string name;
    std::string before;  // bytes already in the file; "missing" for no file
    std::size_t size_after;
  };
  const std::string twelve(reinterpret_cast<const char*>(std::vector<float>{1, 2, 3}.data()), 12);
  const Case cases[] = {{"missing", "missing", 4},
                        {"empty", "", 4},
                        {"torn first", "ab", 4},
                        {"three values", twelve, 16},
                        {"torn fourth", twelve + "x", 16}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = dir.file(c.name + ".dat");
    if (c.before != "missing") write_text(f, c.before);
    myio::append_history(f, 42.5f);
    ASSERT_EQ(std::filesystem::file_size(f), c.size_after);
    const std::vector<float> v = read_floats(f);
    EXPECT_EQ(v.back(), 42.5f);
    if (c.size_after == 16) {
      EXPECT_EQ(v[0], 1.0f);
      EXPECT_EQ(v[2], 3.0f);
    }
  }
}

TEST(History, UnopenableFileStopsWithOneLine) {
  TempDir dir;
  const std::string f = dir.file("no/dir/err.dat");
  try {
    myio::append_history(f, 1.0f);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message().find('\n'), std::string::npos);
    EXPECT_NE(e.message().find(f), std::string::npos);
  }
}

// vel_err skips the rows above zfrom and sums the rest: differences 3 and 4 give 5.
TEST(VelErr, DistanceOverComparedRows) {
  Array2 v(1, 4, 1, 6), vt(1, 4, 1, 6);
  v.fill(2000.0f);
  vt.fill(2000.0f);
  for (int x = 1; x <= 4; ++x) vt(x, 2) = 0.0f;  // excluded rows differ hugely
  v(1, 4) += 3.0f;
  v(4, 6) -= 4.0f;
  EXPECT_DOUBLE_EQ(myio::vel_err(v, vt, 4), 5.0);
  EXPECT_GT(myio::vel_err(v, vt, 1), 1000.0);
  const int saved = mympi0::rank;
  mympi0::rank = 2;
  EXPECT_EQ(myio::vel_err(v, vt, 1), 0.0);
  mympi0::rank = saved;
}

// Catches a single-precision accumulator: 10^6 squares of 1e-3 sum to 1 exactly in double,
// while a float sum drifts by about 1e-4 relative; the tolerance sits well between.
TEST(VelErr, AccumulatesInDouble) {
  Array2 v(1, 1000, 1, 1000), vt(1, 1000, 1, 1000);
  v.fill(1.001f);
  vt.fill(1.0f);
  const float d = 1.001f - 1.0f;
  const double expect = std::sqrt(1e6 * static_cast<double>(d * d));
  EXPECT_NEAR(myio::vel_err(v, vt, 1), expect, 1e-9 * expect);
}

// Catches a model error whose last bits follow the thread count (partial sums of a reduction
// added in an order the run does not fix): squared differences spanning sixteen orders of
// magnitude make a regrouped sum round differently (the OpenMP reduction did for 2, 4, 7 and
// 16 threads), so only a fixed order gives equal bits; the comparison is exact.
TEST(VelErr, SameBitsForEveryThreadCount) {
  Array2 v(1, 37, 1, 53), vt(1, 37, 1, 53);
  unsigned r = 12345u;
  for (int z = 1; z <= 53; ++z)
    for (int x = 1; x <= 37; ++x) {
      r = r * 1103515245u + 12345u;
      vt(x, z) = 2000.0f;
      v(x, z) = 2000.0f + std::ldexp(static_cast<float>(r >> 8), -static_cast<int>(r % 40u) - 10);
    }
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const double one = myio::vel_err(v, vt, 1);
  for (int n : {2, 3, 4, 7, 16}) {
    omp_set_num_threads(n);
    EXPECT_EQ(myio::vel_err(v, vt, 1), one) << n << " threads";
  }
  omp_set_num_threads(saved);
}

struct SaveStuffTest : ::testing::Test {
  TempDir dir;
  entire_param ep;
  io_param io;
  Array2 vel{1, 3, 1, 5}, vel_true{1, 3, 1, 5}, grad{1, 3, 1, 5};
  void SetUp() override {
    io.V_TRU_AVAIL = false;
    io.XFAST = true;
    io.vel_out_file = io.grd_ite_file = io.dat_Err_file = io.vel_Err_file = "n/a";
    vel.fill(1500.0f);
    vel_true.fill(1500.0f);
    grad.fill(0.25f);
  }
  std::string run(float& slot, float f, int iter) {
    return capture_stdout([&] { myio::save_stuff(slot, f, vel, iter, io, ep, vel_true, &grad); });
  }
};

TEST_F(SaveStuffTest, NothingNamedPrintsTheShortLineOnly) {
  float slot = 7.0f;
  EXPECT_EQ(run(slot, 4.0f, 3), "Iter, WvfrmErr            3   2.0000E+00\n");
  EXPECT_EQ(slot, -1.0f);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SaveStuffTest, WritesHistoriesAndIterationFiles) {
  io.vel_out_file = dir.file("voutB8_");
  io.grd_ite_file = dir.file("gradB8_");
  io.dat_Err_file = dir.file("datErrB8.dat");
  io.vel_Err_file = dir.file("velErrB8.dat");
  io.V_TRU_AVAIL = true;
  vel(2, 3) += 30.0f;
  vel(1, 5) -= 40.0f;
  float slot = 0.0f;
  EXPECT_EQ(run(slot, 2.25f, 0), "Iter, WvfrmErr, VeloErr   0   1.5000E+00   5.0000E+01\n");
  EXPECT_EQ(slot, 50.0f);
  EXPECT_EQ(read_floats(dir.file("datErrB8.dat")), std::vector<float>{1.5f});
  EXPECT_EQ(read_floats(dir.file("velErrB8.dat")), std::vector<float>{50.0f});
  const std::vector<float> v = read_floats(dir.file("voutB8_0.dat"));
  ASSERT_EQ(v.size(), 15u);
  EXPECT_EQ(v[(3 - 1) * 3 + (2 - 1)], 1530.0f);
  EXPECT_EQ(read_floats(dir.file("gradB8_0.dat")), std::vector<float>(15, 0.25f));

  // The next iteration appends behind the first values.
  EXPECT_EQ(run(slot, 1.0f, 12), "Iter, WvfrmErr, VeloErr  12   1.0000E+00   5.0000E+01\n");
  EXPECT_EQ(read_floats(dir.file("datErrB8.dat")), (std::vector<float>{1.5f, 1.0f}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("voutB8_12.dat")));
}

TEST_F(SaveStuffTest, ZeroModelErrorIsRecordedWithTheShortLine) {
  io.vel_Err_file = dir.file("velErr.dat");
  io.V_TRU_AVAIL = true;
  float slot = 1.0f;
  EXPECT_EQ(run(slot, 0.0f, 5), "Iter, WvfrmErr            5   0.0000E+00\n");
  EXPECT_EQ(slot, 0.0f);
  EXPECT_EQ(read_floats(dir.file("velErr.dat")), std::vector<float>{0.0f});
}

// With FREESURF >= 2 the rows added for the free surface are left out; with 1 they count.
TEST_F(SaveStuffTest, FreeSurfaceRowsLeftOut) {
  io.vel_Err_file = dir.file("velErr.dat");
  io.V_TRU_AVAIL = true;
  for (int x = 1; x <= 3; ++x) vel(x, 2) = 0.0f;  // inside the added rows
  vel(1, 3) += 6.0f;                              // first compared row with FREESURF = 2
  float slot = 0.0f;
  ep.op.FREESURF = 2;
  run(slot, 1.0f, 1);
  EXPECT_EQ(slot, 6.0f);
  ep.op.FREESURF = 1;
  run(slot, 1.0f, 2);
  EXPECT_GT(slot, 2000.0f);
}

// The model and the gradient are written before the histories grow: when either cannot be
// written, no history holds a value of that iteration.
TEST_F(SaveStuffTest, HistoriesGrowOnlyAfterModelAndGradient) {
  io.dat_Err_file = dir.file("datErr.dat");
  io.vel_Err_file = dir.file("velErr.dat");
  io.V_TRU_AVAIL = true;
  for (const auto& [vout, gout] : {std::pair{dir.file("no/dir/vout_"), dir.file("grad_")},
                                   std::pair{dir.file("vout_"), dir.file("no/dir/grad_")}}) {
    io.vel_out_file = vout;
    io.grd_ite_file = gout;
    float slot = 0.0f;
    EXPECT_THROW(run(slot, 1.0f, 4), Fatal) << vout << " " << gout;
    EXPECT_FALSE(std::filesystem::exists(dir.file("datErr.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("velErr.dat")));
  }
}

TEST_F(SaveStuffTest, OtherRanksOnlyClearTheSlot) {
  io.dat_Err_file = dir.file("datErr.dat");
  const int saved = mympi0::rank;
  mympi0::rank = 1;
  float slot = 3.0f;
  const std::string out = run(slot, 4.0f, 1);
  mympi0::rank = saved;
  EXPECT_EQ(out, "");
  EXPECT_EQ(slot, 0.0f);
  EXPECT_FALSE(std::filesystem::exists(dir.file("datErr.dat")));
}

}  // namespace
}  // namespace vornal
