// Random sampling: seeds, evenly spread draws, the index sort and the quasi-random table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "source/myrand.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::fatal_of;
using testing::TempDir;
using testing::write_floats;

// Tests the random sampling routines: seed values per rank, the index sort, block-wise draws from
// 1..m, and the table of quasi-random numbers read from a file. Seeds and table entries are
// compared with exact numbers, while random draws are checked by range, distinctness, counts and
// spread. The tests call init_random_seed ahead of the draws it governs. rand_quasi depends on two
// pieces of state, the position PTR in the table and the process count in mympi0::nsize.
TEST(RandomSeed, WrapsAroundAndSeparatesRanks) {
  // Both ends of the int32 range are included, so the sum overflows in either direction. The
  // lowest value is written as a difference because 2147483648 does not fit an int literal.
  const std::int32_t clocks[] = {0, 123456789, 2147483647, -2147483647 - 1};
  const std::int64_t first_primes[] = {7573, 7577, 7583};
  for (std::int32_t clk : clocks) {
    // For rank 40000 the product 100019 * 40000 = 4000760000 is itself beyond int32.
    for (int id : {0, 1, 2, 40000}) {
      const std::vector<std::int32_t> s = myrand::random_seed_values(clk, id);
      ASSERT_EQ(s.size(), static_cast<std::size_t>(myrand::kSeedSize));
      for (int i = 0; i < 3; ++i) {
        const std::int64_t exact = std::int64_t{clk} - 100019 * std::int64_t{id} + 10007 * first_primes[i];
        // The exact sum is taken in 64 bits and then reduced modulo 2^32. With clk = 2147483647
        // and id = 0 the first entry is 2147483647 + 75783011 = 2223266658, which wraps to
        // -2071700638.
        EXPECT_EQ(s[static_cast<std::size_t>(i)], static_cast<std::int32_t>(static_cast<std::uint32_t>(exact)));
      }
      EXPECT_EQ(std::set<std::int32_t>(s.begin(), s.end()).size(), s.size());
      if (id > 0) {
        EXPECT_NE(s, myrand::random_seed_values(clk, id - 1));  // same clock tick, other rank
      }
    }
  }
}

TEST(RandomSeed, UniformDrawsDependOnTheSeed) {
  // Each call seeds first and then draws, so both vectors hold the first 1000 values after their
  // seeding.
  auto draws = [](int id) {
    myrand::init_random_seed(id);
    std::vector<float> v(1000);
    for (float& x : v) x = myrand::uniform();
    return v;
  };
  const std::vector<float> a = draws(0), b = draws(1);
  EXPECT_NE(a, b);
  for (float x : a) {
    EXPECT_GE(x, 0.0f);
    EXPECT_LT(x, 1.0f);
  }
  const double mean = std::accumulate(a.begin(), a.end(), 0.0) / 1000.0;
  EXPECT_NEAR(mean, 0.5, 0.05);  // 5.5 standard deviations of the mean of 1000 uniforms
}

// arr taken in the order of index must be arr sorted; index must be a permutation of 1..n.
void expect_sorted_by_index(const std::vector<float>& arr) {
  // -7 lies outside 1..n, so an entry that indexx_sp leaves unwritten fails the permutation check.
  std::vector<int> index(arr.size(), -7);
  myrand::indexx_sp(arr, index);
  std::vector<int> ids(index);
  std::sort(ids.begin(), ids.end());
  // This has to be an ASSERT: the entries are used as subscripts of arr below, and a wrong one
  // would read outside it.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int>(i) + 1);
  std::vector<float> by_index, sorted(arr);
  for (int k : index) by_index.push_back(arr[static_cast<std::size_t>(k - 1)]);
  std::sort(sorted.begin(), sorted.end());
  // Comparing values and not positions accepts any order among equal entries.
  EXPECT_EQ(by_index, sorted);
}

