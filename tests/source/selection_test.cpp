// The data selection: the weight of each recorded sample, and the weighted misfit and adjoint
// source of a one-source bundle.
#include "source/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/lowpass.hpp"
#include "source/test_layout.hpp"

namespace vornal {
namespace {

using testing::make_bund;
using testing::small_param;

constexpr double kPi = 3.14159265358979323846;

// One source per bundle, 6 receivers at columns 1, 3, ..., 11; source 2 at column 5; dx 10 m,
// dt 2 ms, 100 samples.
entire_param selection_param() {
  entire_param ep = small_param(3, 3, 1, 100, 4, false);
  ep.op.FWI = 1;
  ep.dm.dx = 10.0f;
  return ep;
}

// The weights of one trace as the misfit applies them.
std::vector<float> weights(const entire_param& ep, int isrc, int rj) {
  std::vector<float> w(static_cast<std::size_t>(ep.dm.nt));
  selection::sample_weights(selection::weight_of(ep, isrc, rj), w.data(), ep.dm.nt, ep.dm.dt);
  return w;
}

// Catches a window or taper at the wrong time, of the wrong shape or on the wrong side of the
// mute line, an offset taken in cells rather than length units, and bounds that are not
// inclusive. The expected weights are the rules written out independently: exact where they
// are 0 or 1, to single precision in the tapers.
TEST(Selection, WeightsFollowOffsetsMuteLineWindowAndTaper) {
  struct Case {
    const char* what;
    void (*set)(sr_param&);
    int rj;  // receiver (source 2 at column 5)
    double (*expect)(double t, double offset);
  };
  const Case cases[] = {
      {"no key: every sample 1", [](sr_param&) {}, 6, [](double, double) { return 1.0; }},
      {"offset_max = 40 keeps receiver 5 (offset 40 m)",
       [](sr_param& s) { s.offset_max_given = true, s.offset_max = 40; }, 5, [](double, double) { return 1.0; }},
      {"offset_max = 40 drops receiver 6 (offset 60 m)",
       [](sr_param& s) { s.offset_max_given = true, s.offset_max = 40; }, 6, [](double, double) { return 0.0; }},
      {"offset_min = 20 drops receiver 3 (offset 0)", [](sr_param& s) { s.offset_min_given = true, s.offset_min = 20; },
       3, [](double, double) { return 0.0; }},
      {"offset_min = 20 keeps receiver 2 (offset 20 m)",
       [](sr_param& s) { s.offset_min_given = true, s.offset_min = 20; }, 2, [](double, double) { return 1.0; }},
      {"top mute t0 + |offset|/v",
       [](sr_param& s) { s.mute_t0_given = s.mute_v_given = true, s.mute_t0 = 0.02f, s.mute_v = 1000; }, 6,
       [](double t, double off) { return t < 0.02 + off / 1000 ? 0.0 : 1.0; }},
      {"window of mute_len after the line",
       [](sr_param& s) { s.mute_t0_given = s.mute_len_given = true, s.mute_t0 = 0.05f, s.mute_len = 0.08f; }, 1,
       [](double t, double) { return t < 0.05 || t > 0.13 ? 0.0 : 1.0; }},
      {"mute_len alone: the first mute_len seconds, no top edge",
       [](sr_param& s) { s.mute_len_given = s.mute_taper_given = true, s.mute_len = 0.1f, s.mute_taper = 0.02f; }, 4,
       [](double t, double) {
         if (t > 0.1) return 0.0;
         return 0.1 - t < 0.02 ? 0.5 * (1 - std::cos(kPi * (0.1 - t) / 0.02)) : 1.0;
       }},
      {"tapers inside both edges",
       [](sr_param& s) {
         s.mute_v_given = s.mute_len_given = s.mute_taper_given = true, s.mute_v = 2000, s.mute_len = 0.1f,
         s.mute_taper = 0.03f;
       },
       6,
       [](double t, double off) {
         const double on = off / 2000, end = on + 0.1;
         if (t < on || t > end) return 0.0;
         const double r = std::min(t - on, end - t);
         return r < 0.03 ? 0.5 * (1 - std::cos(kPi * r / 0.03)) : 1.0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    entire_param ep = selection_param();
    c.set(ep.sr);
    const double offset = std::abs((1 + (c.rj - 1) * 2) - 5) * 10.0;
    const std::vector<float> w = weights(ep, 2, c.rj);
    for (int i = 0; i < ep.dm.nt; ++i) {
      const double t = i * static_cast<double>(ep.dm.dt);
      const double want = c.expect(t, offset);
      if (want == 0.0 || want == 1.0)
        EXPECT_EQ(w[i], static_cast<float>(want)) << "sample " << i + 1;
      else
        EXPECT_NEAR(w[i], want, 1e-6) << "sample " << i + 1;
    }
  }
}

// Under fmax every filtered event comes the filter's delay later: the mute lines too. Catches
// a mute that cuts the filtered first arrivals at their recorded times.
TEST(Selection, MuteLinesMoveWithTheFilterDelay) {
  entire_param ep = selection_param();
  ep.sr.mute_t0_given = true, ep.sr.mute_t0 = 0.01f;
  lowpass::init(40.0f, ep.dm.dt, ep.dm.nt);
  ASSERT_TRUE(lowpass::active());
  const double delay = lowpass::delay() * static_cast<double>(ep.dm.dt);
  const selection::trace_weight w = selection::weight_of(ep, 1, 1);
  lowpass::init(0.0f, ep.dm.dt, ep.dm.nt);
  EXPECT_NEAR(w.t_on, 0.01 + delay, 1e-9);
  EXPECT_GT(delay, 0.0);
}

}  // namespace
}  // namespace vornal
