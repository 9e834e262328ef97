// The inversion in other units: the recorded data and the wavelet file both scaled, which
// scales the misfit, the gradient and (without the illumination's preconditioning) the search
// direction and so the first trial step, must give the same search, relative to its first
// step, and the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/setup.hpp"
#include "driver/driver_ops.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "physics/run_fixture.hpp"
#include "source/encoding.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

constexpr int kNx = 40, kNz = 30, kNt = 300;

std::map<std::string, std::string> keys() {
  return {{"nx", std::to_string(kNx)}, {"nz", std::to_string(kNz)}, {"nt", std::to_string(kNt)},
          {"dx", "10"},                {"dt", "0.001"},             {"f0", "15"},
          {"npml", "10"},              {"vmax", "3000"},            {"vmin", "1200"},
          {"ns", "3"},                 {"ds", "14"},                {"s1", "6"},
          {"zs", "3"},                 {"ng", "38"},                {"dg", "1"},
          {"g1", "2"},                 {"zg", "3"},                 {"TOW", "0"},
          {"nbundles", "3"},           {"Derr_mode", "0"},          {"z_fix_v", "5"},
          {"maxIter", "3"},            {"CGreset", "3"}};
}

std::vector<float> model(float lens) { return testing::lens_model(kNx, kNz, {12.0f, 20.0f, 17.0f, 30.0f}, lens); }

// The built-in wavelet and the gathers it makes in the true model, into dir.
void make_data(const testing::TempDir& dir) {
  std::filesystem::create_directory(dir.path() / "obs15");
  RunFixture fx(keys(), model(400.0f));
  run_state& rs = *fx.rs;
  const OffVec<float>& s = rs.entire_param.sr.s;
  testing::write_floats(dir.file("wavelet.bin"), std::vector<float>(s.data(), s.data() + s.size()));
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
    const bund& b = rs.pr.bund(ib);
    fdtd::forward_a_bundle(rs.fd, rs.pml, rs.pr.csg.c, kNt, b, rs.entire_param);
    const Array2& c = rs.pr.csg.c;
    testing::write_floats(dir.file("obs15/csg" + std::to_string(b.si1) + ".bin"),
                          std::vector<float>(c.data(), c.data() + c.size()));
  }
}

// Copies of the files of `from` multiplied by `scale`, into `to`.
void scaled_copy(const testing::TempDir& from, const testing::TempDir& to, float scale) {
  std::filesystem::create_directory(to.path() / "obs15");
  for (std::string f : {"wavelet.bin", "obs15/csg1.bin", "obs15/csg2.bin", "obs15/csg3.bin"}) {
    std::vector<float> v = testing::read_floats(from.file(f));
    for (float& x : v) x *= scale;
    testing::write_floats(to.file(f), v);
  }
}

struct inversion {
  std::vector<std::vector<double>> trials;  // per iteration: the trial steps over the first
  std::vector<std::string> counts;          // per iteration: N1 and N2 of the report
  std::vector<float> vel;                   // the last model
};

inversion invert(const testing::TempDir& data, int precnd, int lsearch) {
  auto k = keys();
  k["PRECND"] = std::to_string(precnd);
  k["LSEARCH"] = std::to_string(lsearch);
  k["csgin_file"] = data.file("obs/csg");
  k["srcwvlt_file"] = data.file("wavelet.bin");
  RunFixture fx(k, model(0.0f));
  const std::string out = testing::capture_stdout([&] { main_update(*fx.rs); });
  inversion r;
  std::istringstream lines(out);
  const std::regex report(R"(N1,N2, Stp_ini,Stp_fin, ratio\s*(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+\S+(?:\s+steps:((?: \S+)+))?.*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, report)) continue;
    r.counts.push_back(m[1].str() + " " + m[2].str());
    const double a0 = std::stod(m[3].str());
    std::vector<double> t{std::stod(m[4].str()) / a0};  // the step taken, then the trials (LSEARCH=1)
    std::istringstream steps(m[5].str());
    for (double s; steps >> s;) t.push_back(s / a0);
    r.trials.push_back(t);
  }
  const Array2& v = fx.rs->vel;
  r.vel.assign(v.data(), v.data() + v.size());
  return r;
}

// Data and wavelet times 1e-6 and 1e+6, with and without the illumination's preconditioning,
// both searches: the same evaluations per search, the same trial steps relative to the first
// (the report prints them to four digits), the same accepted step within 3 % (Brent's
// tolerance is 1 % of the step, and the accepted step may move by twice that) and the same
// model within 1 % of the update.
// Catches a tolerance in the units of the step or of the misfit: with Brent's absolute
// tolerance the runs without preconditioning ended 28 % of the update apart. Brent's last trials
// compare misfits that differ by a few 1e-5, the rounding of the single-precision simulation
// in other units, so its step, and the model, may differ by a few 1e-3.
TEST(Physics, InversionInOtherUnitsSearchesAlike) {
  testing::TempDir base;
  make_data(base);
  for (int precnd : {0, 2})
    for (int lsearch : {0, 1}) {
      SCOPED_TRACE("PRECND=" + std::to_string(precnd) + ", LSEARCH=" + std::to_string(lsearch));
      const inversion ref = invert(base, precnd, lsearch);
      ASSERT_EQ(ref.trials.size(), 3u);
      const std::vector<float> start = model(0.0f);
      double update = 0.0;
      for (std::size_t i = 0; i < start.size(); ++i) update = std::max(update, std::fabs(double(ref.vel[i]) - start[i]));
      ASSERT_GT(update, 1.0);
      for (float scale : {1e-6f, 1e6f}) {
        SCOPED_TRACE("data and wavelet times " + std::to_string(scale));
        testing::TempDir data;
        scaled_copy(base, data, scale);
        const inversion r = invert(data, precnd, lsearch);
        EXPECT_EQ(r.counts, ref.counts);
        ASSERT_EQ(r.trials.size(), ref.trials.size());
        for (std::size_t it = 0; it < r.trials.size(); ++it) {
          ASSERT_EQ(r.trials[it].size(), ref.trials[it].size());
          for (std::size_t j = 0; j < r.trials[it].size(); ++j)
            EXPECT_NEAR(r.trials[it][j], ref.trials[it][j], (j == 0 ? 3e-2 : 2e-3) * std::fabs(ref.trials[it][j]))
                << "iteration " << it + 1 << (j == 0 ? ", the step taken" : ", trial " + std::to_string(j));
        }
        double diff = 0.0;
        for (std::size_t i = 0; i < start.size(); ++i) diff = std::max(diff, std::fabs(double(r.vel[i]) - ref.vel[i]));
        EXPECT_LT(diff, 1e-2 * update);
      }
    }
}

}  // namespace
}  // namespace vornal
