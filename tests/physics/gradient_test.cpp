// The gradient written by the inversion against finite differences of the misfit.
//
// With the residual injected as v^2 dt^2 e and the imaging sum L(Q(k)) * lambda(k+1), the
// driver's gradient is grad = 2 * v * sum = -(1/2) dJ/ds, where J is the misfit as computed and
// s the slowness: moving the slowness along +grad decreases the misfit. These tests check
// exactly that relation along smooth perturbations of the slowness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/float_mode.hpp"
#include "driver/driver_ops.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "objective/objective.hpp"
#include "optim/myoptim.hpp"
#include "physics/run_fixture.hpp"
#include "source/encoding.hpp"
#include "source/selection.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

constexpr int kNx = 48, kNz = 36, kNt = 360;

std::map<std::string, std::string> keys_time_encoding() {
  return {{"nx", std::to_string(kNx)}, {"nz", std::to_string(kNz)}, {"nt", std::to_string(kNt)},
          {"dx", "10"},                {"dt", "0.001"},             {"f0", "15"},
          {"npml", "12"},              {"FDhalfw", "4"},            {"vmax", "3000"},
          {"vmin", "1200"},            {"ns", "3"},                 {"ds", "16"},
          {"s1", "8"},                 {"zs", "4"},                 {"ng", "44"},
          {"dg", "1"},                 {"g1", "3"},                 {"zg", "3"},
          {"TOW", "0"},                {"nbundles", "3"},           {"PRECND", "0"},
          {"Derr_mode", "0"},          {"maxIter", "0"}};
}

std::vector<float> smooth_model(float lens) { return testing::lens_model(kNx, kNz, {10.0f, 24.0f, 20.0f, 40.0f}, lens); }

// A smooth slowness perturbation (a Gaussian bump) away from the edges of the model and from
// the sources: the injection weight v^2 dt^2 at a source cell depends on the model too, and the
// imaging condition leaves that term out.
Array2 bump(float cx, float cz, float w, float amp) {
  Array2 d(1, kNx, 1, kNz);
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) d(x, z) = amp * std::exp(-((x - cx) * (x - cx) + (z - cz) * (z - cz)) / (w * w));
  return d;
}

double misfit_at(run_state& rs, const Array2& dir, float h) {
  Array2 dS(1, kNx, 1, kNz);
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) dS(x, z) = h * dir(x, z);
  perturb_v(rs, rs.vel, rs.slow, dS, false);
  return forward_n_grd(rs, rs.vel);
}

// Ratios of the finite-difference derivative of J along several directions to the one
// predicted from the gradient; each must be 1.
// h: the step along each direction, in units of the direction. fourth: the fourth-order
// central difference (8 (J(h) - J(-h)) - (J(2h) - J(-2h))) / (12 h), whose larger steps stand
// further above the rounding of the single-precision simulation (and the curvature of the
// trace-normalised misfits) than the second-order one's.
std::vector<double> taylor_ratios(run_state& rs, float h = 0.25f, bool fourth = false) {
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  forward_n_grd(rs, rs.vel, rs.grad);
  Array2 g(1, kNx, 1, kNz);
  g.copy_from(*rs.grad);
  std::vector<double> ratios;
  const Array2 dirs[] = {bump(24, 20, 5, 1e-5f), bump(14, 26, 4, -1e-5f), bump(34, 24, 4, 1e-5f)};
  for (const Array2& d : dirs) {
    const double jp = misfit_at(rs, d, h), jm = misfit_at(rs, d, -h);
    double fd = (jp - jm) / (2.0 * h);
    if (fourth) fd = (8.0 * (jp - jm) - (misfit_at(rs, d, 2 * h) - misfit_at(rs, d, -2 * h))) / (12.0 * h);
    double pred = 0.0;
    for (int z = 1; z <= kNz; ++z)
      for (int x = 1; x <= kNx; ++x) pred += -2.0 * g(x, z) * d(x, z);
    ratios.push_back(fd / pred);
  }
  return ratios;
}

// Catches a wrong sign, scale or time pairing in the adjoint propagation, the imaging or the
// final scaling. Tolerance 3%: the five-point Laplacian near the box edge and the absorbing
// layer (not differentiated) make the gradient approximate at that level at most.
TEST(Physics, GradientMatchesFiniteDifferencesTimeEncoding) {
  // Zero recorded data: the misfit is the energy of the simulated gathers. The fourth-order
  // difference: with the second-order one over steps of 0.25 one ratio sits at 1.03, on the
  // rounding of the single-precision simulation.
  RunFixture fx(keys_time_encoding(), smooth_model(200.0f));
  for (double r : taylor_ratios(*fx.rs, 2.0f, true)) EXPECT_NEAR(r, 1.0, 0.03) << "ratio";
}

