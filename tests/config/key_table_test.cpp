// The key table: each plain range it states stops the set-up, each row keeps its value in the
// record its reader fills, and the help's list shows every key once.
#include "config/key_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

namespace kt = key_table;
using testing::TempDir;
using testing::write_text;

// A valid inversion of one-source bundles (so that the data selection may be given), or with
// `forward` a forward modelling run.
const char* const kValidRun =
    "nx=20\nnz=10\nnt=200\ndx=10\ndt=0.001\nf0=10\nvmax=3000\nvmin=1500\nns=2\nds=5\nng=20\ndg=1\nTOW=0\n"
    "nbundles=2\nnpml=5\ncsgout_file=o/c\n";

// A value outside the row's range: below its lower bound, or past its list.
std::string outside(const kt::key& k) {
  const kt::range& c = k.check;
  double v = c.has_lo ? (c.lo_open ? c.lo : c.lo - 1) : *std::max_element(c.values.begin(), c.values.end()) + 1;
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Catches a range that the table states but the set-up never checks (the key's name missing
// from the checks), and a check that stops with another key's name.
TEST(KeyTable, EveryPlainRangeStopsTheSetUp) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  int checked = 0;
  for (const kt::key& k : kt::keys()) {
    if (!k.check.checked) continue;
    ++checked;
    const std::string value = outside(k);
    // The first line holding a key wins: the bad value stands above the valid run, below the
    // keys that begin it (CGreset above CGresetBlock).
    std::string text;
    for (const kt::key& p : kt::keys())
      if (p.name != k.name && k.name.starts_with(p.name)) text += std::string(p.name) + "=" + std::string(p.def) + "\n";
    text += std::string(k.name) + "=" + value + "\n" + (k.serves == kt::forward ? "FWI=0\n" : "") + kValidRun;
    write_text(par, text);
    const Fatal e = testing::fatal_of([&] {
      entire_param ep;
      input_op(ep.op, par, {});
      input_dm(ep.dm, par);
      input_sc(ep.sr, par, {});
      input_io(ep.io, par, {});
      init_entire_param(ep, 0);
    });
    EXPECT_EQ(e.message().rfind("bad value for key " + std::string(k.name) + ": " + value + " (", 0), 0u)
        << k.name << "=" << value << ": " << e.message();
  }
  EXPECT_GT(checked, 20);
}

// Catches a row whose field lies in another record than the one its reader fills (the reader
// would write through a null record).
TEST(KeyTable, EachRowKeepsItsValueInItsReadersRecord) {
  entire_param ep;
  std::int32_t maxIter = 0, extIter = 0;
  const std::map<kt::record, std::pair<const void*, std::size_t>> records = {{kt::record::op, {&ep.op, sizeof ep.op}},
                                                                             {kt::record::dm, {&ep.dm, sizeof ep.dm}},
                                                                             {kt::record::sr, {&ep.sr, sizeof ep.sr}},
                                                                             {kt::record::io, {&ep.io, sizeof ep.io}}};
  for (const kt::key& k : kt::keys()) {
    kt::targets t;
    switch (k.rec) {
      case kt::record::iterations:
        t = {.maxIter = &maxIter, .extIter = &extIter};
        break;
      case kt::record::op:
        t = {.op = &ep.op};
        break;
      case kt::record::dm:
        t = {.dm = &ep.dm};
        break;
      case kt::record::sr:
        t = {.sr = &ep.sr};
        break;
      case kt::record::io:
        t = {.io = &ep.io};
        break;
    }
    const void* p = std::visit([](auto* q) -> const void* { return q; }, k.field(t));
    ASSERT_NE(p, nullptr) << k.name;
    if (k.rec == kt::record::iterations) continue;
    const auto [base, size] = records.at(k.rec);
    const auto* b = static_cast<const char*>(base);
    EXPECT_TRUE(static_cast<const char*>(p) >= b && static_cast<const char*>(p) < b + size) << k.name;
    if (k.given) {
      const auto* g = reinterpret_cast<const char*>(k.given(t));
      EXPECT_TRUE(g >= b && g < b + size) << k.name;
    }
    // A fallback keeps its value where the key it stands in for does.
    if (!k.fallback_of.empty()) {
      const kt::key* primary = kt::find(k.fallback_of);
      ASSERT_NE(primary, nullptr) << k.name;
      EXPECT_EQ(primary->field(t), k.field(t)) << k.name;
    }
  }
}

// Catches a key missing from the help's list, shown twice, or a line naming no key.
TEST(KeyTable, HelpListShowsEveryKeyOnce) {
  std::map<std::string, int> shown;
  for (const kt::help_line& l : kt::help_lines()) {
    std::string_view keys = l.keys;
    while (!keys.empty()) {
      const std::size_t comma = keys.find(", ");
      const std::string name(keys.substr(0, comma));
      keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 2);
      const kt::key* k = kt::find(name);
      ASSERT_NE(k, nullptr) << name;
      EXPECT_TRUE(k->fallback_of.empty()) << name << " is shown with the key it stands in for";
      ++shown[name];
    }
  }
  for (const kt::key& k : kt::keys())
    if (k.fallback_of.empty()) {
      EXPECT_EQ(shown[std::string(k.name)], 1) << k.name;
    }
}

}  // namespace
}  // namespace vornal
