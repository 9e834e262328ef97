// Mode forward: forward_a_bundle (one source, 100 receivers, ring saved every step) against
// the bare time step on the same grid, in single steps (T = 1); and forward_a_bundle blocked
// in time against single steps.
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
  // Each run times the bare steps, the forward propagation and the forward propagation on the
  // blocked in time, so that the figures of a run see the same machine; the ratios are the
  // medians of the runs' ratios.
  const double cells = static_cast<double>(g.cells()) * (o.steps - 1);  // N levels, N-1 steps
  auto forward_rate = [&](bool blocked) {
    double t = 0.0;
    on_path(blocked, [&] {
      const double t0 = omp_get_wtime();
      fdtd::forward_a_bundle(g.f, g.pml, sh.gather, o.steps, sh.b, sh.ep);
      t = omp_get_wtime() - t0;
    });
    return cells / t * 1e-6;
  };
  std::vector<double> bare, fwd, blk, ratio, speedup;
  for (int r = 0; r < o.reps; ++r) {
    bare.push_back(bare_stencil_rate(g, o.steps - 1, 1));
    fwd.push_back(forward_rate(false));
    blk.push_back(forward_rate(true));
    ratio.push_back(fwd.back() / bare.back());
    speedup.push_back(blk.back() / fwd.back());
    std::printf("  run %d: bare steps %.0f Mcells/s, forward %.0f, blocked %.0f Mcells/s\n", r + 1, bare.back(),
                fwd.back(), blk.back());
  }
  std::printf("forward n=%d order=%d threads=%d simd=%s steps=%d Mcells/s=%.0f stencil=%.0f ratio=%.3f\n", o.n, o.order,
              omp_get_max_threads(), simd_word(), o.steps, median(fwd), median(bare), median(ratio));
  std::printf(
      "forward blocked n=%d order=%d threads=%d simd=%s steps=%d %s Mcells/s=%.0f single=%.0f speed-up: median %.3f, "
      "range %.3f-%.3f; %s\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), o.steps,
      tiles_word(g, fdtd::time_blocks::kind::forward, o.steps - 1).c_str(), median(blk), median(fwd), median(speedup),
      *std::min_element(speedup.begin(), speedup.end()), *std::max_element(speedup.begin(), speedup.end()),
      loads_word(median(blk), g.f.lx, false, omp_get_max_threads()).c_str());
  return 0;
}

const bool registered = add_mode("forward", "forward_a_bundle against the bare time step, blocked and single", run);

}  // namespace
}  // namespace vornal::bench
