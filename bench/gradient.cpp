// Mode gradient: forward_a_bundle + gradient_a_bundle for one bundle against the forward run
// alone, and the ring's memory against a stored history of the box; the same blocked in time
// against single steps (T = 1).
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {
namespace {

int run(const options& o) {
  grid g(o.n, 25, o.order, o.steps);
  bundle sh(g);
  fdtd::fdtd_2d& f = g.f;
  Array2 grad(f.x3, f.x4, f.z3, f.z4);
  grad.fill(0.0f);
  Array2* lapref = nullptr;
  // The recorded gather itself serves as the residual.
  fdtd::forward_a_bundle(f, g.pml, sh.gather, o.steps, sh.b, sh.ep);
  Array2 res(1, o.steps, 1, sh.gather.nz());
  res.copy_from(sh.gather);

  // Each run times the forward propagation and then the gradient after it, in single steps
  // (T = 1) and blocked in time, so that the figures of a run see the same machine; the
  // ratios are the medians of the runs' ratios.
  struct times {
    std::vector<double> fwd, grd, ratio;
  } single, blocked;
  auto time_path = [&](bool on, times& t) {
    on_path(on, [&] {
      const double t0 = omp_get_wtime();
      fdtd::forward_a_bundle(f, g.pml, sh.gather, o.steps, sh.b, sh.ep);
      const double t1 = omp_get_wtime();
      fdtd::gradient_a_bundle(f, g.pml, grad, lapref, o.steps, res, sh.b, sh.ep, nullptr);
      const double t2 = omp_get_wtime();
      t.fwd.push_back(t1 - t0);
      t.grd.push_back(t2 - t1);
      t.ratio.push_back((t2 - t0) / (t1 - t0));
    });
  };
  std::vector<double> sf, sg;
  for (int r = 0; r < o.reps; ++r) {
    time_path(false, single);
    time_path(true, blocked);
    sf.push_back(single.fwd.back() / blocked.fwd.back());
    sg.push_back(single.grd.back() / blocked.grd.back());
    std::printf("  run %d: forward %.4f s, gradient %.4f s; blocked %.4f s, %.4f s\n", r + 1, single.fwd.back(),
                single.grd.back(), blocked.fwd.back(), blocked.grd.back());
  }
  const double ring = 4.0 * 2.0 * (static_cast<double>(f.bnd.top.size()) + f.bnd.left.size());
  const double history = 4.0 * static_cast<double>(f.wvfld1.size()) * (o.steps - 2);
  const double backward = static_cast<double>(g.cells()) * (o.steps - 1) * 1e-6;  // Mcells of the backward pass
  std::printf(
      "gradient n=%d order=%d threads=%d simd=%s steps=%d forward_s=%.4f gradient_s=%.4f "
      "(forward+gradient)/forward=%.3f ring_MB=%.1f history_MB=%.1f\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), o.steps, median(single.fwd), median(single.grd),
      median(single.ratio), ring * 1e-6, history * 1e-6);
  std::printf(
      "gradient blocked n=%d order=%d threads=%d simd=%s steps=%d %s forward_s=%.4f gradient_s=%.4f "
      "(forward+gradient)/forward=%.3f speed-up: forward %.3f (%.3f-%.3f), gradient %.3f (%.3f-%.3f); "
      "backward_Mcells/s=%.0f %s\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), o.steps,
      tiles_word(g, fdtd::time_blocks::kind::gradient, o.steps - 1).c_str(), median(blocked.fwd), median(blocked.grd),
      median(blocked.ratio), median(sf), *std::min_element(sf.begin(), sf.end()),
      *std::max_element(sf.begin(), sf.end()), median(sg), *std::min_element(sg.begin(), sg.end()),
      *std::max_element(sg.begin(), sg.end()), backward / median(blocked.grd),
      loads_word(backward / median(blocked.grd), f.lx, true, omp_get_max_threads()).c_str());
  return 0;
}

const bool registered =
    add_mode("gradient", "forward + gradient of a bundle against the forward alone, blocked and single", run);

}  // namespace
}  // namespace vornal::bench
