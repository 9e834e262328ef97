// A short timing of one bundle's propagations, for the dry run's estimate of the run's time.
//
// The propagations run as the run runs them, on the process's threads, over the short records
// of kTimedStepsShort and kTimedStepsLong steps; the difference of the two gives the cost of a
// step, the rest the fixed cost of a propagation (clearing the wavefields, the last pass of the
// gradient). After a first, untimed pass of the short propagations (which touches the new
// arrays) the timed passes repeat until kTimingSeconds have gone by (at least one, at most
// kMaxPasses), and the median time of each is kept: on a small grid a pass lasts a millisecond,
// which one interruption by other work on the machine doubles, while the run meets such
// interruptions at their usual rate. On a large grid one pass (about 100 steps' work) is all.
#include "driver/timing.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "fdtd/fdtd_2d.hpp"
#include "objective/objective.hpp"

namespace vornal {

namespace {

constexpr double kTimingSeconds = 0.5;
constexpr int kMaxPasses = 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

double seconds_of(const auto& f) {
  const double t0 = omp_get_wtime();
  f();
  return omp_get_wtime() - t0;
}

// fixed + n * step through the points (n1, t1), (n2, t2); the slope alone when the two do not
// give a positive one (timing noise on a tiny grid).
void fit(double n1, double t1, double n2, double t2, double& fixed, double& step) {
  step = n2 > n1 ? (t2 - t1) / (n2 - n1) : 0.0;
  if (!(step > 0.0)) {
    step = t2 / n2;
    fixed = 0.0;
    return;
  }
  fixed = std::max(0.0, t1 - n1 * step);
}

}  // namespace

bundle_cost time_a_bundle(run_state& rs) {
  bundle_cost cost;
  pr& p = rs.pr;
  if (p.bi1 > p.bi2) return cost;
  entire_param& ep = rs.entire_param;
  const dm_param& dm = ep.dm;
  const bund& b = p.bund(p.bi1);
  const bool fwi = ep.op.FWI != 0;
  const int nt = dm.nt;
  const int k2 = std::min(kTimedStepsLong, nt), k1 = std::min(kTimedStepsShort, std::max(k2 - 1, 1));
  const int per_sample = ep.op.MUTE == 2 ? 2 : 1;  // steps per recorded sample

  // The propagator for records of k2 samples: its ring holds k2 - 2 slots.
  dm_param dmk = dm;
  dmk.nt = k2;
  fdtd::fdtd_2d f;
  fdtd::init_fdtd(f, dmk);
  fdtd::update_vdt2(f, rs.vel, dm.dt, dm.npml, dm.nx, dm.nz, ep.op.FREESURF);
  Array2 grad(dm.x3, dm.x4, dm.z3, dm.z4), green(dm.x3, dm.x4, dm.z3, dm.z4);
  p.csg.c.fill(0.0f);
  if (fwi) p.csg.e.fill(0.0f);

  // The record length is nt for every operation of a propagation: it is set to k for the
  // timed ones and restored at once.
  auto forward = [&](int k) {
    ep.dm.nt = k;
    fdtd::forward_a_bundle(f, rs.pml, p.csg.c, per_sample * k, b, ep);
    ep.dm.nt = nt;
  };
  auto adjoint = [&](int k) {
    ep.dm.nt = k;
    fdtd::init_gradient(grad, ep, &green);
    Array2* lap = nullptr;
    fdtd::gradient_a_bundle(f, rs.pml, grad, lap, per_sample * k, p.csg.e, b, ep, &green);
    ep.dm.nt = nt;
  };
  std::vector<double> f1, f2, a1, a2, m;  // the times of the timed passes
  const double start = omp_get_wtime();
  for (int pass = 0; pass <= 1 || (pass <= kMaxPasses && omp_get_wtime() - start < kTimingSeconds); ++pass) {
    const bool timed = pass > 0;
    for (int k : {k1, k2}) {
      if (!timed && k == k2) continue;
      const double tf = seconds_of([&] { forward(k); });
      if (timed) (k == k1 ? f1 : f2).push_back(tf);
      if (!fwi) continue;
      const double ta = seconds_of([&] { adjoint(k); });
      if (timed) (k == k1 ? a1 : a2).push_back(ta);
    }
    // The misfit over the whole record (the simulated samples beyond k2 are zero).
    if (fwi) {
      const double tm = seconds_of([&] { objective::bundle_misfit(rs.obj, p.csg, b, ep); });
      if (timed) m.push_back(tm);
    }
  }
  fit(per_sample * k1, median(f1), per_sample * k2, median(f2), cost.forward_fixed, cost.forward_step);
  if (fwi) {
    fit(per_sample * k1, median(a1), per_sample * k2, median(a2), cost.adjoint_fixed, cost.adjoint_step);
    cost.misfit = median(m);
  }
  fdtd::kill_fdtd(f);
  return cost;
}

}  // namespace vornal
