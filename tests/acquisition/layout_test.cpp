// The acquisition layout: bundles over processes, sources over bundles and clans, receiver
// windows, gather arrays with their byte counts, and the recorded spectra of frequency selection.
#include "acquisition/layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::capture_stdout;
using testing::TempDir;
using testing::write_floats;

// A time-encoding inversion over 10 sources and 20 receivers, 4 bundles, 100 samples.
entire_param survey() {
  entire_param ep;
  ep.op.FWI = 1;
  ep.op.TOW = 0;
  ep.op.SINU = 0;
  ep.dm.nt = 100;
  ep.sr.nw = 5;
  ep.sr.ns = 10;
  ep.sr.s1 = 11;
  ep.sr.ds = 2;
  ep.sr.nbtot = 4;
  ep.sr.ncb = 1;
  ep.sr.ng = 20;
  ep.sr.g1 = 1;
  ep.sr.dg = 2;
  ep.sr.slead = -1;
  ep.sr.saptr = -1;
  ep.io.csgin_file = "n/a";
  ep.io.csgfile_ext = ".bin";
  return ep;
}

TEST(Partition, RangesOfEveryRank) {
  struct Case {
    int n, nproc;
    bool fromEnd;
    std::vector<std::pair<int, int>> ranges;  // beg, end of rank 0, 1, ...
  };
  const Case cases[] = {
      {5, 3, true, {{1, 1}, {2, 3}, {4, 5}}},
      {5, 3, false, {{1, 2}, {3, 4}, {5, 5}}},
      {2, 3, true, {{1, 0}, {1, 1}, {2, 2}}},
      {2, 3, false, {{1, 1}, {2, 2}, {3, 2}}},
      {1, 3, true, {{1, 0}, {1, 0}, {1, 1}}},
      {6, 3, true, {{1, 2}, {3, 4}, {5, 6}}},
      {7, 2, true, {{1, 3}, {4, 7}}},
      {0, 2, true, {{1, 0}, {1, 0}}},
      {4, 1, false, {{1, 4}}},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < c.nproc; ++k) {
      SCOPED_TRACE("n " + std::to_string(c.n) + " nproc " + std::to_string(c.nproc) + " rank " + std::to_string(k) +
                   (c.fromEnd ? " fromEnd" : ""));
      int beg = -99, end = -99;
      partitionbegend(beg, end, c.n, c.nproc, k, c.fromEnd);
      EXPECT_EQ(beg, c.ranges[static_cast<std::size_t>(k)].first);
      EXPECT_EQ(end, c.ranges[static_cast<std::size_t>(k)].second);
    }
  }
}

TEST(Layout, BundlesAndClansSplitInOrder) {
  entire_param ep = survey();
  float bytes = 0.0f;
  const std::pair<int, int> bundles[] = {{1, 3}, {4, 6}, {7, 8}, {9, 10}};
  for (int ib = 1; ib <= 4; ++ib) {
    bund b;
    init_bund(b, ib, ep, bytes);
    EXPECT_EQ(b.si1, bundles[ib - 1].first) << ib;
    EXPECT_EQ(b.si2, bundles[ib - 1].second) << ib;
    EXPECT_EQ(b.nc, 1);
    EXPECT_EQ(b.polarity.lo(), b.si1);
    EXPECT_EQ(b.enc_rand.hi(), b.si2);
    EXPECT_FALSE(b.ci_von_nw.allocated());
  }

  // 7 sources in 3 clans: 3, 2, 2; more clans than sources: one source each.
  ep.sr.nbtot = 1;
  ep.sr.ns = 7;
  ep.sr.ncb = 3;
  bund b;
  init_bund(b, 1, ep, bytes);
  ASSERT_EQ(b.nc, 3);
  const std::pair<int, int> clans[] = {{1, 3}, {4, 5}, {6, 7}};
  for (int ic = 1; ic <= 3; ++ic) {
    EXPECT_EQ(b.clan(ic).si1, clans[ic - 1].first);
    EXPECT_EQ(b.clan(ic).si2, clans[ic - 1].second);
    EXPECT_EQ(b.clan(ic).src.lo(), clans[ic - 1].first);
  }
  ep.sr.ncb = 50;
  bund c;
  init_bund(c, 1, ep, bytes);
  EXPECT_EQ(c.nc, 7);
  for (int ic = 1; ic <= 7; ++ic) EXPECT_EQ(c.clan(ic).si1, c.clan(ic).si2);
}

TEST(Layout, NoClanStops) {
  entire_param ep = survey();
  ep.sr.ncb = 0;
  bund b;
  float bytes = 0.0f;
  EXPECT_THROW(init_bund(b, 1, ep, bytes), Fatal);
}

