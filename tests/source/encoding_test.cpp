// Encoded observed supergathers and the encoder draws.
#include "source/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "source/test_layout.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::capture_stdout;
using testing::make_pr;
using testing::small_param;
using testing::TempDir;

// ---------------------------------------------------------------- encoded supergathers

struct gathers {
  static constexpr int nt = 8, ntr = 6;
  TempDir dir;
  entire_param ep = small_param(6, 3, 1, nt, 0, false);
  pr p = make_pr(ep, 2, 3);  // bundles 2 (sources 3..4) and 3 (sources 5..6)
  gathers() { ep.io.csgin_file = dir.file("csg"); }
  static float value(int index, int k, int j) { return 100.0f * index + 10.0f * j + k; }
  // Gather file number `index` with `traces` traces of nt samples.
  void write(int index, int traces) {
    std::vector<float> v;
    for (int j = 1; j <= traces; ++j)
      for (int k = 1; k <= nt; ++k) v.push_back(value(index, k, j));
    testing::write_floats(dir.file("csg" + std::to_string(index) + ".bin"), v);
  }
};

TEST(LoadNEncodeCsg, EncodesWithPolarityAndDelay) {
  gathers g;
  g.write(3, gathers::ntr);
  g.write(4, gathers::ntr);
  bund& b = g.p.bund(2);
  b.polarity(3) = -1;  // negated, not delayed
  b.delay(3) = 0;
  b.polarity(4) = 1;  // delayed by 3 samples
  b.delay(4) = 3;
  for (int pass = 1; pass <= 2; ++pass) {  // a second call gives the same supergather
    g.p.csg.o.fill(-7.0f);
    load_n_encode_csg(2, g.p, g.ep);
    for (int j = 1; j <= gathers::ntr; ++j)
      for (int k = 1; k <= gathers::nt; ++k) {
        const float want = -gathers::value(3, k, j) + (k > 3 ? gathers::value(4, k - 3, j) : 0.0f);
        ASSERT_EQ(g.p.csg.o(k, j), want) << "pass " << pass << " sample " << k << " trace " << j;
      }
  }
  // A delay of nt or more adds nothing.
  b.polarity(3) = 1;
  b.delay(3) = gathers::nt;
  b.delay(4) = gathers::nt + 5;
  load_n_encode_csg(2, g.p, g.ep);
  for (int j = 1; j <= gathers::ntr; ++j)
    for (int k = 1; k <= gathers::nt; ++k) ASSERT_EQ(g.p.csg.o(k, j), 0.0f);
}

TEST(LoadNEncodeCsg, PerBundleFileWithMovingWindow) {
  // TOW != 0: the bundle's own file, read as it is into its traces, no encoding.
  gathers g;
  g.ep.op.TOW = 1;
  bund& b = g.p.bund(3);
  b.rj1 = 3;
  b.rj2 = 5;  // three traces
  b.polarity(5) = -1;
  b.delay(5) = 2;
  g.write(3, 3);
  g.p.csg.o.fill(-7.0f);
  load_n_encode_csg(3, g.p, g.ep);
  for (int j = 1; j <= gathers::ntr; ++j)
    for (int k = 1; k <= gathers::nt; ++k)
      ASSERT_EQ(g.p.csg.o(k, j), j <= 3 ? gathers::value(3, k, j) : 0.0f) << k << "," << j;
}

TEST(LoadNEncodeCsg, NoDataGivesZerosAndFailuresStop) {
  {
    gathers g;  // no files written: nothing may be read
    g.ep.io.csgin_file = "n/a";
    g.p.csg.o.fill(3.0f);
    load_n_encode_csg(2, g.p, g.ep);
    for (int j = 1; j <= gathers::ntr; ++j)
      for (int k = 1; k <= gathers::nt; ++k) ASSERT_EQ(g.p.csg.o(k, j), 0.0f);
  }
  {
    gathers g;
    pr none = make_pr(g.ep, 1, 0);
    none.csg.o.allocate(1, gathers::nt, 1, 2);
    none.csg.o.fill(3.0f);
    load_n_encode_csg(1, none, g.ep);
    EXPECT_EQ(none.csg.o(1, 1), 0.0f);
  }
  {
    gathers g;
    g.ep.op.SINU = 1;
    try {
      load_n_encode_csg(2, g.p, g.ep);
      FAIL() << "frequency selection must stop";
    } catch (const Fatal& f) {
      EXPECT_EQ(f.message(), "freq. selec. should not call load_n_encode_csg");
    }
  }
  {
    gathers g;
    g.write(3, gathers::ntr);  // source 4's gather is missing
    try {
      load_n_encode_csg(2, g.p, g.ep);
      FAIL() << "a missing gather must stop";
    } catch (const Fatal& f) {
      EXPECT_EQ(f.message().rfind("  read error read_binfile_r2", 0), 0u) << f.message();
      EXPECT_NE(f.message().find("csg4.bin"), std::string::npos) << f.message();
    }
  }
}

