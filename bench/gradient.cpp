// Mode gradient: forward_a_bundle + gradient_a_bundle for one bundle against the forward run
// alone, and the ring's memory against a stored history of the box.
#include <omp.h>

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

  // Each run times the forward propagation and then the gradient after it, so that both
  // figures of a run see the same machine; the ratio is the median of the runs' ratios.
  std::vector<double> tf, tg, ratio;
  for (int r = 0; r < o.reps; ++r) {
    const double t0 = omp_get_wtime();
    fdtd::forward_a_bundle(f, g.pml, sh.gather, o.steps, sh.b, sh.ep);
    const double t1 = omp_get_wtime();
    fdtd::gradient_a_bundle(f, g.pml, grad, lapref, o.steps, res, sh.b, sh.ep, nullptr);
    const double t2 = omp_get_wtime();
    tf.push_back(t1 - t0);
    tg.push_back(t2 - t1);
    ratio.push_back((t2 - t0) / (t1 - t0));
  }
  const double ring = 4.0 * 2.0 * (static_cast<double>(f.bnd.top.size()) + f.bnd.left.size());
  const double history = 4.0 * static_cast<double>(f.wvfld1.size()) * (o.steps - 2);
  std::printf(
      "gradient n=%d order=%d threads=%d simd=%s steps=%d forward_s=%.4f gradient_s=%.4f "
      "(forward+gradient)/forward=%.3f ring_MB=%.1f history_MB=%.1f\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), o.steps, median(tf), median(tg), median(ratio), ring * 1e-6,
      history * 1e-6);
  return 0;
}

const bool registered = add_mode("gradient", "forward + gradient of a bundle against the forward alone", run);

}  // namespace
}  // namespace vornal::bench