// Window of source 1: columns from 11 - 5 = 6 on, receivers at 1, 3, 5, 7, ...: the first at
// or beyond column 6 is receiver 4 (column 7).
TEST(Layout, ReceiverWindows) {
  entire_param ep = survey();
  ep.op.TOW = 1;
  ep.sr.slead = -5;
  ep.sr.ng = 150;
  ep.sr.saptr = 200;
  EXPECT_EQ(ridx1(1, ep), 4);
  EXPECT_EQ(ridx2(1, ep), 150);
  ep.sr.saptr = 10;
  EXPECT_EQ(ridx2(1, ep), 13);
  EXPECT_EQ(ridx1(2, ep), 5);  // column 13 - 5 = 8: receiver 5 at column 9
  ep.sr.slead = -50;
  EXPECT_EQ(ridx1(1, ep), 1);  // never before the first receiver

  // A window starting past the last receiver is empty.
  ep.sr.slead = 400;
  EXPECT_GT(ridx1(1, ep), ridx2(1, ep));

  // The default window length -1: every window is empty.
  ep = survey();
  ep.op.TOW = 1;
  for (int isrc = 1; isrc <= 10; ++isrc) EXPECT_EQ(ridx2(isrc, ep), ridx1(isrc, ep) - 2);
}

// Clans and bundles combine their sources' windows: ri the union, rj the common part.
TEST(Layout, ClanAndBundleRanges) {
  entire_param ep = survey();
  ep.op.TOW = 1;
  ep.sr.slead = -4;
  ep.sr.saptr = 5;
  ep.sr.ncb = 2;
  ep.sr.nbtot = 2;  // bundle 1: sources 1..5, clans 1..3 and 4..5
  bund b;
  float bytes = 0.0f;
  init_bund(b, 1, ep, bytes);
  // Source isrc at column 9 + 2*isrc, window from column 5 + 2*isrc: receivers isrc+3 .. isrc+7.
  for (int isrc = 1; isrc <= 5; ++isrc) {
    const src& s = b.clan(isrc <= 3 ? 1 : 2).src(isrc);
    EXPECT_EQ(s.ri1, isrc + 3);
    EXPECT_EQ(s.ri2, isrc + 7);
    EXPECT_EQ(s.csgobs.nx(), 0);
    EXPECT_TRUE(s.csgobs.allocated());
  }
  const clan& c1 = b.clan(1);
  EXPECT_EQ((std::vector<int>{c1.ri1, c1.ri2, c1.rj1, c1.rj2}), (std::vector<int>{4, 10, 6, 8}));
  const clan& c2 = b.clan(2);
  EXPECT_EQ((std::vector<int>{c2.ri1, c2.ri2, c2.rj1, c2.rj2}), (std::vector<int>{7, 12, 8, 11}));
  EXPECT_EQ((std::vector<int>{b.ri1, b.ri2, b.rj1, b.rj2}), (std::vector<int>{4, 12, 6, 11}));

  // Without windows every source records on all receivers.
  ep.op.TOW = 0;
  bund a;
  init_bund(a, 2, ep, bytes);
  for (const clan& c : a.clan)
    for (const src& s : c.src) EXPECT_EQ((std::vector<int>{s.ri1, s.ri2}), (std::vector<int>{1, 20}));
  EXPECT_EQ((std::vector<int>{a.ri1, a.ri2, a.rj1, a.rj2}), (std::vector<int>{1, 20, 1, 20}));
}

