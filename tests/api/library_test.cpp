// The library (include/vornal/vornal.hpp) against the program on one problem built both ways:
// the program's set-up from a parameter file (RunFixture) and the library's from arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/problem.hpp"
#include "core/float_mode.hpp"
#include "driver/driver_ops.hpp"
#include "physics/run_fixture.hpp"
#include "source/encoding.hpp"
#include "vornal/vornal.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

constexpr int kNx = 40, kNz = 30, kNt = 300, kNs = 4, kNg = 36;

std::map<std::string, std::string> base_keys() {
  return {{"nx", std::to_string(kNx)},
          {"nz", std::to_string(kNz)},
          {"nt", std::to_string(kNt)},
          {"dx", "10"},
          {"dt", "0.001"},
          {"f0", "15"},
          {"npml", "10"},
          {"FDhalfw", "4"},
          {"vmax", "3000"},
          {"vmin", "1200"},
          {"ns", std::to_string(kNs)},
          {"ds", "9"},
          {"s1", "5"},
          {"zs", "4"},
          {"ng", std::to_string(kNg)},
          {"dg", "1"},
          {"g1", "3"},
          {"zg", "3"},
          {"TOW", "0"},
          {"nbundles", "2"},
          {"PRECND", "0"},
          {"Derr_mode", "0"},
          {"maxIter", "0"},
          {"seed", "5"}};
}

// x fastest, as the library and a model file with XFAST=T hold it.
std::vector<float> smooth_model(float lens) { return testing::lens_model(kNx, kNz, {12.0f, 20.0f, 17.0f, 30.0f}, lens); }

// The problem of base_keys() in the library's terms (cells 0-based: the program's column s1
// is cell x = s1 - 1).
struct library_problem {
  std::vector<float> v;  // the model's velocities, which m views
  api::model m;
  api::acquisition a;
  api::wavelet w;
  api::options o;
  explicit library_problem(std::vector<float> vel) : v(std::move(vel)) {
    m = {kNx, kNz, 10.0f, v};
    for (int i = 0; i < kNs; ++i) a.sources.push_back({3, 4 + 9 * i});
    for (int j = 0; j < kNg; ++j) a.receivers.push_back({2, 2 + j});
    w = api::ricker(15.0f, 0.001f, kNt);
    o.npml = 10;
    o.vmax = 3000.0f;
  }
  library_problem(const library_problem&) = delete;
  library_problem& operator=(const library_problem&) = delete;
};

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

struct same_case {
  const char* name;
  std::map<std::string, std::string> keys;  // over base_keys()
  int order;
  api::boundary boundary;
  bool free_surface;
  int bundles;  // 0: every source alone
  api::misfit_kind kind;
};

