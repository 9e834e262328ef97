// The layout report: per-process log names and the nested content.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/layout.hpp"
#include "core/mympi0.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::capture_stdout;
using testing::read_text;
using testing::TempDir;

// Checks the name under which a process writes its layout report and the text that ends up there.
// per_rank_log_name turns a base name and a rank into the file name, and the report tests read
// that file back: init_pr builds the layout from small_survey, dump_pr writes it, kill_pr releases
// it. The process count in mympi0::nsize is global, so the test that changes it puts it back
// before going on.
TEST(LayoutReport, PerRankLogNames) {
  struct Case {
    std::string file;
    int rank;
    std::string name;
  };
  // The rank goes before a short extension, so a.b gives a4.b, but run.text gets it at the end, as
  // does log.d/run, whose dot belongs to the directory.
  const Case cases[] = {{"log/vornal.log", 0, "log/vornal0.log"},
                        {"log/vornal.log", 12, "log/vornal12.log"},
                        {"run.text", 2, "run.text2"},
                        {"log/run", 1, "log/run1"},
                        {"vornal.log    ", 3, "vornal3.log"},
                        {"a.b", 4, "a4.b"},
                        {"log.d/run", 5, "log.d/run5"},
                        {"", 7, ""}};
  for (const Case& c : cases) EXPECT_EQ(per_rank_log_name(c.file, c.rank), c.name) << c.file;
}

// Three sources in two bundles split as 1..2 and 3. With ncb = 2 the first bundle makes two clans
// of one source each, while the second has one source and so a single clan.
entire_param small_survey() {
  entire_param ep;
  ep.op.FWI = 1;
  ep.dm.nt = 6;
  ep.sr.ns = 3;
  ep.sr.s1 = 1;
  ep.sr.ds = 1;
  ep.sr.nbtot = 2;
  ep.sr.ncb = 2;
  ep.sr.ng = 4;
  ep.sr.g1 = 1;
  ep.sr.dg = 1;
  ep.io.csgin_file = "n/a";
  ep.io.csgfile_ext = ".bin";
  return ep;
}

// Bundles 1..2 and 3..3, the first in two clans; every source records on receivers 1..4.
const char* const kReport =
    " /rank,  bi1, bi2 (on this PROC):\n"
    "    0    1    2\n"
    " /shapes of csg%c, o, e:\n"
    "    6    4    6    4    6    4\n"
    " /BUND_id, nc, [si1, si2]:\n"
    "    1    2    1    2\n"
    " ...[ri1, ri2], [rj1, rj2]:\n"
    "    1    4    1    4\n"
    " /bund_id, CLAN_id, [si1, si2], [ri1, ri2], [rj1, rj2]:\n"
    "    1    1    1    1    1    4    1    4\n"
    " /SRC_id, ri1, ri2 // shape(csgobs):\n"
    "    1    1    4\n"
    "    0    0\n"
    " /bund_id, CLAN_id, [si1, si2], [ri1, ri2], [rj1, rj2]:\n"
    "    1    2    2    2    1    4    1    4\n"
    " /SRC_id, ri1, ri2 // shape(csgobs):\n"
    "    2    1    4\n"
    "    0    0\n"
    " /BUND_id, nc, [si1, si2]:\n"
    "    2    1    3    3\n"
    " ...[ri1, ri2], [rj1, rj2]:\n"
    "    1    4    1    4\n"
    " /bund_id, CLAN_id, [si1, si2], [ri1, ri2], [rj1, rj2]:\n"
    "    2    1    3    3    1    4    1    4\n"
    " /SRC_id, ri1, ri2 // shape(csgobs):\n"
    "    3    1    4\n"
    "    0    0\n";

TEST(LayoutReport, NestedContentAppended) {
  TempDir dir;
  pr p;
  float bytes = 0.0f;
  init_pr(p, small_survey(), bytes);
  dump_pr(p, dir.file("vornal.log"));
  EXPECT_EQ(read_text(dir.file("vornal0.log")), kReport);
  // dump_pr adds to an existing file rather than replacing it, so a second call leaves the report
  // twice.
  dump_pr(p, dir.file("vornal.log"));
  EXPECT_EQ(read_text(dir.file("vornal0.log")), std::string(kReport) + kReport);
  EXPECT_EQ(capture_stdout([&] { dump_pr(p, ""); }), kReport);
  kill_pr(p);
}

// Rank 0 of 3 processes with 2 bundles owns none: the first two lines only.
TEST(LayoutReport, ProcessWithoutBundles) {
  TempDir dir;
  const int saved = mympi0::nsize;
  mympi0::nsize = 3;
  pr p;
  // Starts at -1 so that the 0 expected below can only come from init_pr.
  float bytes = -1.0f;
  init_pr(p, small_survey(), bytes);
  // The split is already stored in p: the range 1..0 is still reported after the count is back.
  mympi0::nsize = saved;
  EXPECT_EQ(bytes, 0.0f);
  EXPECT_FALSE(p.bund.allocated());
  EXPECT_FALSE(p.csg.c.allocated());
  dump_pr(p, dir.file("vornal.log"));
  EXPECT_EQ(read_text(dir.file("vornal0.log")), " /rank,  bi1, bi2 (on this PROC):\n    0    1    0\n");
  kill_pr(p);
}

}  // namespace
}  // namespace vornal
