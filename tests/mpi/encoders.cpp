// Encoder draws on several processes: each walks its own interleaved stream of the table,
// the frequency file is read per process whatever the bundle counts, and the assignment
// report comes on the first call only.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/mympi0.hpp"
#include "source/encoding.hpp"
#include "source/test_layout.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::make_pr;
using testing::small_param;
using testing::TempDir;

// Entry i of the table holds i/8192, exact in single precision: a draw names its entry.
std::string write_table(const TempDir& dir) {
  std::vector<float> v(myrand::kQuasiCount);
  for (int i = 1; i <= myrand::kQuasiCount; ++i) v[i - 1] = static_cast<float>(i) / 8192;
  const std::string path = dir.file("rand_5003.bin");
  testing::write_floats(path, v);
  return path;
}
int entry(float v) { return static_cast<int>(v * 8192 + 0.5f); }

TEST(EncodersMpi, EachRankWalksItsOwnStreamOfTheTable) {
  const int rank = mympi0::rank, nsize = mympi0::nsize;
  // One bundle per rank. 2000 draws per rank: the walk passes entry 5003 and wraps.
  const int per = 2000;
  TempDir dir;
  entire_param ep = small_param(per * nsize, nsize, 1, 16, 0, false);
  pr p = make_pr(ep, rank + 1, rank + 1);
  encoder_state st;
  st.table_path = write_table(dir);
  randomize_encoder(p, ep, st);
  const bund& b = p.bund(rank + 1);
  int want = rank + 1, bad = 0;
  for (int i = b.si1; i <= b.si2; ++i) {
    if (entry(b.enc_rand(i)) != want && bad++ < 5)
      ADD_FAILURE() << "rank " << rank << " draw " << i - b.si1 + 1 << ": entry " << entry(b.enc_rand(i))
                    << ", expected " << want;
    want += nsize;
    if (want > myrand::kQuasiCount) want -= myrand::kQuasiCount;
  }
  EXPECT_EQ(bad, 0);

  // With delays, the polarity draw is followed by the delay draw on the same stream; the
  // second call goes on where the first stopped.
  entire_param ep2 = small_param(3 * nsize, nsize, 1, 16, 0, false);
  ep2.sr.MaxSrcDelay = 4;
  pr p2 = make_pr(ep2, rank + 1, rank + 1);
  encoder_state st2;
  st2.table_path = st.table_path;
  for (int call = 1; call <= 2; ++call) {
    randomize_encoder(p2, ep2, st2);
    const bund& b2 = p2.bund(rank + 1);
    const int first = (call - 1) * 6 + 3;  // draws before this call's delay draw
    for (int i = b2.si1; i <= b2.si2; ++i)
      EXPECT_EQ(entry(b2.enc_rand(i)), rank + 1 + (first + i - b2.si1) * nsize) << "rank " << rank;
  }
  mympi0::barrier();
}

TEST(EncodersMpi, FrequencyFileWithUnevenBundlesAndFirstCallReport) {
  const int rank = mympi0::rank, nsize = mympi0::nsize;
  // nbtot = nsize + 1 bundles of 4 sources in 4 clans: the last rank owns two bundles, the
  // others one each, so the ranks read the file a different number of times.
  const int nbtot = nsize + 1, nw = 3;
  TempDir dir;
  entire_param ep = small_param(4 * nbtot, nbtot, 4, 16, nw, true);
  const int bi1 = rank + 1, bi2 = rank == nsize - 1 ? rank + 2 : rank + 1;
  pr p = make_pr(ep, bi1, bi2);
  encoder_state st;
  st.table_path = write_table(dir);
  auto clan_of = [&](int k, int ib, int iw) { return 1 + (3 * k + 2 * ib + iw) % 4; };
  std::vector<std::int32_t> file;
  for (int k = 1; k <= 2; ++k)
    for (int ib = 1; ib <= nbtot; ++ib)
      for (int iw = 1; iw <= nw; ++iw) file.push_back(clan_of(k, ib, iw));
  ep.io.freq_encod_file = dir.file("freq.bin");
  {
    std::ofstream f(ep.io.freq_encod_file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size() * 4));
  }

  for (int call = 1; call <= 2; ++call) {
    const std::string out = testing::capture_stdout([&] { randomize_encoder(p, ep, st); });
    for (int ib = bi1; ib <= bi2; ++ib) {
      for (int iw = 1; iw <= nw; ++iw)
        EXPECT_EQ(p.bund(ib).ci_von_nw(iw), clan_of(call, ib, iw)) << "rank " << rank << " ib " << ib;
      const std::string head =
          "rank, ib, Encoders: MaxSrcDelay, ...ci_von_nw " + std::to_string(rank) + " " + std::to_string(ib) + " 0\n";
      if (call == 1) {
        EXPECT_NE(out.find(head), std::string::npos) << "rank " << rank << ":\n" << out;
      }
    }
    if (call == 2) {
      EXPECT_EQ(out, "") << "rank " << rank;
    }
  }
  mympi0::barrier();
}

}  // namespace
}  // namespace vornal
