// Frequency continuation: the wave equation is linear, so forward modelling with the
// filtered wavelet must give the filtered gathers of the unfiltered wavelet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "config/lowpass.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "physics/run_fixture.hpp"
#include "source/encoding.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

constexpr int kNx = 40, kNz = 30, kNt = 600;

std::map<std::string, std::string> keys(const std::string& fmax) {
  std::map<std::string, std::string> k = {
      {"nx", std::to_string(kNx)}, {"nz", std::to_string(kNz)}, {"nt", std::to_string(kNt)}, {"dx", "10"},
      {"dt", "0.001"},             {"f0", "15"},                {"npml", "10"},              {"FDhalfw", "4"},
      {"vmax", "2500"},            {"vmin", "1500"},            {"ns", "1"},                 {"s1", "6"},
      {"zs", "3"},                 {"ng", "36"},                {"dg", "1"},                 {"g1", "3"},
      {"zg", "3"},                 {"TOW", "0"},                {"FWI", "1"},                {"maxIter", "0"}};
  if (!fmax.empty()) k["fmax"] = fmax;
  return k;
}

std::vector<float> model() {
  std::vector<float> v(kNx * kNz);
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) v[(z - 1) * kNx + (x - 1)] = z < 15 ? 1600.0f : 2300.0f;
  return v;
}

// The gather of source 1 (all receivers, nt samples each, traces one after another).
std::vector<float> gather(RunFixture& f) {
  run_state& rs = *f.rs;
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  fdtd::forward_a_bundle(rs.fd, rs.pml, rs.pr.csg.c, kNt, rs.pr.bund(1), rs.entire_param);
  const Array2& c = rs.pr.csg.c;
  return std::vector<float>(c.data(), c.data() + c.size());
}

// Catches a filter applied differently to the wavelet and to the data, or one that is not
// causal (a zero-phase filter would lose the filtered wavelet before time 0 and disagree at
// every arrival). The direct wave reaches the near traces within a few samples of the
// source's onset, so the start of the record is tested too. Tolerance: float rounding of the FFTs and of the propagation,
// relative to the largest sample.
TEST(Physics, FilteredWaveletGivesFilteredGathers) {
  for (const char* fmax : {"6", "12"}) {
    SCOPED_TRACE(std::string("fmax ") + fmax);
    std::vector<float> plain;
    {
      RunFixture f(keys(""), model());
      ASSERT_FALSE(lowpass::active());
      plain = gather(f);
    }
    RunFixture f(keys(fmax), model());
    ASSERT_TRUE(lowpass::active());
    const std::vector<float> filtered = gather(f);
    ASSERT_EQ(plain.size(), filtered.size());
    for (std::size_t j = 0; j < plain.size(); j += kNt) lowpass::apply(plain.data() + j);
    float peak = 0.0f, worst = 0.0f;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      peak = std::max(peak, std::abs(plain[i]));
      worst = std::max(worst, std::abs(plain[i] - filtered[i]));
    }
    ASSERT_GT(peak, 0.0f);
    EXPECT_LT(worst, 2e-5f * peak);
    lowpass::init(0.0f, 0.001f, kNt);
  }
}

}  // namespace
}  // namespace vornal