// One problem both ways, for each case: the library's gathers, misfit and gradient are the
// program's to the bit, encoded bundles included (the library is given the encoders the program
// drew). Catches a set-up that differs from the program's (breakpoints, boundary, the model's
// coefficient, the split into bundles, the encoding of the recorded data) or a second path
// through the engine.
TEST(Library, GathersMisfitAndGradientAreTheProgramsToTheBit) {
  testing::flush_denormals();
  const same_case cases[] = {
      {"damping layer, eighth order, 2 bundles", {}, 8, api::boundary::damping, false, 2, api::misfit_kind::difference},
      {"C-PML under a free surface, fourth order, 2 bundles",
       {{"CPML", "1"}, {"FREESURF", "1"}, {"FDhalfw", "2"}},
       4,
       api::boundary::cpml,
       true,
       2,
       api::misfit_kind::difference},
      {"every source alone, misfit gain",
       {{"nbundles", "4"}, {"misfit", "gain"}},
       8,
       api::boundary::damping,
       false,
       0,
       api::misfit_kind::gain},
      {"2 bundles, the gain as written",
       {{"Derr_mode", "1"}},
       8,
       api::boundary::damping,
       false,
       2,
       api::misfit_kind::gain_as_written},
  };
  const std::vector<float> truth = smooth_model(0.0f), start = smooth_model(150.0f);
  for (const same_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded gathers: the library's forward in the true model, one file per source.
    library_problem lp(truth);
    lp.o.order = c.order;
    lp.o.boundary = c.boundary;
    lp.o.free_surface = c.free_surface;
    lp.o.f0 = 15.0f;
    const api::gathers obs = api::forward(lp.m, lp.a, lp.w, lp.o);
    ASSERT_EQ(obs.shots, kNs);
    testing::TempDir data;
    std::filesystem::create_directory(data.path() / "obs15");
    const std::size_t per = static_cast<std::size_t>(kNg) * kNt;
    for (int i = 0; i < kNs; ++i)
      testing::write_floats(data.file("obs15/csg" + std::to_string(i + 1) + ".bin"),
                            std::vector<float>(obs.data.begin() + i * per, obs.data.begin() + (i + 1) * per));

    auto keys = base_keys();
    for (const auto& [k, v] : c.keys) keys[k] = v;
    keys["csgin_file"] = data.file("obs/csg");
    RunFixture fx(keys, start);
    run_state& rs = *fx.rs;
    randomize_encoder(rs.pr, rs.entire_param, rs.enc);
    const float m = forward_n_grd(rs, rs.vel, rs.grad);

    library_problem lib(start);
    lib.o = lp.o;
    lib.o.bundles = c.bundles;
    for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib)
      for (int i = rs.pr.bund(ib).si1; i <= rs.pr.bund(ib).si2; ++i) {
        lib.o.polarity.push_back(rs.pr.bund(ib).polarity(i));
        lib.o.delay.push_back(rs.pr.bund(ib).delay(i));
      }
    if (c.bundles > 0) {
      ASSERT_GT(rs.entire_param.sr.MaxSrcDelay, 0);
    }
    const api::misfit_gradient mg =
        api::gradient(lib.m, lib.a, lib.w, obs.data, {c.kind, 0.01f}, api::gradient_of::slowness, lib.o);
    EXPECT_EQ(static_cast<float>(mg.misfit), m);
    ASSERT_EQ(mg.g.size(), rs.grad->size());
    EXPECT_TRUE(same_bits(mg.g.data(), rs.grad->data(), mg.g.size())) << "gradient";

    // The supergathers of the program's bundles in the starting model.
    const api::gathers sim = api::forward(lib.m, lib.a, lib.w, lib.o);
    ASSERT_EQ(sim.shots, rs.pr.bi2 - rs.pr.bi1 + 1);
    for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
      problem::propagate(rs.fd, rs.pml, rs.pr.csg, rs.pr.bund(ib), rs.entire_param);
      EXPECT_TRUE(same_bits(sim.data.data() + (ib - 1) * per, rs.pr.csg.c.data(), per)) << "bundle " << ib;
    }
  }
}

// backward with the misfit's own derivative dJ/dc = 2 (c - o) as the adjoint source gives
// gradient's dJ/dv, and its slowness form is -2 times the gradient file's -(1/2) dJ/ds. Catches
// a wrong factor or sign between the two entries (rounding apart: the doubled residual flushes
// other denormals to zero).
TEST(Library, BackwardOfTheMisfitsDerivativeIsItsGradient) {
  library_problem lp(smooth_model(150.0f));
  const api::gathers obs = api::forward(library_problem(smooth_model(0.0f)).m, lp.a, lp.w, lp.o);
  const api::gathers sim = api::forward(lp.m, lp.a, lp.w, lp.o);
  std::vector<float> adjoint(sim.data.size());
  for (std::size_t i = 0; i < adjoint.size(); ++i) adjoint[i] = 2.0f * (sim.data[i] - obs.data[i]);
  for (api::gradient_of wrt : {api::gradient_of::velocity, api::gradient_of::slowness}) {
    const api::misfit_gradient mg = api::gradient(lp.m, lp.a, lp.w, obs.data, {}, wrt, lp.o);
    const std::vector<float> b = api::backward(lp.m, lp.a, lp.w, adjoint, wrt, lp.o);
    const float factor = wrt == api::gradient_of::velocity ? 1.0f : -2.0f;
    double top = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      top = std::max(top, std::fabs(static_cast<double>(mg.g[i])));
      worst = std::max(worst, std::fabs(static_cast<double>(b[i]) - factor * mg.g[i]));
    }
    EXPECT_GT(top, 0.0);
    EXPECT_LT(worst, 1e-5 * top);
  }
}

