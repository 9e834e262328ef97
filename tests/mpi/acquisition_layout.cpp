// The acquisition layout on 3 processes: bundle ranges per rank, an idle rank, one seed per
// rank, and one layout log per rank.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "core/mympi0.hpp"
#include "source/myrand.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

// Only the number of bundles varies between the tests; the 6 sources, 5 receivers and 8 time
// samples are fixed, and the byte counts and source ranges expected below rest on them.
entire_param survey(int nbtot) {
  entire_param ep;
  ep.op.FWI = 1;
  ep.dm.nt = 8;
  ep.sr.ns = 6;
  ep.sr.s1 = 1;
  ep.sr.ds = 1;
  ep.sr.nbtot = nbtot;
  ep.sr.ncb = 1;
  ep.sr.ng = 5;
  ep.sr.g1 = 1;
  ep.sr.dg = 1;
  ep.io.csgin_file = "n/a";
  ep.io.csgfile_ext = ".bin";
  return ep;
}

TEST(AcquisitionLayout, RanksShareTheBundles) {
  // The expected ranges hold three entries indexed by rank, so any other process count must stop
  // here.
  ASSERT_EQ(mympi0::nsize, 3);
  const int rank = mympi0::rank;
  struct Case {
    int nbtot;
    int bi1[3], bi2[3];
  };
  // Ranges are inclusive, so 1..0 is empty: with 2 bundles rank 0 idles and ranks 1 and 2 take one
  // each. With 5 bundles the split is 1, 2..3 and 4..5.
  for (const Case& c : {Case{2, {1, 1, 2}, {0, 1, 2}}, Case{5, {1, 2, 4}, {1, 3, 5}}}) {
    SCOPED_TRACE("nbtot " + std::to_string(c.nbtot));
    pr p;
    float bytes = -1.0f;
    init_pr(p, survey(c.nbtot), bytes);
    EXPECT_EQ(p.bi1, c.bi1[rank]);
    EXPECT_EQ(p.bi2, c.bi2[rank]);
    if (p.bi1 > p.bi2) {
      EXPECT_EQ(bytes, 0.0f);
      EXPECT_FALSE(p.bund.allocated());
      EXPECT_FALSE(p.csg.c.allocated());
    } else {
      // Sources are counted from the first bundle's first to the last bundle's last. Rank 1 with 2
      // bundles has 3, hence 4*3*3 + 4*3*8*5 = 516 bytes.
      const int nsrc = p.bund(p.bi2).si2 - p.bund(p.bi1).si1 + 1;
      EXPECT_EQ(bytes, 4.0f * 3 * nsrc + 4.0f * 3 * 8 * 5);
    }
    if (c.nbtot == 2 && rank > 0) {
      // 6 sources in 2 bundles: rank 1 fires 1..3, rank 2 fires 4..6.
      EXPECT_EQ(p.bund(rank).si1, 3 * rank - 2);
      EXPECT_EQ(p.bund(rank).si2, 3 * rank);
    }
    kill_pr(p);
  }
}

// Every rank seeds its generator with its rank, so the ranks draw different numbers even in
// the same clock tick.
TEST(AcquisitionLayout, DifferentSeedsPerRank) {
  pr p;
  float bytes = 0.0f;
  // The draws must follow this call, which seeds the generator they come from.
  init_pr(p, survey(2), bytes);
  float draws[4];
  for (float& d : draws) d = myrand::uniform();
  std::vector<float> all(12);
  MPI_Gather(draws, 4, MPI_FLOAT, all.data(), 4, MPI_FLOAT, 0, MPI_COMM_WORLD);

  // All ranks use one clock value here, so only the rank can make the seed values differ.
  std::int32_t clk = 987654321;
  MPI_Bcast(&clk, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  const std::vector<std::int32_t> mine = myrand::random_seed_values(clk, mympi0::rank);
  std::vector<std::int32_t> seeds(static_cast<std::size_t>(3 * myrand::kSeedSize));
  MPI_Gather(mine.data(), myrand::kSeedSize, MPI_INT32_T, seeds.data(), myrand::kSeedSize, MPI_INT32_T, 0,
             MPI_COMM_WORLD);
  // The gathered buffers are filled on rank 0 alone, in rank order; its own block is compared with
  // those of ranks 1 and 2.
  if (mympi0::rank == 0) {
    for (int r = 1; r < 3; ++r) {
      EXPECT_FALSE(std::equal(all.begin(), all.begin() + 4, all.begin() + 4 * r)) << "rank " << r;
      EXPECT_FALSE(std::equal(seeds.begin(), seeds.begin() + myrand::kSeedSize, seeds.begin() + myrand::kSeedSize * r));
    }
  }
  kill_pr(p);
}

TEST(AcquisitionLayout, OneLogPerRank) {
  std::string dir;
  // Declared outside the if so that the directory outlives it: it is removed when this pointer
  // goes out of scope on rank 0, at the end of the test.
  std::unique_ptr<testing::TempDir> tmp;
  if (mympi0::rank == 0) {
    tmp = std::make_unique<testing::TempDir>();
    dir = tmp->path().string();
  }
  // Only rank 0 knows the directory's path; the other ranks get it here, so every rank must make
  // this call.
  mympi0::bcast_name(dir);
  pr p;
  float bytes = 0.0f;
  init_pr(p, survey(2), bytes);
  // The rank goes in front of the extension: rank 2 writes vornal2.log, so no two ranks share a
  // file.
  dump_pr(p, dir + "/vornal.log");
  const std::string mine = testing::read_text(dir + "/vornal" + std::to_string(mympi0::rank) + ".log");
  const std::string first = " /rank,  bi1, bi2 (on this PROC):\n" + mystring_mod::fmt_int(mympi0::rank, 5) +
                            mystring_mod::fmt_int(p.bi1, 5) + mystring_mod::fmt_int(p.bi2, 5) + "\n";
  EXPECT_EQ(mine.substr(0, first.size()), first);
  if (mympi0::rank == 0) {
    // Rank 0 has no bundle in this survey, so its log ends after the range line; the other ranks
    // are checked only on that opening part.
    EXPECT_EQ(mine, first);
  }
  mympi0::barrier();  // rank 0 removes the directory only after everyone has read
  kill_pr(p);
}

}  // namespace
}  // namespace vornal
