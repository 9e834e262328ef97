// Mode forward: forward_a_bundle (one source, 100 receivers, ring saved every step) against
// the bare time step on the same grid.
#include <omp.h>

#include <cstdio>

#include "bench.hpp"

namespace vornal::bench {
namespace {

int run(const options& o) {
  grid g(o.n, 25, o.order, o.steps);
  bundle sh(g);
  const double bare = bare_stencil_rate(g, o.steps, o.reps);
  const double t = time_median(o.reps, [&] { fdtd::forward_a_bundle(g.f, g.pml, sh.gather, o.steps, sh.b, sh.ep); });
  // N levels take N-1 time steps.
  const double rate = static_cast<double>(g.cells()) * (o.steps - 1) / t * 1e-6;
  std::printf("forward n=%d order=%d threads=%d steps=%d Mcells/s=%.0f stencil=%.0f ratio=%.3f\n", o.n, o.order,
              omp_get_max_threads(), o.steps, rate, bare, rate / bare);
  return 0;
}

const bool registered = add_mode("forward", "forward_a_bundle against the bare time step", run);

}  // namespace
}  // namespace vornal::bench
