// The simulated wavefield against the analytic solution of the 2-D wave equation, and the
// reciprocity of source and receiver.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fdtd/fdtd_2d.hpp"
#include "physics/run_fixture.hpp"
#include "source/encoding.hpp"

namespace vornal {
namespace {

using testing::RunFixture;

// The built-in wavelet as a function of continuous time t (s), sample k at (k-1) dt.
struct continuous_ricker {
  float f0, dt;
  int half;
  double ratio;  // R/G of the discrete wavelet
  double operator()(double t) const {
    const double k = t / dt - half;
    if (k < -half || k > half) return 0.0;
    const double a = std::pow(f0 * M_PI * dt * k, 2);
    const double g = std::exp(-a);
    return (1.0 - 2.0 * a) * g - ratio * g;
  }
};

continuous_ricker make_ricker(float f0, float dt, int nt) {
  int half = static_cast<int>(std::ceil(1.2345679f / (f0 * dt)));
  half = std::min(half, (nt - 1) / 2);
  double G = 0, R = 0;
  for (int k = -half; k <= half; ++k) {
    const double a = std::pow(f0 * M_PI * dt * k, 2);
    G += std::exp(-a);
    R += (1.0 - 2.0 * a) * std::exp(-a);
  }
  return {f0, dt, half, R / G};
}

// p(r, t) for a point source injected as v^2 dt^2 s(n) per step into one cell of size dx^2:
// the 2-D Green's function H(vt - r) / (2 pi v sqrt(v^2 t^2 - r^2)) convolved with
// v^2 dx^2 s(t + dt) (a sample injected at step n acts from the step before it). With
// u = r/v + y^2 the integrand is smooth.
double analytic_trace(const continuous_ricker& s, double v, double dx, double r, double t) {
  const int n = 4000;
  const double Y = std::sqrt(std::max(0.0, t - r / v));
  if (Y <= 0) return 0.0;
  const double h = Y / n;
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double y = i * h;
    const double w = (i == 0 || i == n) ? 0.5 : 1.0;
    sum += w * s(t - r / v - y * y + s.dt) * 2.0 / std::sqrt(v * (2.0 * r + v * y * y));
  }
  return v * dx * dx / (2.0 * M_PI) * sum * h;
}

std::map<std::string, std::string> homogeneous_keys(int nx, int nz, int nt) {
  return {{"nx", std::to_string(nx)}, {"nz", std::to_string(nz)}, {"nt", std::to_string(nt)},
          {"dx", "10"},               {"dt", "0.001"},            {"f0", "10"},
          {"npml", "30"},             {"FDhalfw", "4"},           {"vmax", "2000"},
          {"vmin", "2000"},           {"ns", "1"},                {"ds", "1"},
          {"s1", "40"},               {"zs", "60"},               {"ng", "1"},
          {"dg", "1"},                {"g1", "70"},               {"zg", "60"},
          {"TOW", "0"},               {"nbundles", "1"},          {"PRECND", "0"},
          {"Derr_mode", "0"},         {"maxIter", "0"}};
}

// Catches a wrong scale, sign, timing or dispersion of the propagator and the injection.
// Tolerance 2% of the peak: the eighth-order stencil at 20 cells per wavelength disperses by
// far less; what remains is the absorbing layer's residual reflection and the time sampling.
TEST(Physics, HomogeneousTraceMatchesAnalyticGreensFunction) {
  const int nx = 120, nz = 120, nt = 500;
  RunFixture fx(homogeneous_keys(nx, nz, nt), std::vector<float>(nx * nz, 2000.0f));
  run_state& rs = *fx.rs;
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  const bund& b = rs.pr.bund(1);
  fdtd::forward_a_bundle(rs.fd, rs.pml, rs.pr.csg.c, nt, b, rs.entire_param);

  const auto s = make_ricker(10.0f, 0.001f, nt);
  double peak = 0, err = 0;
  for (int it = 1; it <= nt; ++it) {
    const double a = analytic_trace(s, 2000.0, 10.0, 300.0, (it - 1) * 0.001);
    peak = std::max(peak, std::fabs(a));
  }
  for (int it = 1; it <= nt; ++it) {
    const double a = analytic_trace(s, 2000.0, 10.0, 300.0, (it - 1) * 0.001);
    err = std::max(err, std::fabs(rs.pr.csg.c(it, 1) - a));
  }
  EXPECT_GT(peak, 0.0);
  EXPECT_LT(err / peak, 0.02) << "peak " << peak;
}

// Catches an operator that is not symmetric in the model (wrong use of vdt2 at the source or
// receiver, a stencil that differs between directions). Exact up to rounding and the small
// asymmetry of the absorbing layer, hence 1e-3 of the peak.
TEST(Physics, ReciprocityInHeterogeneousModel) {
  const int nx = 80, nz = 60, nt = 400;
  std::vector<float> v(nx * nz);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x)
      v[(z - 1) * nx + (x - 1)] = 1800.0f + 8.0f * z + 300.0f * std::exp(-((x - 45.0f) * (x - 45.0f) + (z - 35.0f) * (z - 35.0f)) / 60.0f);
  auto run = [&](int sx, int sz, int gx, int gz) {
    auto keys = homogeneous_keys(nx, nz, nt);
    keys["vmax"] = "2500";
    keys["vmin"] = "1500";
    keys["npml"] = "20";
    keys["s1"] = std::to_string(sx);
    keys["zs"] = std::to_string(sz);
    keys["g1"] = std::to_string(gx);
    keys["zg"] = std::to_string(gz);
    RunFixture fx(keys, v);
    run_state& rs = *fx.rs;
    randomize_encoder(rs.pr, rs.entire_param, rs.enc);
    fdtd::forward_a_bundle(rs.fd, rs.pml, rs.pr.csg.c, nt, rs.pr.bund(1), rs.entire_param);
    std::vector<float> tr(nt);
    for (int it = 1; it <= nt; ++it) tr[it - 1] = rs.pr.csg.c(it, 1);
    return tr;
  };
  const auto ab = run(20, 15, 60, 40);
  const auto ba = run(60, 40, 20, 15);
  double peak = 0, err = 0;
  for (int i = 0; i < nt; ++i) {
    peak = std::max(peak, static_cast<double>(std::fabs(ab[i])));
    err = std::max(err, static_cast<double>(std::fabs(ab[i] - ba[i])));
  }
  EXPECT_GT(peak, 0.0);
  EXPECT_LT(err / peak, 1e-3);
}

}  // namespace
}  // namespace vornal