TEST(IndexxSp, SortsRandomTiedAndOrderedArrays) {
  std::mt19937 g(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> few(0, 2);
  for (int n : {0, 1, 2, 3, 14, 15, 16, 17, 31, 100, 1000, 20000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // The inputs are random values, values from {0, 1, 2} with many ties, an ascending ramp and a
    // constant array. For n = 0 all of them are empty, which the sort must accept.
    std::vector<float> r(static_cast<std::size_t>(n)), t(r.size()), up(r.size()), flat(r.size(), 3.0f);
    for (int i = 0; i < n; ++i) {
      r[static_cast<std::size_t>(i)] = u(g);
      t[static_cast<std::size_t>(i)] = static_cast<float>(few(g));
      up[static_cast<std::size_t>(i)] = static_cast<float>(i);
    }
    // Built after the loop because it reverses the filled ramp.
    std::vector<float> down(up.rbegin(), up.rend());
    for (const auto* a : {&r, &t, &up, &down, &flat}) expect_sorted_by_index(*a);
  }
}

TEST(IndexxSp, ShortArrayKeepsOrderOfTies) {
  // Insertion sort moves an entry only past strictly greater values.
  const std::vector<float> arr = {2, 1, 2, 1, 0};
  std::vector<int> index(5);
  myrand::indexx_sp(arr, index);
  // The 0 at position 5 comes first, then the ones at 2 and 4, then the twos at 1 and 3; equal
  // values keep their rising positions.
  EXPECT_EQ(index, (std::vector<int>{5, 2, 4, 1, 3}));
}

TEST(IndexxSp, SizeMismatchStops) {
  const std::vector<float> arr(4);
  std::vector<int> index(3);
  // The index array must be as long as the data: 4 values with 3 index entries stop before any
  // sorting result is used.
  const Fatal e = fatal_of([&] { myrand::indexx_sp(arr, index); });
  EXPECT_EQ(e.message(), "nrerror: an assert_eq failed with this tag: indexx_sp");
  EXPECT_EQ(e.stop(), "program terminated by assert_eq2");
  const Fatal n = fatal_of([] { myrand::nrerror("indexx: NSTACK too small"); });
  EXPECT_EQ(n.message(), "nrerror: indexx: NSTACK too small");
  EXPECT_EQ(n.stop(), "program terminated by nrerror");
}

TEST(RandUnifSpread, BlocksArePermutationsAndTheRestDistinct) {
  struct Case {
    int m, n;
  };
  myrand::init_random_seed(3);
  // For 4 of 10, entries 0..3 and 4..7 are full permutations of 1..4 and the last two are
  // distinct. 7 of 3 has only an incomplete block, and 5 of 5 exactly one full block.
  for (Case c : {Case{4, 10}, Case{7, 3}, Case{3, 12}, Case{1, 5}, Case{5, 5}}) {
    SCOPED_TRACE(std::to_string(c.m) + " of " + std::to_string(c.n));
    std::vector<int> v(static_cast<std::size_t>(c.n));
    myrand::rand_unif_spread(v, c.m, c.n);
    std::vector<int> count(static_cast<std::size_t>(c.m) + 1, 0);
    for (int b = 0; b * c.m < c.n; ++b) {
      std::set<int> block;
      // The last block ends at n when n is no multiple of m.
      for (int i = b * c.m; i < std::min(c.n, (b + 1) * c.m); ++i) {
        const int x = v[static_cast<std::size_t>(i)];
        // Checked before x is used as a subscript of count.
        ASSERT_GE(x, 1);
        ASSERT_LE(x, c.m);
        EXPECT_TRUE(block.insert(x).second) << "value " << x << " twice in block " << b;
        ++count[static_cast<std::size_t>(x)];
      }
    }
    for (int x = 1; x <= c.m; ++x) {
      // Each full block adds one to every count and the incomplete one at most one more: for 4 of
      // 10 a value occurs 2 or 3 times.
      EXPECT_GE(count[static_cast<std::size_t>(x)], c.n / c.m);
      EXPECT_LE(count[static_cast<std::size_t>(x)], c.n / c.m + 1);
    }
  }
}

// The draws are random: over 200 calls every value turns up among the two extra entries, and
// the first block is not always the same permutation.
TEST(RandUnifSpread, ExtraValuesVary) {
  myrand::init_random_seed(0);
  std::set<int> extra;
  std::set<std::vector<int>> first_blocks;
  for (int call = 0; call < 200; ++call) {
    std::vector<int> v(10);
    myrand::rand_unif_spread(v, 4, 10);
    // Entries 8 and 9 are what remains after two full blocks of 4.
    extra.insert(v[8]);
    extra.insert(v[9]);
    first_blocks.insert(std::vector<int>(v.begin(), v.begin() + 4));
  }
  EXPECT_EQ(extra.size(), 4u);
  // Four values have 24 orders, so more than 10 different ones must appear in 200 calls.
  EXPECT_GT(first_blocks.size(), 10u);
}

TEST(QuasiTable, ReadsTheFirst5003Values) {
  TempDir dir;
  // Seven values more than the table holds; since each value equals its position, a last entry of
  // 5003 shows that the surplus is left out.
  std::vector<float> v(5010);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i + 1);
  write_floats(dir.file("rand_5003.bin"), v);
  myrand::quasi_table t;
  myrand::read_quasi_random_numbers(t, dir.file("rand_5003.bin"));
  ASSERT_EQ(t.rand_qs_v.size(), 5003u);
  EXPECT_EQ(t.rand_qs_v.front(), 1.0f);
  EXPECT_EQ(t.rand_qs_v.back(), 5003.0f);
}

TEST(QuasiTable, MissingOrShortFileSaysWhereAndHow) {
  TempDir dir;
  const std::string path = dir.file("rand_5003.bin");
  // One value short: 5002 floats of 4 bytes are the 20008 bytes named in the message.
  write_floats(dir.file("short.bin"), std::vector<float>(5002, 1.0f));
  // path does not exist during this loop and is written only after it; this order makes it the
  // missing-file case.
  for (const std::string& f : {path, dir.file("short.bin")}) {
    myrand::quasi_table t;
    const Fatal e = fatal_of([&] { myrand::read_quasi_random_numbers(t, f); });
    const std::string& m = e.message();
    const std::size_t nl = m.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(m.substr(0, nl), " Read error of rand_5003.bin!");
    // No second line break may follow, so the message has exactly two lines.
    EXPECT_EQ(m.find('\n', nl + 1), std::string::npos) << m;
    EXPECT_NE(m.find(std::filesystem::absolute(f).string(), nl), std::string::npos) << m;
    // The tool by its full path beside the running program.
    const std::string tool = myrand::tool_beside_program("make_quasi_table");
    EXPECT_TRUE(std::filesystem::path(tool).is_absolute()) << tool;
    EXPECT_NE(m.find("make it with: " + tool + " " + f), std::string::npos) << m;
    // The set-up check says the same in one line, and nothing for a sound table.
    const std::string p = myrand::quasi_table_problem(f);
    EXPECT_EQ(p, m.substr(nl + 1));
    EXPECT_NE(p.find(f == path ? "not found" : "file too short (20008 bytes)"), std::string::npos) << p;
  }
  write_floats(path, std::vector<float>(5003, 0.5f));
  EXPECT_EQ(myrand::quasi_table_problem(path), "");
}

// Two processes walk interleaved streams; past entry 5003 the walk wraps around.
TEST(QuasiTable, InterleavedWalkWraps) {
  myrand::quasi_table t;
  t.rand_qs_v.resize(5003);
  // Every entry equals its 1-based position, so a returned value tells which entry was read.
  std::iota(t.rand_qs_v.begin(), t.rand_qs_v.end(), 1.0f);
  const int saved = mympi0::nsize;
  mympi0::nsize = 2;
  t.PTR = 2;  // rank 1
  EXPECT_EQ(myrand::rand_quasi(t), 2.0f);
  EXPECT_EQ(myrand::rand_quasi(t), 4.0f);
  t.PTR = 5002;
  EXPECT_EQ(myrand::rand_quasi(t), 5002.0f);
  // The step is the number of processes: 5002 + 2 = 5004 lies past the end and becomes entry 5004
  // - 5003 = 1. As 5003 is odd, the stream moves from even to odd entries here.
  EXPECT_EQ(myrand::rand_quasi(t), 1.0f);
  EXPECT_EQ(myrand::rand_quasi(t), 3.0f);
  t.PTR = 5003;
  EXPECT_EQ(myrand::rand_quasi(t), 5003.0f);
  EXPECT_EQ(myrand::rand_quasi(t), 2.0f);
  mympi0::nsize = saved;
}

}  // namespace
}  // namespace vornal
