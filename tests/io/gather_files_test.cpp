// Gather files: names, the subsampled record and the reader's errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "io/myio.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::read_floats;
using testing::TempDir;
using testing::write_floats;

// A name is prefix, tag, index and suffix joined, with trailing blanks cut from the prefix and the
// suffix. The index carries no leading zeros and keeps its minus sign: "csg", "S", -2, ".bin"
// gives "csgS-2.bin".
TEST(GatherName, PlainDecimalIndexAndTrimmedParts) {
  struct Case {
    std::string prefix, tag;
    int index;
    std::string suffix, name;
  };
  const Case cases[] = {{"out/csg", "", 7, ".bin", "out/csg7.bin"},
                        {"csg   ", "", 0, ".bin", "csg0.bin"},
                        {"csg", "", 123, ".bin  ", "csg123.bin"},
                        {"out10/csg  ", "M", 4, ".bin", "out10/csgM4.bin"},
                        {"csg", "S", -2, ".bin", "csgS-2.bin"}};
  for (const Case& c : cases) EXPECT_EQ(myio::gather_name(c.prefix, c.tag, c.index, c.suffix), c.name);
  // 98 letters plus "17" make exactly 100 characters, and the expected name ends there: the suffix
  // is dropped without an error.
  const std::string longp(98, 'a');
  EXPECT_EQ(myio::gather_name(longp, "", 17, ".bin"), longp + "17");
  EXPECT_EQ(myio::wavelet_name("out10/csg "), "out10/csg_SrcWvlt.bin");
}

TEST(GatherRecord, SubsampledTracesInReceiverOrder) {
  TempDir dir;
  Array2 g(1, 10, 1, 3);
  // Each value tells its place: 207 is receiver 7 of trace 2, so a wrong stride or a swapped index
  // shows in the numbers.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 10; ++i) g(i, j) = static_cast<float>(100 * j + i);
  // Ten receivers, two traces, every third receiver: i = 1, 4, 7, 10 of traces 1 and 2. The
  // array's third trace must stay out of the file.
  myio::write_gather_subsampled(dir.file("k3.bin"), g, 10, 2, 3);
  EXPECT_EQ(read_floats(dir.file("k3.bin")), (std::vector<float>{101, 104, 107, 110, 201, 204, 207, 210}));
  // With step 1 and all three traces nothing is skipped: 30 values, the last being receiver 10 of
  // trace 3, 310.
  myio::write_gather_subsampled(dir.file("k1.bin"), g, 10, 3, 1);
  const std::vector<float> all = read_floats(dir.file("k1.bin"));
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all[0], 101.0f);
  EXPECT_EQ(all[29], 310.0f);
}

TEST(GatherRecord, ReadErrors) {
  TempDir dir;
  std::vector<float> buf(4);
  // A missing file, and a directory (which was taken for a file of 0 bytes), cannot be opened.
  std::filesystem::create_directory(dir.file("csg6.bin"));
  for (const std::string name : {"csg5.bin", "csg6.bin"}) {
    try {
      myio::read_record(dir.file(name), buf.data(), 4);
      FAIL() << "no stop for " << name;
    } catch (const Fatal& e) {
      // Only the first line of the message is fixed; the file name is looked for anywhere in the
      // text.
      EXPECT_EQ(e.message().substr(0, e.message().find('\n')), "  read error read_binfile_r2");
      EXPECT_NE(e.message().find(dir.file(name)), std::string::npos) << e.message();
    }
  }
  // Three floats are 12 bytes, while the read below asks for four values, 16 bytes.
  write_floats(dir.file("short.bin"), {1, 2, 3});
  try {
    myio::read_record(dir.file("short.bin"), buf.data(), 4);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    // A short file is reported on a single line, unlike the open failure above, whose message is
    // compared up to its first line break.
    EXPECT_EQ(e.message().find('\n'), std::string::npos);
    EXPECT_NE(e.message().find("expected 16 bytes, found 12"), std::string::npos) << e.message();
  }
}

// A non-finite sample of a recorded gather stops the read with the trace and the sample (or
// the value of a spectrum trace); without a trace length, the value's position.
TEST(GatherRecord, NonFiniteValueStopsNamingTraceAndSample) {
  TempDir dir;
  const std::string f = dir.file("csg3.bin");
  std::vector<float> v(4 * 3, 0.5f);
  v[9] = -std::numeric_limits<float>::infinity();  // trace 3, sample 2 of 4
  write_floats(f, v);
  std::vector<float> buf(v.size());
  struct Case {
    std::size_t rows;
    const char* unit;
    std::string where;
  };
  // Index 9 with 4 rows gives trace 9 / 4 + 1 = 3 and sample 9 % 4 + 1 = 2. With 0 rows there is
  // no trace to name, so the 1-based position 10 is reported and the unit is not used.
  const Case cases[] = {
      {4, "sample", "trace 3, sample 2"}, {4, "value", "trace 3, value 2"}, {0, "sample", "value 10"}};
  for (const Case& c : cases) {
    const Fatal e = testing::fatal_of([&] { myio::read_record(f, buf.data(), buf.size(), c.rows, c.unit); });
    EXPECT_EQ(e.message(), "gather file " + f + " holds a non-finite value (-inf) at " + c.where);
  }
}

}  // namespace
}  // namespace vornal
