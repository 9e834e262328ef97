// Mode stencil: the bare time step (wave_prop_1step + put_free_surface) against the memory
// limit of an update with the same traffic and no stencil, the cost of the step with the C-PML
// against the step with the damping layer (in single steps and blocked), and the same bare
// steps blocked in time (several steps per pass over memory) against the single steps.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {

namespace {

// a := b*c + 2*c - a over n cells: read a, b, c, write a, 16 bytes a cell like the time step
// (previous level read and written, current level and vdt2 read).
double stream_rate(long n, int steps, int reps) {
  auto alloc = [n] { return static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64)); };
  float* a = alloc();
  float* b = alloc();
  float* c = alloc();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    a[i] = 0.5f;
    b[i] = 0.25f;
    c[i] = 1.0e-3f * static_cast<float>(i % 1000);
  }
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const double t0 = omp_get_wtime();
    for (int s = 0; s < steps; ++s) {
#pragma omp parallel for schedule(static)
      for (long i = 0; i < n; ++i) a[i] = b[i] * c[i] + 2.0f * c[i] - a[i];
    }
    t.push_back(omp_get_wtime() - t0);
  }
  volatile float sink = a[n / 2];
  (void)sink;
  std::free(a);
  std::free(b);
  std::free(c);
  return static_cast<double>(n) * steps / median(t) * 1e-6;
}

int run(const options& o) {
  grid g(o.n, 25, o.order, 3);  // a ring of one slot: only the time step is timed
  fdtd::fdtd_2d& f = g.f;
  const long cells = g.cells();
  // Each run times the step with the damping layer and then with the C-PML, so that the
  // cost ratio of the two boundaries comes from neighbouring timings of a noisy machine.
  auto steps_with = [&](fdtd::mypml& pml) {
    Array2* p1 = &f.wvext1;
    Array2* p2 = &f.wvext2;
    const double t0 = omp_get_wtime();
    for (int s = 0; s < o.steps; ++s) {
      fdtd::wave_prop_1step(f, *p2, *p1, pml);
      std::swap(p1, p2);
      fdtd::put_free_surface(f, *p1);
    }
    return omp_get_wtime() - t0;
  };
  // The same steps blocked in time, with either boundary.
  auto blocked_steps = [&](fdtd::mypml& pml) {
    double t0 = 0.0, t1 = 0.0;
    on_path(true, [&] {
      t0 = omp_get_wtime();
      fdtd::advance(f, pml, o.steps);
      t1 = omp_get_wtime();
    });
    return t1 - t0;
  };
  std::vector<double> t, tc, tb, tbc, ratio, ratio_b, speedup;
  for (int r = 0; r < o.reps; ++r) {
    t.push_back(steps_with(g.pml));
    tc.push_back(steps_with(g.cpml));
    tb.push_back(blocked_steps(g.pml));
    tbc.push_back(blocked_steps(g.cpml));
    ratio.push_back(tc.back() / t.back());
    ratio_b.push_back(tbc.back() / tb.back());
    speedup.push_back(t.back() / tb.back());
    std::printf(
        "  run %d: %.4f s, %.0f Mcells/s; with the C-PML %.4f s, %.0f Mcells/s, cost %.3f; blocked %.4f s, %.0f "
        "Mcells/s, speed-up %.3f\n",
        r + 1, t.back(), cells * o.steps / t.back() * 1e-6, tc.back(), cells * o.steps / tc.back() * 1e-6, ratio.back(),
        tb.back(), cells * o.steps / tb.back() * 1e-6, speedup.back());
  }
  const double rate = static_cast<double>(cells) * o.steps / median(t) * 1e-6;
  const double rate_c = static_cast<double>(cells) * o.steps / median(tc) * 1e-6;
  const double rate_b = static_cast<double>(cells) * o.steps / median(tb) * 1e-6;
  const double limit = stream_rate(cells, o.steps, o.reps);
  std::printf("stencil n=%d order=%d threads=%d simd=%s Mcells/s=%.0f limit=%.0f ratio=%.3f\n", o.n, o.order,
              omp_get_max_threads(), simd_word(), rate, limit, rate / limit);
  std::printf(
      "stencil CPML=1 n=%d order=%d threads=%d simd=%s Mcells/s=%.0f cost against CPML=0: median %.3f, range "
      "%.3f-%.3f\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), rate_c, median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  std::printf(
      "stencil blocked n=%d order=%d threads=%d simd=%s %s Mcells/s=%.0f single=%.0f speed-up: median %.3f, range "
      "%.3f-%.3f; limit=%.0f ratio=%.3f; %s\n",
      o.n, o.order, omp_get_max_threads(), simd_word(),
      tiles_word(g, fdtd::time_blocks::kind::forward, o.steps).c_str(), rate_b, rate, median(speedup),
      *std::min_element(speedup.begin(), speedup.end()), *std::max_element(speedup.begin(), speedup.end()), limit,
      rate_b / limit, loads_word(rate_b, f.lx, false, omp_get_max_threads()).c_str());
  std::printf(
      "stencil blocked CPML=1 n=%d order=%d threads=%d simd=%s cost against CPML=0: median %.3f, range %.3f-%.3f\n",
      o.n, o.order, omp_get_max_threads(), simd_word(), median(ratio_b), *std::min_element(ratio_b.begin(), ratio_b.end()),
      *std::max_element(ratio_b.begin(), ratio_b.end()));
  return 0;
}

const bool registered = add_mode("stencil", "bare time step against the streaming limit", run);

}  // namespace
}  // namespace vornal::bench
