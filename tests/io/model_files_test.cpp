// Model files: storage order, exact size, rank-0-only access and the open and size errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.hpp"
#include "core/finite.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::fatal_of;
using testing::read_floats;
using testing::TempDir;
using testing::write_floats;

// a(x, z) = 10*x + z: every value tells where it belongs.
Array2 model(int nx, int nz, layout l = layout::dense) {
  Array2 a(1, nx, 1, nz, l);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) a(x, z) = static_cast<float>(10 * x + z);
  return a;
}

// Both storage orders on square, wide, tall, single-row and single-column models; a padded
// array must not leak its row padding into the file; a model of more columns than the reader
// takes records at a time must be read whole, its last few records too.
TEST(IoModel, FileOrderAndRoundTrip) {
  struct Case {
    int nx, nz;
    layout l;
  };
  const Case cases[] = {{3, 3, layout::dense}, {5, 2, layout::dense}, {2, 4, layout::dense},
                        {1, 4, layout::dense}, {4, 1, layout::dense}, {5, 3, layout::padded},
                        {130, 3, layout::dense}, {70, 2, layout::padded}};
  TempDir dir;
  for (const Case& c : cases) {
    for (bool XFAST : {true, false}) {
      SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.nz) + (XFAST ? " XFAST" : " z fastest"));
      const std::string f = dir.file("m.bin");
      Array2 a = model(c.nx, c.nz, c.l);
      myio::io_model(a, f, XFAST, false);
      const std::vector<float> v = read_floats(f);
      ASSERT_EQ(v.size(), static_cast<std::size_t>(c.nx * c.nz));
      for (int z = 1; z <= c.nz; ++z)
        for (int x = 1; x <= c.nx; ++x) {
          const std::size_t k = XFAST ? (z - 1) * c.nx + (x - 1) : (x - 1) * c.nz + (z - 1);
          EXPECT_EQ(v[k], a(x, z));
        }
      Array2 b(1, c.nx, 1, c.nz, c.l);
      b.fill(-1.0f);
      myio::io_model(b, f, XFAST, true);
      for (int z = 1; z <= c.nz; ++z)
        for (int x = 1; x <= c.nx; ++x) EXPECT_EQ(b(x, z), a(x, z));
    }
  }
}

TEST(IoModel, ReadInTheOtherOrderTransposes) {
  TempDir dir;
  Array2 a = model(3, 3);
  myio::io_model(a, dir.file("m.bin"), true, false);
  Array2 b(1, 3, 1, 3);
  myio::io_model(b, dir.file("m.bin"), false, true);
  for (int z = 1; z <= 3; ++z)
    for (int x = 1; x <= 3; ++x) EXPECT_EQ(b(x, z), a(z, x));
}

TEST(IoModel, ArbitraryLowerBounds) {
  TempDir dir;
  Array2 a(-2, 1, 0, 2);
  for (int z = 0; z <= 2; ++z)
    for (int x = -2; x <= 1; ++x) a(x, z) = static_cast<float>(100 * z + x);
  myio::io_model(a, dir.file("m.bin"), true, false);
  const std::vector<float> v = read_floats(dir.file("m.bin"));
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], a(-2, 0));
  EXPECT_EQ(v[4], a(-2, 1));
  EXPECT_EQ(v[11], a(1, 2));
}

// An older, longer file under the same name must not keep a stale tail.
TEST(IoModel, WriteTruncatesLongerFile) {
  TempDir dir;
  const std::string f = dir.file("m.bin");
  write_floats(f, std::vector<float>(100, 7.0f));
  Array2 a = model(2, 3);
  myio::io_model(a, f, false, false);
  EXPECT_EQ(std::filesystem::file_size(f), 24u);
}

