// Mode forward: forward_a_bundle (one source, 100 receivers, ring saved every step) against
// the bare time step on the same grid.
#include <omp.h>

#include <cstdio>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {
namespace {

int run(const options& o) {
  grid g(o.n, 25, o.order, o.steps);
  bundle sh(g);
  // Each run times the bare steps and then the forward propagation, so that both figures of
  // a run see the same machine; the ratio is the median of the runs' ratios.
  const double cells = static_cast<double>(g.cells()) * (o.steps - 1);  // N levels, N-1 steps
  std::vector<double> bare, fwd, ratio;
  for (int r = 0; r < o.reps; ++r) {
    bare.push_back(bare_stencil_rate(g, o.steps - 1, 1));
    const double t0 = omp_get_wtime();
    fdtd::forward_a_bundle(g.f, g.pml, sh.gather, o.steps, sh.b, sh.ep);
    fwd.push_back(cells / (omp_get_wtime() - t0) * 1e-6);
    ratio.push_back(fwd.back() / bare.back());
  }
  const double rate = median(fwd);
  std::printf("forward n=%d order=%d threads=%d simd=%s steps=%d Mcells/s=%.0f stencil=%.0f ratio=%.3f\n", o.n, o.order,
              omp_get_max_threads(), simd_word(), o.steps, rate, median(bare), median(ratio));
  return 0;
}

const bool registered = add_mode("forward", "forward_a_bundle against the bare time step", run);

}  // namespace
}  // namespace vornal::bench