// ---------------------------------------------------------------- encoder draws

// A table whose entry i holds i/8192 (exact in single precision): a drawn value reveals its
// position in the table.
std::string write_table(const TempDir& dir, float base = 0.0f, float step = 1.0f / 8192) {
  std::vector<float> v(myrand::kQuasiCount);
  for (int i = 1; i <= myrand::kQuasiCount; ++i) v[i - 1] = base + step * static_cast<float>(i);
  const std::string path = dir.file("rand_5003.bin");
  testing::write_floats(path, v);
  return path;
}

void write_ints(const std::string& path, const std::vector<std::int32_t>& v) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

TEST(RandomizeEncoder, OneSourcePerBundleIsNeutralAndReadsNoTable) {
  entire_param ep = small_param(3, 3, 1, 16, 0, false);
  ep.sr.MaxSrcDelay = 4;
  pr p = make_pr(ep, 1, 3);
  for (int ib = 1; ib <= 3; ++ib) {
    p.bund(ib).polarity.fill(-1);
    p.bund(ib).delay.fill(9);
  }
  encoder_state st;
  st.table_path = "/nonexistent/rand_5003.bin";
  EXPECT_NO_THROW(randomize_encoder(p, ep, st));
  for (int ib = 1; ib <= 3; ++ib) {
    EXPECT_EQ(p.bund(ib).polarity(ib), 1);
    EXPECT_EQ(p.bund(ib).delay(ib), 0);
  }
  EXPECT_FALSE(st.table.rands_read_already);
  EXPECT_EQ(st.KIT, 2);

  pr none = make_pr(ep, 1, 0);  // a process without bundles still counts the call
  randomize_encoder(none, ep, st);
  EXPECT_EQ(st.KIT, 3);
}

TEST(RandomizeEncoder, TimeEncodingDrawsFromTheTableInOrder) {
  TempDir dir;
  entire_param ep = small_param(8, 2, 1, 16, 0, false);
  ep.sr.MaxSrcDelay = 5;
  pr p = make_pr(ep, 1, 2);  // bundles of sources 1..4 and 5..8
  encoder_state st;
  st.table_path = write_table(dir);
  auto entry = [](float v) { return static_cast<int>(v * 8192 + 0.5f); };

  for (int call = 1; call <= 2; ++call) {
    randomize_encoder(p, ep, st);
    // Per bundle: 4 values for the polarities, then 4 for the delays; the delay draw is the
    // one left in enc_rand. Increasing draws: lower half -1, upper half +1; delays spread
    // over 0..MaxSrcDelay with the ends reached.
    const int first = (call - 1) * 16;
    for (int ib = 1; ib <= 2; ++ib) {
      const bund& b = p.bund(ib);
      for (int i = b.si1; i <= b.si2; ++i)
        EXPECT_EQ(entry(b.enc_rand(i)), first + (ib - 1) * 8 + 4 + (i - b.si1) + 1) << "call " << call;
      EXPECT_EQ(std::vector<int>(b.polarity.begin(), b.polarity.end()), (std::vector<int>{-1, -1, 1, 1}));
      EXPECT_EQ(std::vector<int>(b.delay.begin(), b.delay.end()), (std::vector<int>{0, 2, 3, 5}));
    }
  }
  EXPECT_EQ(st.KIT, 3);

  // Without delays only the polarity draw is made.
  ep.sr.MaxSrcDelay = 0;
  randomize_encoder(p, ep, st);
  EXPECT_EQ(entry(p.bund(1).enc_rand(1)), 33);
  EXPECT_EQ(entry(p.bund(2).enc_rand(5)), 37);
  for (int d : p.bund(1).delay) EXPECT_EQ(d, 0);
}

