// Mode library: one forward and one gradient through the library (include/vornal/vornal.hpp)
// against the same work through the program's path (the shared bundle work of api/problem.hpp
// on a propagator set up once, as the program's start-up leaves it), alternated in one run: the
// library's overhead beyond the propagation, its checks, set-up and copies.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "acquisition/layout.hpp"
#include "api/problem.hpp"
#include "bench.hpp"
#include "objective/objective.hpp"
#include "source/encoding.hpp"
#include "vornal/vornal.hpp"

namespace vornal::bench {
namespace {

int run(const options& o) {
  grid g(o.n, 25, o.order, o.steps);
  bundle sh(g);
  entire_param& ep = sh.ep;
  ep.op.FWI = 1;
  ep.op.misfit = kMisfitDifference;
  ep.sr.nbtot = 1;
  const int ntr = sh.gather.nz(), nt = o.steps;

  // The same problem in the library's terms: cells 0-based.
  const std::vector<float> v(static_cast<std::size_t>(o.n) * o.n, g.dm.vmax);
  api::model m{o.n, o.n, g.dm.dx, v};
  api::acquisition a;
  a.sources.push_back({ep.sr.zs - 1, ep.sr.s1 - 1});
  for (int j = 0; j < ntr; ++j) a.receivers.push_back({ep.sr.zg - 1, ep.sr.g1 - 1 + j * ep.sr.dg});
  api::wavelet w{g.dm.dt, std::vector<float>(ep.sr.s.begin(), ep.sr.s.end())};
  api::options opt;
  opt.order = o.order;
  opt.npml = g.dm.npml;
  opt.vmax = g.dm.vmax;

  // The recorded data: the gather of a model 1% slower, from the library.
  const std::vector<float> slower(v.size(), 0.99f * g.dm.vmax);
  const api::gathers obs = api::forward(api::model{o.n, o.n, g.dm.dx, slower}, a, w, opt);

  // The program's path: the gathers and the misfit's scratch made once, as at start-up.
  csg cg;
  float bytes = 0.0f;
  init_csg(cg, ep, ntr, bytes);
  objective::workspace ws;
  objective::init(ws, ep, ntr, 1);
  Array2 vel(1, o.n, 1, o.n), grad(1, o.n, 1, o.n);
  vel.fill(g.dm.vmax);
  auto program_forward = [&] { problem::propagate(g.f, g.pml, cg, sh.b, ep); };
  double program_misfit = 0.0;
  auto program_gradient = [&] {
    fdtd::init_gradient(grad, ep, nullptr);
    cg.o.fill(0.0f);
    add_encoded(cg.o, obs.data.data(), ntr, nt, 1, 0);
    program_misfit = problem::bundle_misfit(g.f, g.pml, ws, cg, sh.b, ep, &grad, nullptr);
    problem::scale_gradient(grad, grad, vel);
  };
  api::misfit_gradient lib;
  auto library_forward = [&] { api::forward(m, a, w, opt); };
  auto library_gradient = [&] { lib = api::gradient(m, a, w, obs.data, {}, api::gradient_of::slowness, opt); };

  // One untimed round: the library's first call makes its arrays.
  program_forward(), library_forward(), program_gradient(), library_gradient();
  std::vector<double> pf, lf, pg, lg, rf, rg, inside_f, inside_g;
  auto seconds = [](auto&& f) {
    const double t0 = omp_get_wtime();
    f();
    return omp_get_wtime() - t0;
  };
  for (int r = 0; r < o.reps; ++r) {
    pf.push_back(seconds(program_forward));
    lf.push_back(seconds(library_forward));
    const api::call_seconds cf = api::last_call();
    pg.push_back(seconds(program_gradient));
    lg.push_back(seconds(library_gradient));
    const api::call_seconds cgr = api::last_call();
    rf.push_back(lf.back() / pf.back());
    rg.push_back(lg.back() / pg.back());
    inside_f.push_back(lf.back() / cf.propagation);
    inside_g.push_back(lg.back() / cgr.propagation);
    std::printf("  run %d: forward program %.4f s, library %.4f s; gradient program %.4f s, library %.4f s\n", r + 1,
                pf.back(), lf.back(), pg.back(), lg.back());
  }
  const bool same = static_cast<float>(lib.misfit) == static_cast<float>(program_misfit) &&
                    std::equal(lib.g.begin(), lib.g.end(), grad.data());
  std::printf(
      "library n=%d order=%d threads=%d simd=%s steps=%d forward: program_s=%.4f library_s=%.4f overhead=%.1f%% "
      "(%.1f%% over its propagation); gradient: program_s=%.4f library_s=%.4f overhead=%.1f%% (%.1f%% over its "
      "propagation); same gradient: %s\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), o.steps, median(pf), median(lf), 100.0 * (median(rf) - 1.0),
      100.0 * (median(inside_f) - 1.0), median(pg), median(lg), 100.0 * (median(rg) - 1.0),
      100.0 * (median(inside_g) - 1.0), same ? "yes" : "NO");
  api::release();
  return same ? 0 : 1;
}

const bool registered =
    add_mode("library", "one forward and one gradient through the library against the program's path", run);

}  // namespace
}  // namespace vornal::bench