TEST(IoModel, LongerFileIsReadInItsLeadingPart) {
  TempDir dir;
  const std::string f = dir.file("m.bin");
  std::vector<float> v(10);
  for (int i = 0; i < 10; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
  write_floats(f, v);
  Array2 a(1, 2, 1, 3);
  myio::io_model(a, f, true, true);
  EXPECT_EQ(a(1, 1), 0.0f);
  EXPECT_EQ(a(2, 3), 5.0f);
}

TEST(IoModel, OtherRanksLeaveArrayAndFilesAlone) {
  TempDir dir;
  const int saved = mympi0::rank;
  mympi0::rank = 1;
  Array2 a = model(2, 2);
  EXPECT_NO_THROW(myio::io_model(a, dir.file("missing.bin"), true, true));
  EXPECT_EQ(a(2, 2), 22.0f);
  EXPECT_NO_THROW(myio::io_model(a, dir.file("out.bin"), true, false));
  mympi0::rank = saved;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
}

TEST(IoModel, OpenFailuresNameTheFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  Array2 a = model(2, 2);
  // A directory named as a model cannot be opened as one, for reading (where it was taken
  // for a file of 0 bytes) or for writing.
  const std::pair<std::string, bool> cases[] = {
      {"missing.bin", true}, {"no/such/dir/m.bin", false}, {"sub", true}, {"sub", false}};
  for (const auto& [name, read] : cases) {
    const std::string f = dir.file(name);
    const Fatal e = fatal_of([&] { myio::io_model(a, f, true, read); });
    const std::string& m = e.message();
    EXPECT_EQ(m.substr(0, m.find('\n')), "  IO_model error!") << name;
    EXPECT_NE(m.find('\n'), std::string::npos);
    EXPECT_NE(m.find(f, m.find('\n')), std::string::npos) << m;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.bin")));
}

TEST(IoModel, ShortFileStopsWithOneLine) {
  TempDir dir;
  const std::string f = dir.file("short.bin");
  write_floats(f, {1, 2, 3, 4, 5});
  Array2 a(1, 2, 1, 3);
  a.fill(9.0f);
  const Fatal e = fatal_of([&] { myio::io_model(a, f, false, true); });
  EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
  EXPECT_NE(e.message().find(f), std::string::npos);
  EXPECT_NE(e.message().find("expected 24 bytes"), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("found 20"), std::string::npos) << e.message();
}

// The first non-finite value of a block, wherever it lies: at the start, in a later block of
// the vectorised scan, at the very end; the largest finite values and denormals are finite.
TEST(NonFinite, FirstBadValueIsFound) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t n;
    std::vector<std::pair<std::size_t, float>> put;
    std::size_t expect;
  };
  const Case cases[] = {
      {0, {}, 0},
      {5000, {}, 5000},
      {5000, {{0, std::numeric_limits<float>::max()}, {1, -std::numeric_limits<float>::denorm_min()}}, 5000},
      {5000, {{0, nan}}, 0},
      {5000, {{1500, inf}, {3000, nan}}, 1500},
      {5000, {{4999, -inf}}, 4999},
      {3, {{2, -nan}}, 2}};
  for (const Case& c : cases) {
    std::vector<float> v(c.n, 1.5f);
    for (const auto& [i, x] : c.put) v[i] = x;
    EXPECT_EQ(first_nonfinite(v.data(), v.size()), c.expect) << c.n;
  }
}

// A NaN or infinity in a model file stops the read, naming the file and the cell in either
// storage order (the file position is not the cell of the other order).
TEST(IoModel, NonFiniteValueStopsNamingTheCell) {
  TempDir dir;
  const std::string f = dir.file("m.bin");
  struct Case {
    int nx, nz;
    std::size_t bad;  // file position of the first non-finite value
    bool XFAST;
    const char* cell;
  };
  // The last case's value lies beyond the first records the reader takes at a time.
  const Case cases[] = {{5, 3, 7, true, "x = 3, z = 2"}, {5, 3, 7, false, "x = 3, z = 2"},
                        {100, 3, 197, false, "x = 66, z = 3"}};
  for (const Case& c : cases) {
    std::vector<float> v(static_cast<std::size_t>(c.nx * c.nz), 2000.0f);
    v[c.bad] = std::numeric_limits<float>::quiet_NaN();
    v.back() = std::numeric_limits<float>::infinity();
    write_floats(f, v);
    Array2 a(1, c.nx, 1, c.nz);
    const Fatal e = fatal_of([&] { myio::io_model(a, f, c.XFAST, true); });
    EXPECT_EQ(e.message(), "model file " + f + " holds a non-finite value (nan) at " + c.cell) << c.nx << " " << c.XFAST;
  }
}

}  // namespace
}  // namespace vornal