TEST(RandomizeEncoder, DistinctDrawsReachBothPolaritiesAndDelayEnds) {
  // Any order of distinct draws, any offset and scale of the table: at least one -1 and one
  // +1, delays within 0..MaxSrcDelay with both ends reached. Large table values (where the
  // small guard of the normalisation vanishes in rounding) must not give polarity 3 or a
  // delay of MaxSrcDelay + 1.
  struct tcase {
    float base, step;
  };
  for (const tcase& c : {tcase{0.0f, 1.0f / 8192}, tcase{-0.5f, 1e-4f}, tcase{1000.0f, 1.0f}, tcase{0.0f, 3.0f}}) {
    TempDir dir;
    entire_param ep = small_param(15, 3, 1, 16, 0, false);
    ep.sr.MaxSrcDelay = 7;
    pr p = make_pr(ep, 1, 3);
    encoder_state st;
    st.table_path = write_table(dir, c.base, c.step);
    for (int call = 0; call < 3; ++call) {
      randomize_encoder(p, ep, st);
      for (int ib = 1; ib <= 3; ++ib) {
        const bund& b = p.bund(ib);
        int neg = 0, pos = 0, d0 = 0, dmax = 0;
        for (int i = b.si1; i <= b.si2; ++i) {
          ASSERT_TRUE(b.polarity(i) == 1 || b.polarity(i) == -1) << b.polarity(i) << " base " << c.base;
          ASSERT_GE(b.delay(i), 0);
          ASSERT_LE(b.delay(i), 7) << "base " << c.base;
          neg += b.polarity(i) == -1;
          pos += b.polarity(i) == 1;
          d0 += b.delay(i) == 0;
          dmax += b.delay(i) == 7;
        }
        EXPECT_GT(neg, 0);
        EXPECT_GT(pos, 0);
        EXPECT_GT(d0, 0);
        EXPECT_GT(dmax, 0) << "base " << c.base;
      }
    }
  }
}

TEST(RandomizeEncoder, MissingTableStops) {
  entire_param ep = small_param(8, 2, 1, 16, 0, false);
  pr p = make_pr(ep, 1, 2);
  encoder_state st;
  st.table_path = "/nonexistent/rand_5003.bin";
  EXPECT_THROW(randomize_encoder(p, ep, st), Fatal);
}

// Frequency selection: bundles of 4 sources in 4 clans, nw = 2.
struct freq_draw {
  TempDir dir;
  entire_param ep = small_param(8, 2, 4, 16, 2, true);
  pr p = make_pr(ep, 1, 2);
  encoder_state st;
  freq_draw() { st.table_path = write_table(dir); }
  std::vector<int> ci(int ib) const { return {p.bund(ib).ci_von_nw(1), p.bund(ib).ci_von_nw(2)}; }
};

TEST(RandomizeEncoder, FrequencySelectionDrawnAssignmentAndFirstCallReport) {
  freq_draw f;
  f.ep.sr.nw = 6;
  f.p = make_pr(f.ep, 1, 2);
  const std::string first = capture_stdout([&] { randomize_encoder(f.p, f.ep, f.st); });
  for (int ib = 1; ib <= 2; ++ib) {
    const bund& b = f.p.bund(ib);
    std::vector<int> count(5, 0);
    std::string entries;
    for (int iw = 1; iw <= 6; ++iw) {
      ASSERT_GE(b.ci_von_nw(iw), 1);
      ASSERT_LE(b.ci_von_nw(iw), 4);
      ++count[b.ci_von_nw(iw)];
      entries += "   " + std::to_string(b.ci_von_nw(iw));
    }
    for (int ic = 1; ic <= 4; ++ic) EXPECT_TRUE(count[ic] == 1 || count[ic] == 2) << "clan " << ic;
    for (int i = b.si1; i <= b.si2; ++i) EXPECT_EQ(b.delay(i), 0);
    EXPECT_NE(
        first.find("rank, ib, Encoders: MaxSrcDelay, ...ci_von_nw 0 " + std::to_string(ib) + " 0\n" + entries + "\n"),
        std::string::npos)
        << first;
  }
  const std::string second = capture_stdout([&] { randomize_encoder(f.p, f.ep, f.st); });
  EXPECT_EQ(second, "");
}

TEST(RandomizeEncoder, ReportWrapsAfter500Entries) {
  freq_draw f;
  f.ep.sr.nw = 503;
  f.p = make_pr(f.ep, 1, 1);
  const std::string out = capture_stdout([&] { randomize_encoder(f.p, f.ep, f.st); });
  const auto nl1 = out.find('\n'), nl2 = out.find('\n', nl1 + 1), nl3 = out.find('\n', nl2 + 1);
  ASSERT_NE(nl3, std::string::npos) << out;
  EXPECT_EQ(nl2 - nl1 - 1, 500u * 4);
  EXPECT_EQ(nl3 - nl2 - 1, 3u * 4);
}

