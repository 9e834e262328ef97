// The source iterator and the injection of sources and residuals.
#include "source/source_multi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/fatal.hpp"
#include "source/test_layout.hpp"

namespace vornal {
namespace {

using testing::make_bund;
using testing::small_param;
using triple = std::tuple<int, int, int>;  // isrc, iclan, iw0

std::vector<triple> traverse(iter_src_in_bund& it, const bund& b, const entire_param& ep) {
  std::vector<triple> out;
  int isrc = 0, ic = 0, iw = 0;
  while (it.next(isrc, b, ep, ic, iw)) {
    out.emplace_back(isrc, ic, iw);
    if (out.size() > 100) break;  // a runaway walk fails below instead of hanging
  }
  return out;
}

// Wavefield over the widened grid and a vdt2 whose every cell is distinct.
struct grid {
  Array2 w, vdt2;
  explicit grid(const entire_param& ep) {
    const auto& dm = ep.dm;
    w.allocate(dm.x1 - dm.lx, dm.x6 + dm.lx, dm.z1 - dm.lx, dm.z6 + dm.lx, layout::padded);
    w.fill(0.0f);
    vdt2.allocate(dm.x1, dm.x6, dm.z1, dm.z6);
    for (int z = dm.z1; z <= dm.z6; ++z)
      for (int x = dm.x1; x <= dm.x6; ++x) vdt2(x, z) = 0.5f + 0.01f * static_cast<float>(x) + 0.1f * (z + 4);
  }
  // Number of cells that differ from `ref` (or from 0 without one).
  int changed(const Array2* ref = nullptr) const {
    int n = 0;
    for (int z = w.zlo(); z <= w.zhi(); ++z)
      for (int x = w.xlo(); x <= w.xhi(); ++x) n += w(x, z) != (ref ? (*ref)(x, z) : 0.0f);
    return n;
  }
};

TEST(SourceIterator, TimeEncodingWalksSourcesAndRestarts) {
  entire_param ep = small_param(9, 3, 1, 16, 0, false);
  bund b = make_bund(2, ep);  // sources 4..6
  iter_src_in_bund it;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> got;
    int isrc = 0;
    while (it.next(isrc, b, ep)) got.push_back(isrc);
    EXPECT_EQ(got, (std::vector<int>{4, 5, 6})) << "pass " << pass;
  }
  // An empty bundle yields nothing, and the next traversal of another bundle starts afresh.
  bund empty;
  empty.si1 = 7;
  empty.si2 = 6;
  int isrc = 0;
  EXPECT_FALSE(it.next(isrc, empty, ep));
  EXPECT_FALSE(it.next(isrc, empty, ep));
  ASSERT_TRUE(it.next(isrc, b, ep));
  EXPECT_EQ(isrc, 4);
}

TEST(SourceIterator, FrequencySelectionOrder) {
  entire_param ep = small_param(8, 2, 2, 16, 3, true);
  bund b = make_bund(1, ep);  // clans 1: sources 1..2, 2: sources 3..4
  b.ci_von_nw(1) = 2;
  b.ci_von_nw(2) = 1;
  b.ci_von_nw(3) = 2;
  const std::vector<triple> want = {{3, 2, 1}, {4, 2, 1}, {1, 1, 2}, {2, 1, 2}, {3, 2, 3}, {4, 2, 3}};
  iter_src_in_bund it;
  EXPECT_EQ(traverse(it, b, ep), want);
  EXPECT_EQ(traverse(it, b, ep), want) << "second traversal must start afresh";

  // One source per clan: a clan given two frequencies is yielded once for each.
  entire_param ep1 = small_param(4, 2, 2, 16, 3, true);
  bund b1 = make_bund(2, ep1);  // clans 1: source 3, 2: source 4
  b1.ci_von_nw(1) = 1;
  b1.ci_von_nw(2) = 1;
  b1.ci_von_nw(3) = 2;
  EXPECT_EQ(traverse(it, b1, ep1), (std::vector<triple>{{3, 1, 1}, {3, 1, 2}, {4, 2, 3}}));
}

TEST(SourceIterator, FrequencySelectionRejectsImpossibleAssignments) {
  struct tcase {
    const char* what;
    int nw;
    std::vector<int> ci;
    bool empty_clan2;
  };
  const std::vector<tcase> cases = {
      {"no frequency", 0, {}, false},
      {"clan number beyond nc", 2, {1, 3}, false},
      {"clan number 0 (never drawn)", 2, {0, 1}, false},
      {"clan without source", 2, {1, 2}, true},
  };
  for (const auto& c : cases) {
    entire_param ep = small_param(8, 2, 2, 16, std::max(c.nw, 1), true);
    ep.sr.nw = c.nw;
    bund b = make_bund(1, ep);
    for (int i = 0; i < c.nw; ++i) b.ci_von_nw(i + 1) = c.ci[i];
    if (c.empty_clan2) b.clan(2).si1 = b.clan(2).si2 + 1;
    iter_src_in_bund it;
    int isrc = 0, ic = 0, iw = 0;
    EXPECT_THROW(it.next(isrc, b, ep, ic, iw), Fatal) << c.what;
  }
}

TEST(InjectSources, DelayedSourceIsSilentUntilItsDelayRunsOut) {
  entire_param ep = small_param(6, 3, 1, 16, 0, false);
  bund b = make_bund(2, ep);  // sources 3 (column 8) and 4 (column 11)
  b.polarity(3) = -1;
  b.delay(3) = 4;
  b.delay(4) = 0;
  grid g(ep);
  const int zs = ep.sr.zs, x3 = 8, x4 = 11;

  inject_sources(g.w, 4, b, ep, g.vdt2);  // it = delay: source 3 still silent
  EXPECT_EQ(g.w(x3, zs), 0.0f);
  EXPECT_EQ(g.w(x4, zs), ep.sr.s(4) * g.vdt2(x4, zs));
  EXPECT_EQ(g.changed(), 1);

  g.w.fill(0.0f);
  inject_sources(g.w, 5, b, ep, g.vdt2);  // it = delay + 1: source 3 emits s(1), negated
  EXPECT_EQ(g.w(x3, zs), -ep.sr.s(1) * g.vdt2(x3, zs));
  EXPECT_EQ(g.w(x4, zs), ep.sr.s(5) * g.vdt2(x4, zs));
  EXPECT_EQ(g.changed(), 2);
}

TEST(InjectSources, ReverseUndoesForwardInBothEncodings) {
  // A forward injection followed by the reversed one restores the field up to one rounding
  // of the added value (tolerance: a few ulps of the field's magnitude).
  for (bool sinu : {false, true}) {
    entire_param ep = small_param(8, 2, 4, 32, 3, sinu);
    ep.sr.sw.allocate(1, 3);
    ep.sr.phw.allocate(1, 3);
    for (int i = 1; i <= 3; ++i) {
      ep.sr.sw(i) = 2.0f + i;
      ep.sr.phw(i) = 0.3f * i;
    }
    bund b = make_bund(1, ep);  // sources 1..4, 4 clans of one source
    b.polarity(2) = -1;
    b.delay(3) = 2;
    if (sinu) {
      b.ci_von_nw(1) = 3;
      b.ci_von_nw(2) = 1;
      b.ci_von_nw(3) = 3;
    }
    grid g(ep);
    for (int z = g.w.zlo(); z <= g.w.zhi(); ++z)
      for (int x = g.w.xlo(); x <= g.w.xhi(); ++x) g.w(x, z) = 1.0f + 0.001f * (x * 7 + z * 13);
    Array2 ref(g.w.xlo(), g.w.xhi(), g.w.zlo(), g.w.zhi());
    ref.copy_from(g.w);
    for (int it : {1, 3, 7}) {
      inject_sources(g.w, it, b, ep, g.vdt2);
      EXPECT_GT(g.changed(&ref), 0) << "sinu " << sinu << " it " << it;
      inject_sources(g.w, it, b, ep, g.vdt2, true);
      for (int z = g.w.zlo(); z <= g.w.zhi(); ++z)
        for (int x = g.w.xlo(); x <= g.w.xhi(); ++x) ASSERT_NEAR(g.w(x, z), ref(x, z), 2e-6f) << x << "," << z;
    }
  }
}

TEST(InjectSources, FrequencySelectionEmitsMonochromaticLines) {
  // Each source adds sw*cos(omega*t + phw) per frequency of its clan (checked against a
  // double-precision evaluation; tolerance covers single-precision phase rounding).
  entire_param ep = small_param(4, 2, 2, 40, 3, true);
  ep.sr.sw.allocate(1, 3);
  ep.sr.phw.allocate(1, 3);
  for (int i = 1; i <= 3; ++i) {
    ep.sr.sw(i) = 1.5f * i;
    ep.sr.phw(i) = -0.4f * i;
  }
  bund b = make_bund(1, ep);  // clan 1: source 1 (column 2), clan 2: source 2 (column 5)
  b.ci_von_nw(1) = 2;
  b.ci_von_nw(2) = 1;
  b.ci_von_nw(3) = 2;
  b.polarity(2) = -1;
  b.delay(1) = 7;  // not used in this mode
  grid g(ep);
  const int it = 9, zs = ep.sr.zs;
  inject_sources(g.w, it, b, ep, g.vdt2);
  const double t = (it - 1) * static_cast<double>(ep.dm.dt), dw = ep.sr.dw;
  auto line = [&](int iw) { return ep.sr.sw(iw) * std::cos(iw * dw * t + ep.sr.phw(iw)); };
  EXPECT_NEAR(g.w(2, zs), line(2) * g.vdt2(2, zs), 1e-5);
  EXPECT_NEAR(g.w(5, zs), -(line(1) + line(3)) * g.vdt2(5, zs), 1e-5);
  EXPECT_EQ(g.changed(), 2);
}

TEST(InjectSources, StrengthsScaleEachSourceInBothEncodings) {
  // Each source fires its strength times what it fires without strengths; strengths of 1 leave
  // every bit as it is (the runs without strengths). Powers of two scale without rounding, so
  // the comparison is exact: it catches a strength applied to the wrong source, twice, or not
  // at all in one of the two encodings.
  for (bool sinu : {false, true}) {
    SCOPED_TRACE(sinu ? "frequency selection" : "time encoding");
    entire_param ep = small_param(4, 1, 4, 32, 3, sinu);
    ep.sr.sw.allocate(1, 3);
    ep.sr.phw.allocate(1, 3);
    for (int i = 1; i <= 3; ++i) {
      ep.sr.sw(i) = 1.0f + 0.7f * i;
      ep.sr.phw(i) = 0.3f * i;
    }
    bund b = make_bund(1, ep);  // sources 1..4 (columns 2, 5, 8, 11), one clan each
    b.polarity(3) = -1;
    b.delay(2) = 1;
    if (sinu)
      for (int iw = 1; iw <= 3; ++iw) b.ci_von_nw(iw) = iw;  // source 4 emits nothing
    const int zs = ep.sr.zs, it = 5;
    grid plain(ep), ones(ep), scaled(ep);
    inject_sources(plain.w, it, b, ep, plain.vdt2);
    ep.sr.strength.allocate(1, 4);
    ep.sr.strength.fill(1.0f);
    inject_sources(ones.w, it, b, ep, ones.vdt2);
    EXPECT_EQ(ones.changed(&plain.w), 0) << "strengths of 1 changed the injection";
    const float h[] = {0.5f, 4.0f, 0.25f, 2.0f};
    for (int s = 1; s <= 4; ++s) ep.sr.strength(s) = h[s - 1];
    inject_sources(scaled.w, it, b, ep, scaled.vdt2);
    for (int s = 1; s <= 4; ++s) {
      const int x = 2 + 3 * (s - 1);
      if (!sinu || s < 4) {
        EXPECT_NE(plain.w(x, zs), 0.0f) << "source " << s;
      }
      EXPECT_EQ(scaled.w(x, zs), h[s - 1] * plain.w(x, zs)) << "source " << s;
    }
    EXPECT_EQ(scaled.changed(), plain.changed());
  }
}

TEST(InjectMisfit, TimeEncodingAddsResidualAtReceivers) {
  entire_param ep = small_param(6, 3, 1, 16, 0, false);
  bund b = make_bund(1, ep);
  b.rj1 = 2;  // traces 1..3 belong to receivers 2..4, columns 3, 5, 7
  b.rj2 = 4;
  Array2 res(1, 16, 1, 6);
  for (int k = 1; k <= 6; ++k)
    for (int t = 1; t <= 16; ++t) res(t, k) = 0.1f * t + k;
  grid g(ep);
  inject_misfit(g.w, 6, b, res, ep, g.vdt2);
  const int zg = ep.sr.zg;
  for (int k = 1; k <= 3; ++k) {
    const int x = 1 + (k)*2;
    EXPECT_EQ(g.w(x, zg), res(6, k) * g.vdt2(x, zg)) << "trace " << k;
  }
  EXPECT_EQ(g.changed(), 3);

  g.w.fill(0.0f);
  b.rj2 = b.rj1 - 1;
  inject_misfit(g.w, 6, b, res, ep, g.vdt2);
  EXPECT_EQ(g.changed(), 0);
}

TEST(InjectMisfit, FrequencySelectionAddsResidualLinesAtEmittingClan) {
  // amplitude*cos(omega*t + phase) at the emitting clan's receivers, once per source of the
  // clan (double-precision reference; tolerance for single-precision cosine arguments).
  entire_param ep = small_param(6, 2, 2, 40, 2, true);
  bund b = make_bund(1, ep);  // sources 1..3: clan 1 = sources 1..2, clan 2 = source 3
  b.clan(1).rj1 = 1;
  b.clan(1).rj2 = 2;
  b.clan(2).rj1 = 4;
  b.clan(2).rj2 = 5;
  b.ci_von_nw(1) = 1;
  b.ci_von_nw(2) = 2;
  Array2 res(1, 4, 1, 6);
  for (int k = 1; k <= 6; ++k) {
    res(1, k) = 1.0f + k;   // amplitude, line 1
    res(2, k) = 0.2f * k;   // phase, line 1
    res(3, k) = 0.5f * k;   // amplitude, line 2
    res(4, k) = -0.3f * k;  // phase, line 2
  }
  grid g(ep);
  const int it = 13, zg = ep.sr.zg;
  inject_misfit(g.w, it, b, res, ep, g.vdt2);
  const double t = (it - 1) * static_cast<double>(ep.dm.dt), dw = ep.sr.dw;
  auto col = [](int rj) { return 1 + (rj - 1) * 2; };
  for (int rj : {1, 2}) {  // clan 1 holds two sources: its line is added twice
    const double want = 2 * g.vdt2(col(rj), zg) * res(1, rj) * std::cos(dw * t + res(2, rj));
    EXPECT_NEAR(g.w(col(rj), zg), want, 1e-5) << rj;
  }
  for (int rj : {4, 5}) {
    const double want = g.vdt2(col(rj), zg) * res(3, rj) * std::cos(2 * dw * t + res(4, rj));
    EXPECT_NEAR(g.w(col(rj), zg), want, 1e-5) << rj;
  }
  EXPECT_EQ(g.changed(), 4);
}

}  // namespace
}  // namespace vornal