// The arrays kept from one call to the next never change a result: calls on other grids,
// boundaries, record lengths and bundles in between leave the first call's bits as they were,
// and a change that matters (the layer's vmax) is not lost to a kept boundary. Catches a kept
// part whose key misses what it depends on.
TEST(Library, KeptArraysNeverChangeAResult) {
  library_problem p(smooth_model(100.0f));
  const api::gathers first = api::forward(p.m, p.a, p.w, p.o);
  library_problem q(smooth_model(0.0f));
  q.o.vmax = 3500.0f;
  const api::gathers other_vmax = api::forward(q.m, q.a, q.w, q.o);
  q.o.boundary = api::boundary::cpml;
  q.o.f0 = 15.0f;
  q.o.bundles = 2;
  q.w = api::ricker(15.0f, 0.001f, kNt / 2);
  api::gradient(q.m, q.a, q.w, std::vector<float>(static_cast<std::size_t>(kNs) * kNg * (kNt / 2), 0.0f), {},
                api::gradient_of::velocity, q.o);
  const api::gathers again = api::forward(p.m, p.a, p.w, p.o);
  EXPECT_TRUE(same_bits(first.data.data(), again.data.data(), first.data.size()));
  p.o.vmax = 3500.0f;
  const api::gathers damped = api::forward(p.m, p.a, p.w, p.o);
  EXPECT_FALSE(same_bits(first.data.data(), damped.data.data(), first.data.size()));
  EXPECT_GT(other_vmax.data.size(), 0u);
  api::release();
  const api::gathers fresh = api::forward(p.m, p.a, p.w, p.o);
  EXPECT_TRUE(same_bits(damped.data.data(), fresh.data.data(), damped.data.size()));
}