TEST(RandomizeEncoder, FrequencySelectionFromFileReadsTheBlockOfEachCall) {
  freq_draw f;
  f.ep.io.freq_encod_file = f.dir.file("freq.bin");
  // Block 1: bundle 1 (1, 2), bundle 2 (2, 1); block 2: bundle 1 (3, 4), bundle 2 (4, 3).
  write_ints(f.ep.io.freq_encod_file, {1, 2, 2, 1, 3, 4, 4, 3});
  capture_stdout([&] { randomize_encoder(f.p, f.ep, f.st); });
  EXPECT_EQ(f.ci(1), (std::vector<int>{1, 2}));
  EXPECT_EQ(f.ci(2), (std::vector<int>{2, 1}));
  randomize_encoder(f.p, f.ep, f.st);  // bundle ib reads from position nw*(nbtot + ib - 1)
  EXPECT_EQ(f.ci(1), (std::vector<int>{3, 4}));
  EXPECT_EQ(f.ci(2), (std::vector<int>{4, 3}));
  // A third call finds no block 3: one line naming file, bundle and sizes.
  try {
    randomize_encoder(f.p, f.ep, f.st);
    FAIL() << "a short frequency file must stop";
  } catch (const Fatal& e) {
    EXPECT_NE(e.message().find("freq.bin"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("bundle 1"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("expected 40 bytes, found 32"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find('\n'), std::string::npos);
  }
}

TEST(RandomizeEncoder, FrequencyFileFaultsStop) {
  {
    freq_draw f;  // a clan number beyond the bundle's 4 clans
    f.ep.io.freq_encod_file = f.dir.file("freq.bin");
    write_ints(f.ep.io.freq_encod_file, {1, 2, 5, 1});
    try {
      capture_stdout([&] { randomize_encoder(f.p, f.ep, f.st); });
      FAIL() << "an impossible clan number must stop";
    } catch (const Fatal& e) {
      EXPECT_NE(e.message().find("freq.bin"), std::string::npos) << e.message();
      EXPECT_NE(e.message().find("bundle 2"), std::string::npos) << e.message();
      EXPECT_NE(e.message().find("clan 5"), std::string::npos) << e.message();
    }
  }
  {
    freq_draw f;  // a file that cannot be opened
    f.ep.io.freq_encod_file = f.dir.file("missing.bin");
    try {
      randomize_encoder(f.p, f.ep, f.st);
      FAIL() << "a missing frequency file must stop";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message().rfind("fname, shape(Buf), ierr " + f.ep.io.freq_encod_file + " 2 ", 0), 0u) << e.message();
      EXPECT_EQ(e.stop(), "");
    }
  }
}

// The set-up check of the whole frequency-assignment file: every block the run reads, every
// clan number within its own bundle's clans (here 4 and 3: 7 sources in 2 bundles).
TEST(FreqEncodFile, CheckedWholeAtSetUp) {
  TempDir dir;
  entire_param ep = small_param(7, 2, 4, 16, 2, true);
  ep.io.freq_encod_file = dir.file("freq.bin");
  const std::string f = ep.io.freq_encod_file;
  struct Case {
    std::vector<std::int32_t> ints;
    int nblocks;
    std::string problem;  // empty: sound
  };
  const Case cases[] = {
      {{1, 2, 3, 1}, 1, ""},
      {{1, 4, 3, 1, 2, 2, 1, 1}, 2, ""},
      {{1, 2, 3, 1},
       2,
       "frequency-assignment file " + f +
           " is too short: the run reads 2 blocks of 2 bundles x 2 integers, 32 bytes; "
           "the file holds 16"},
      {{1, 2, 4, 1},
       1,
       "frequency-assignment file " + f + ": bundle 2, block 1, frequency index 1 names clan 4, outside 1..3"},
      {{1, 2, 3, 1, 1, 0, 1, 1},
       2,
       "frequency-assignment file " + f + ": bundle 1, block 2, frequency index 2 names clan 0, outside 1..4"},
  };
  for (const Case& c : cases) {
    write_ints(f, c.ints);
    EXPECT_EQ(freq_encod_file_problem(ep, c.nblocks), c.problem);
  }
  ep.io.freq_encod_file = dir.file("missing.bin");
  EXPECT_EQ(freq_encod_file_problem(ep, 1).rfind(
                "frequency-assignment file " + ep.io.freq_encod_file + " (freq_encod_file) cannot be opened", 0),
            0u);
}

TEST(LoadIntvPerbun, PositionIsFormedWithoutOverflow) {
  // Block 1000 of 1000 bundles of 1000 integers starts past 2^31 integers: the position must
  // be formed in 64 bits (the expected size names the true offset).
  TempDir dir;
  const std::string path = dir.file("small.bin");
  write_ints(path, {1, 2, 3});
  std::vector<int> buf;
  try {
    load_intv_perbun(buf, path, 1000, 1000, 1000, 1000);
    FAIL();
  } catch (const Fatal& e) {
    const std::int64_t end = 4LL * 1000 * (999LL * 1000 + 999) + 4000;
    EXPECT_NE(e.message().find("expected " + std::to_string(end) + " bytes, found 12"), std::string::npos)
        << e.message();
  }
  load_intv_perbun(buf, path, 1, 3, 3, 1);
  EXPECT_EQ(buf, (std::vector<int>{3}));
}

}  // namespace
}  // namespace vornal