// Shapes of the gather arrays and the bytes reported for them, in every mode.
TEST(Layout, GatherArraysAndByteCounts) {
  struct Case {
    std::string name;
    int FWI, TOW, SINU;
    int o_rows, e_rows;
  };
  const Case cases[] = {{"inversion", 1, 0, 0, 100, 100},
                        {"inversion, frequency selection", 1, 1, 1, 0, 10},
                        {"forward, windows", 0, 1, 0, 100, 10},
                        {"forward", 0, 0, 0, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entire_param ep = survey();
    ep.op.FWI = static_cast<std::int8_t>(c.FWI);
    ep.op.TOW = static_cast<std::int8_t>(c.TOW);
    ep.op.SINU = static_cast<std::int8_t>(c.SINU);
    csg g;
    float bytes = -1.0f;
    init_csg(g, ep, 7, bytes);
    EXPECT_EQ(g.c.nx(), 100);
    EXPECT_EQ(g.c.nz(), 7);
    EXPECT_EQ(g.o.nx(), c.o_rows);
    EXPECT_EQ(g.o.nz(), c.o_rows ? 7 : 0);
    EXPECT_EQ(g.e.nx(), c.e_rows);
    EXPECT_EQ(g.e.nz(), c.e_rows ? 7 : 0);
    EXPECT_TRUE(g.o.allocated() && g.e.allocated());
    EXPECT_EQ(bytes, 4.0f * 7 * (100 + c.o_rows + c.e_rows));
  }
}

TEST(Layout, InitPrOnOneProcess) {
  entire_param ep = survey();
  pr p;
  float bytes = 0.0f;
  init_pr(p, ep, bytes);
  EXPECT_EQ(p.bi1, 1);
  EXPECT_EQ(p.bi2, 4);
  EXPECT_EQ(p.bund.lo(), 1);
  EXPECT_EQ(p.bund.hi(), 4);
  // Encoders: 3 arrays of 10 sources; gathers: c, o and e of 100 samples by 20 receivers.
  EXPECT_EQ(bytes, 4.0f * 3 * 10 + 4.0f * 3 * 100 * 20);
  EXPECT_EQ(p.csg.c.nz(), 20);

  kill_pr(p);
  EXPECT_FALSE(p.bund.allocated());
  EXPECT_FALSE(p.csg.c.allocated());
  EXPECT_FALSE(p.csg.e.allocated());
}

// Frequency selection without recorded data: one warning per source, zero spectra, and an
// empty window (the default saptr) costs no memory.
TEST(Layout, FrequencySelectionWithoutData) {
  entire_param ep = survey();
  ep.op.TOW = 1;
  ep.op.SINU = 1;
  ep.sr.slead = -4;
  ep.sr.saptr = 5;
  ep.sr.nbtot = 2;
  ep.sr.ncb = 2;
  pr p;
  float bytes = 0.0f;
  const std::string out = capture_stdout([&] { init_pr(p, ep, bytes); });
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "csgin_file inexistent for FWI, SINU !!!\n";
  EXPECT_EQ(out, ten);
  const src& s = p.bund(1).clan(1).src(2);
  EXPECT_EQ(s.csgobs.nx(), 10);
  EXPECT_EQ(s.csgobs.zlo(), 5);
  EXPECT_EQ(s.csgobs.zhi(), 9);
  EXPECT_EQ(s.csgobs(10, 9), 0.0f);
  EXPECT_EQ(p.bund(2).ci_von_nw.hi(), 5);
  // Per bundle: ci_von_nw 5, encoders 3*5, spectra 5 sources * 10 * 5; maxnr = 9 receivers.
  const float per_bundle = 4.0f * 5 + 4.0f * 15 + 4.0f * 250;
  EXPECT_EQ(bytes, 2 * per_bundle + 4.0f * 100 * 9 + 4.0f * 10 * 9);

  ep.sr.saptr = -1;
  pr q;
  float bytes_empty = 0.0f;
  capture_stdout([&] { init_pr(q, ep, bytes_empty); });
  EXPECT_EQ(q.bund(1).clan(1).src(1).csgobs.size(), 0u);
  // The bundles still span receivers 4..6 and 9..11, so the gathers keep 3 columns.
  EXPECT_EQ(bytes_empty, 2 * (4.0f * 5 + 4.0f * 15) + 4.0f * 100 * 3 + 4.0f * 10 * 3);
  kill_pr(p);
  kill_pr(q);
}

// Recorded spectra are read per source from <csgin_file><isrc><csgfile_ext>, 2*nw values per
// receiver, receiver after receiver.
TEST(Layout, FrequencySelectionReadsEachSourceFile) {
  TempDir dir;
  entire_param ep = survey();
  ep.op.TOW = 1;
  ep.op.SINU = 1;
  ep.sr.nw = 2;
  ep.sr.slead = -4;
  ep.sr.saptr = 3;
  ep.sr.ns = 2;
  ep.sr.nbtot = 1;
  ep.io.csgin_file = dir.file("csg");
  for (int isrc = 1; isrc <= 2; ++isrc) {
    std::vector<float> v;
    for (int r = 0; r < 3; ++r)
      for (int k = 1; k <= 4; ++k) v.push_back(static_cast<float>(1000 * isrc + 10 * r + k));
    write_floats(dir.file("csg" + std::to_string(isrc) + ".bin"), v);
  }
  pr p;
  float bytes = 0.0f;
  EXPECT_EQ(capture_stdout([&] { init_pr(p, ep, bytes); }), "");
  const src& s2 = p.bund(1).clan(1).src(2);
  ASSERT_EQ(s2.ri1, 5);  // source 2 at column 13, window from column 9
  EXPECT_EQ(s2.csgobs(1, 5), 2001.0f);
  EXPECT_EQ(s2.csgobs(4, 5), 2004.0f);
  EXPECT_EQ(s2.csgobs(3, 7), 2023.0f);
  EXPECT_EQ(p.bund(1).clan(1).src(1).csgobs(2, 5), 1012.0f);

  std::filesystem::remove(dir.file("csg2.bin"));
  pr q;
  try {
    init_pr(q, ep, bytes);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message().substr(0, e.message().find('\n')), "  read error read_binfile_r2");
    EXPECT_NE(e.message().find(dir.file("csg2.bin")), std::string::npos);
  }
}

}  // namespace
}  // namespace vornal