// The same with the C-PML, sources and receivers three rows under it. The adjoint runs the
// forward operator (the C-PML included) backwards in time rather than its exact discrete
// transpose; the two differ only in the layer, where both absorb what enters, so the
// gradient in the model is the same up to what the layer sends back (below -70 dB here).
// Catches a boundary that the adjoint does not go through as the forward run does (memory
// variables not cleared, or left out of the adjoint step). Tolerance as above, 3%.
TEST(Physics, GradientMatchesFiniteDifferencesWithCpml) {
  // As the program runs: denormals flushed on every thread (set at its entry).
  float_mode::flush_denormals();
  auto keys = keys_time_encoding();
  keys["CPML"] = "1";
  RunFixture fx(keys, smooth_model(200.0f));
  ASSERT_TRUE(fx.rs->pml.cpml);
  // A step of 1 rather than 0.25: with the smaller step the weakest direction's difference
  // is at the level of the misfit's rounding (its ratio scatters by up to 10% as npml
  // changes, with either boundary); with 1 the three ratios stay within 2% for npml = 12,
  // 25 and 40.
  for (double r : taylor_ratios(*fx.rs, 1.0f)) EXPECT_NEAR(r, 1.0, 0.03) << "ratio";
}

// Recorded gathers, one file per source, simulated in `model` into data/obs15/csg<i>.bin and
// multiplied by `scale`.
void write_observed(const testing::TempDir& data, const std::vector<float>& model, float scale = 1.0f) {
  RunFixture fx(keys_time_encoding(), model);  // one source per bundle: neutral encoders
  run_state& rs = *fx.rs;
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  std::filesystem::create_directory(data.path() / "obs15");
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
    const bund& b = rs.pr.bund(ib);
    fdtd::forward_a_bundle(rs.fd, rs.pml, rs.pr.csg.c, kNt, b, rs.entire_param);
    const Array2& c = rs.pr.csg.c;
    std::vector<float> v(c.data(), c.data() + c.size());
    for (float& x : v) x *= scale;
    testing::write_floats(data.file("obs15/csg" + std::to_string(b.si1) + ".bin"), v);
  }
}

// Three sources fired together with random polarities and delays against recorded data
// encoded the same way: catches an encoding of the data that differs from the firing.
TEST(Physics, GradientMatchesFiniteDifferencesEncodedBundle) {
  testing::TempDir data;
  write_observed(data, smooth_model(0.0f));
  auto keys = keys_time_encoding();
  keys["nbundles"] = "1";
  keys["csgin_file"] = data.file("obs/csg");
  RunFixture fx(keys, smooth_model(200.0f));
  ASSERT_GT(fx.rs->entire_param.sr.MaxSrcDelay, 0);
  for (double r : taylor_ratios(*fx.rs)) EXPECT_NEAR(r, 1.0, 0.03) << "ratio";
}

// With the adaptive gain a per trace the residual a*c - o is injected as it is, while the
// misfit's derivative carries a further factor a: the ratio is a gain-weighted mean of a,
// close to 1 for data from a nearby model. Catches a wrong gain or a residual of the wrong sign.
TEST(Physics, GradientOfAdaptiveGainMisfitIsCloseToFiniteDifferences) {
  testing::TempDir data;
  write_observed(data, smooth_model(0.0f));
  auto keys = keys_time_encoding();
  keys["nbundles"] = "1";
  keys["Derr_mode"] = "1";
  keys["csgin_file"] = data.file("obs/csg");
  RunFixture fx(keys, smooth_model(200.0f));
  for (double r : taylor_ratios(*fx.rs)) EXPECT_NEAR(r, 1.0, 0.15) << "ratio";
}

// The data selection's weights (offsets, a top mute and a window, wide tapers: most samples
// weigh between 0 and 1) multiply the residual in the misfit and once more in the adjoint
// source, which is then the misfit's derivative. Catches an adjoint source weighted once, or
// weights applied to the misfit and not to the adjoint. Tolerance 3% as above.
TEST(Physics, GradientMatchesFiniteDifferencesWithDataSelection) {
  testing::TempDir data;
  write_observed(data, smooth_model(0.0f));
  auto keys = keys_time_encoding();
  keys["csgin_file"] = data.file("obs/csg");
  keys["offset_max"] = "300";
  keys["mute_t0"] = "0.02";
  keys["mute_v"] = "1500";
  keys["mute_len"] = "0.2";
  keys["mute_taper"] = "0.08";
  RunFixture fx(keys, smooth_model(200.0f));
  ASSERT_TRUE(selection::in_force(fx.rs->entire_param));
  for (double r : taylor_ratios(*fx.rs)) EXPECT_NEAR(r, 1.0, 0.03) << "ratio";
}