// A bad argument stops the call with one line naming it; nothing is computed.
TEST(Library, BadArgumentsAreErrorsNamingThem) {
  struct bad_case {
    const char* expect;  // a part of the line
    void (*spoil)(library_problem&);
  };
  const bad_case cases[] = {
      {"the velocity model holds 1199 values, nz * nx = 30 * 40",
       [](library_problem& p) { p.m.v = p.m.v.first(p.v.size() - 1); }},
      {"the velocity model v holds the velocity 0.000000 at x = 7, z = 2; velocities must be positive",
       [](library_problem& p) { p.v[2 * kNx + 7] = 0.0f; }},
      {"unstable time step: v*dt/dx", [](library_problem& p) { p.w.dt = 0.004f; }},
      {"bad value for nt: 2 (must be at least 3)", [](library_problem& p) { p.w.s.resize(2); }},
      {"the wavelet holds a non-finite value (nan) at sample 5", [](library_problem& p) { p.w.s[5] = NAN; }},
      {"bad value for order: 6 (must be 4 or 8)", [](library_problem& p) { p.o.order = 6; }},
      {"the C-PML needs the peak frequency", [](library_problem& p) { p.o.boundary = api::boundary::cpml; }},
      {"receiver 3 stands at (z, x) = (2, 40), outside the model's 30 rows and 40 columns",
       [](library_problem& p) { p.a.receivers.resize(4), p.a.receivers[3].x = 40; }},
      {"every source must stand on row 3 as source 0 does; source 2 is on row 5",
       [](library_problem& p) { p.a.sources[2].z = 5; }},
      {"the sources must stand at one column step, 9 from source 0 to 1; source 3 is 8 columns",
       [](library_problem& p) { p.a.sources[3].x -= 1; }},
      {"the receivers must stand at increasing columns",
       [](library_problem& p) { std::swap(p.a.receivers[0], p.a.receivers[1]); }},
      {"bad value for bundles: 5 (must lie in 1..4", [](library_problem& p) { p.o.bundles = 5; }},
      {"polarity 2 of source 1: must be +1 or -1",
       [](library_problem& p) {
         p.o.polarity = {1, 2, 1, 1};
       }},
      {"delay holds 3 values, one per source (4) expected",
       [](library_problem& p) {
         p.o.delay = {0, 1, 2};
       }},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.expect);
    library_problem p(smooth_model(0.0f));
    c.spoil(p);
    try {
      api::forward(p.m, p.a, p.w, p.o);
      ADD_FAILURE() << "no error";
    } catch (const api::error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  // Gather-shaped arguments: their size, and a non-finite recorded sample.
  library_problem p(smooth_model(0.0f));
  std::vector<float> obs(static_cast<std::size_t>(kNs) * kNg * kNt, 0.0f);
  obs[static_cast<std::size_t>(kNg) * kNt + 5 * kNt + 7] = INFINITY;
  try {
    api::gradient(p.m, p.a, p.w, obs, {}, api::gradient_of::velocity, p.o);
    ADD_FAILURE() << "no error";
  } catch (const api::error& e) {
    EXPECT_STREQ(e.what(), "observed holds a non-finite value (inf) at source 1, receiver 5, sample 7");
  }
  obs.pop_back();
  try {
    api::backward(p.m, p.a, p.w, obs, api::gradient_of::velocity, p.o);
    ADD_FAILURE() << "no error";
  } catch (const api::error& e) {
    EXPECT_NE(std::string(e.what()).find("adjoint holds 43199 values, shot * receivers * nt = 4 * 36 * 300"),
              std::string::npos)
        << e.what();
  }
}

// Positions snap to their cell within max(0.01 dx, snap), as the SEG-Y converter snaps trace
// coordinates; farther ones are refused with their nearest cell.
TEST(Library, PositionsSnapToCellsWithinTheTolerance) {
  const double z[] = {20.0, 20.05, 29.85}, x[] = {0.0, 249.95, 30.0};
  const std::vector<api::cell> c = api::cells_at({z, 2}, {x, 2}, 10.0f);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].z, 2);
  EXPECT_EQ(c[1].x, 25);
  EXPECT_THROW(api::cells_at({z, 3}, {x, 3}, 10.0f), api::error);  // 29.85 is 0.15 from row 3
  EXPECT_EQ(api::cells_at({z, 3}, {x, 3}, 10.0f, 0.2).back().z, 3);
  try {
    api::cells_at({z + 2, 1}, {x + 2, 1}, 10.0f, 0.0, "sources");
    ADD_FAILURE() << "no error";
  } catch (const api::error& e) {
    EXPECT_STREQ(e.what(),
                 "sources 0 at (z, x) = (29.85, 30) is at no cell within 0.1 (the nearest is (3, 3) at (30, "
                 "30), 0.15 away)");
  }
  EXPECT_THROW(api::cells_at({z, 1}, {x, 1}, 10.0f, 5.0), api::error);  // half a cell: ambiguous
}

// A call leaves the caller's floating-point mode as it found it, on every thread, while it
// computes with denormals flushed. Catches a library that changes its caller's arithmetic. (The
// six exception flags of the register are status, not mode: any inexact operation sets one.)
TEST(Library, TheCallersFloatingPointModeIsRestored) {
  const float_mode::state before = float_mode::not_flushing(float_mode::get());
  float_mode::set_everywhere(before);
  library_problem p(smooth_model(0.0f));
  api::forward(p.m, p.a, p.w, p.o);
  const auto mode = [] { return float_mode::mode_of(float_mode::get()); };
  EXPECT_EQ(mode(), float_mode::mode_of(before));
  int changed = 0;
#pragma omp parallel reduction(+ : changed)
  changed += mode() != float_mode::mode_of(before) ? 1 : 0;
  EXPECT_EQ(changed, 0);
  testing::flush_denormals();
}

}  // namespace
}  // namespace vornal