// Every misfit kind, with recorded data three times the modelled amplitude (as field data
// never have the modelled one), one source per bundle and three sources encoded in one bundle:
// the gradient is -(1/2) dJ/ds of the misfit as computed, whatever the kind. Catches an
// adjoint source that is not the kind's derivative (the gain as written misses here by its
// factor of about 3), or a kind whose gradient takes another scale. Tolerance 1 %: with the
// fourth-order difference over steps of 2 the ratios come out within 0.7 % (within 0.5 % for
// the plain difference); the second-order one scatters by several percent at any step here.
TEST(Physics, GradientOfEveryMisfitKindMatchesFiniteDifferences) {
  testing::TempDir data;
  write_observed(data, smooth_model(0.0f), 3.0f);
  for (const char* kind : kMisfitNames) {
    for (const char* bundles : {"3", "1"}) {
      SCOPED_TRACE(std::string(kind) + (bundles[0] == '3' ? ", one source per bundle" : ", time encoding"));
      auto keys = keys_time_encoding();
      keys["nbundles"] = bundles;
      keys["misfit"] = kind;
      keys["seed"] = "3";
      keys["csgin_file"] = data.file("obs/csg");
      RunFixture fx(keys, smooth_model(200.0f));
      for (double r : taylor_ratios(*fx.rs, 2.0f, true)) EXPECT_NEAR(r, 1.0, 0.01) << "ratio";
    }
  }
}

// Recorded spectra of frequency selection: the "S" files of a forward run with `keys` in the
// model without the lens, data/obs15/csgS<i>.bin, multiplied by `scale`.
void write_spectra(const testing::TempDir& data, std::map<std::string, std::string> keys, float scale = 1.0f) {
  std::filesystem::create_directory(data.path() / "obs15");
  keys["FWI"] = "0";
  keys["csgout_file"] = data.file("obs/csg");
  RunFixture fwd(keys, smooth_model(0.0f));
  forward(*fwd.rs);
  if (scale == 1.0f) return;
  for (int i = 1; i <= std::stoi(keys.at("ns")); ++i) {
    const std::string f = data.file("obs15/csgS" + std::to_string(i) + ".bin");
    std::vector<float> v = testing::read_floats(f);
    for (float& x : v) x *= scale;
    testing::write_floats(f, v);
  }
}

std::map<std::string, std::string> keys_frequency_selection() {
  auto keys = keys_time_encoding();
  keys["nt"] = "2000";
  keys["npml"] = "30";
  keys["TOW"] = "1";
  keys["slead"] = "-30";
  keys["saptr"] = "60";
  keys["nbundles"] = "1";
  keys["nclans_per_bundle"] = "3";
  keys["nw"] = "8";
  keys["MUTE"] = "2";
  keys["Derr_mode"] = "0";
  keys["seed"] = "1";  // one clan assignment every run, so the check is repeatable
  return keys;
}

// Frequency selection compares the lines 1..nw of the last nt steps of a 2*nt-step run with
// the recorded spectra (the "S" files of a forward run of a nearby model, in the same 2/nt
// normalisation as the emitted lines), and injects the residual lines without the 2/nt of the
// transform: the gradient is nt/2 times the time-domain relation (a constant factor, which the
// line search absorbs). The relation holds once the wavefield is in its steady state; the
// lowest lines (1/(nt dt) Hz, far longer than the model) are absorbed slowly, hence the long
// record (nt = 2000) and the thick layer. Catches a residual that is not the difference of the
// emitted and the recorded lines (polarity, source, receiver or line mixed up). Tolerance 3%:
// what is left of the switch-on transient (with nt = 1000 and a 12-cell layer some random clan
// assignments miss by 15% or more; the seed fixes the assignment).
TEST(Physics, GradientMatchesFiniteDifferencesFrequencySelection) {
  testing::TempDir data;
  write_spectra(data, keys_frequency_selection());
  auto keys = keys_frequency_selection();
  keys["csgin_file"] = data.file("obs/csgS");
  RunFixture fx(keys, smooth_model(200.0f));
  for (double r : taylor_ratios(*fx.rs)) EXPECT_NEAR(r * 2000 / 2, 1.0, 0.03) << "ratio";
}

// The kinds of frequency selection, difference and gain, with recorded spectra three times the
// modelled ones: the same relation, nt/2 times. Tolerance 1 %, as for the time domain.
TEST(Physics, GradientOfFrequencySelectionKindsMatchesFiniteDifferences) {
  testing::TempDir data;
  write_spectra(data, keys_frequency_selection(), 3.0f);
  for (const char* kind : {"difference", "gain"}) {
    SCOPED_TRACE(kind);
    auto keys = keys_frequency_selection();
    keys["csgin_file"] = data.file("obs/csgS");
    keys["misfit"] = kind;
    RunFixture fx(keys, smooth_model(200.0f));
    for (double r : taylor_ratios(*fx.rs, 2.0f, true)) EXPECT_NEAR(r * 2000 / 2, 1.0, 0.01) << "ratio";
  }
}

// The slope of the misfit along the search direction that the line search's parabola uses,
// taken from the gradient as the inversion holds it after the conjugate-gradient step (the
// current gradient then lies in grad_prev), against finite differences of the misfit along
// that direction. block_at_vmin: cells at the lowest velocity inside a direction that raises
// the slowness there; perturb_v keeps them clamped, so they must not count in the slope (the
// one-sided difference for h > 0, extrapolated from h and h/2, shows it).
double slope_ratio(run_state& rs, bool block_at_vmin) {
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  const float f0 = forward_n_grd(rs, rs.vel, rs.grad);
  precond_grad(rs, *rs.pgrad, *rs.grad, rs.precond, rs.vel);
  bool hit = false;
  myoptim::cg_precon_reset(rs.cg, rs.dir, rs.dir_prev, rs.grad_prev, rs.grad, *rs.pgrad, 3, 4, &hit);
  if (block_at_vmin) rs.dir->copy_from(bump(24, 20, 8, 1.0f));
  const float slope = static_cast<float>(objective::slope(*rs.grad_prev, *rs.dir, rs.slow, rs.entire_param));
  // A step that changes the slowness by at most 0.5 % of its mean.
  double dmax = 0.0, smean = 0.0;
  for (int z = 1; z <= kNz; ++z)
    for (int x = 1; x <= kNx; ++x) {
      dmax = std::max(dmax, std::fabs(static_cast<double>((*rs.dir)(x, z))));
      smean += rs.slow(x, z) / (kNx * kNz);
    }
  const float h = static_cast<float>(0.005 * smean / dmax);
  if (!block_at_vmin) return (misfit_at(rs, *rs.dir, h) - misfit_at(rs, *rs.dir, -h)) / (2.0 * h) / slope;
  const double d1 = (misfit_at(rs, *rs.dir, h) - f0) / h, d2 = (misfit_at(rs, *rs.dir, h / 2) - f0) / (h / 2);
  return (2.0 * d2 - d1) / slope;
}

// Catches a slope taken from the wrong gradient storage, with the wrong sign or scale, without
// the nt/2 of frequency selection (off by a factor 1000 here), or counting the cells that the
// clamp holds still (the slope with them has the other sign here). Tolerance 3 %, as for the
// gradient itself (the ratios come out within 0.5 %).
TEST(Physics, LineSearchSlopeMatchesFiniteDifferences) {
  // The rows of the sources and receivers muted, as an inversion does (the gradient leaves
  // out the dependence of the source injection on the model there).
  auto keys = keys_time_encoding();
  keys["z_fix_v"] = "6";
  {
    SCOPED_TRACE("time encoding");
    RunFixture fx(keys, smooth_model(200.0f));
    EXPECT_NEAR(slope_ratio(*fx.rs, false), 1.0, 0.03);
  }
  {
    SCOPED_TRACE("cells held at vmin");
    std::vector<float> v = smooth_model(200.0f);
    for (float& x : v) x = std::max(x, 2000.0f);
    auto kb = keys;
    kb["vmin"] = "2000";
    RunFixture fx(kb, v);
    EXPECT_NEAR(slope_ratio(*fx.rs, true), 1.0, 0.03);
  }
  {
    SCOPED_TRACE("frequency selection");
    testing::TempDir data;
    auto kf = keys_frequency_selection();
    kf["z_fix_v"] = "6";
    write_spectra(data, kf);
    kf["csgin_file"] = data.file("obs/csgS");
    RunFixture fx(kf, smooth_model(200.0f));
    EXPECT_NEAR(slope_ratio(*fx.rs, false), 1.0, 0.03);
  }
}

}  // namespace
}  // namespace vornal
