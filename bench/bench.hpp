// The benchmark program's modes and the grid they share.
//
// Each mode lives in its own file and registers itself with the dispatcher of main.cpp:
//   static const bool registered = vornal::bench::add_mode("name", "what it times", run);
#pragma once

#include <string>
#include <vector>

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/time_blocks.hpp"

namespace vornal::bench {

struct options {
  int n = 1000;     // model side, cells
  int order = 8;    // spatial order: 4 or 8
  int steps = 200;  // time steps per timed run
  int reps = 5;     // timed runs; the median is reported
};

using mode_fn = int (*)(const options&);
bool add_mode(const char* name, const char* help, mode_fn run);
// Runs the mode registered as name with o and returns its status; 2 when there is none.
int run_mode(const std::string& name, const options& o);

// Median of the samples.
double median(std::vector<double> v);

// A square model of side n with an absorbing layer of npml cells on every side, constant
// velocity 3000 (grid 10 m, step 1 ms), the solver state for nt steps and a smooth start field.
struct grid {
  dm_param dm;
  fdtd::fdtd_2d f;
  fdtd::mypml pml;   // the damping layer (CPML = 0)
  fdtd::mypml cpml;  // the convolutional PML in the same cells (CPML = 1), for f0 = 15 Hz
  grid(int n, int npml, int order, int nt);
  long cells() const;  // computed cells, model and layer
};

// One bundle on a grid: one source in the middle of the model at row 10, polarity 1, no
// delay, a Ricker wavelet of 15 Hz; 100 receivers spread over the model on row 5; time
// encoding. gather: nt samples by 100 traces.
struct bundle {
  entire_param ep;
  bund b;
  Array2 gather;
  explicit bundle(const grid& g);
};

// Median seconds of reps runs of f().
template <class F>
double time_median(int reps, F&& f);

// Times `steps` bare time steps (wave_prop_1step + put_free_surface) on g; Mcells/s.
double bare_stencil_rate(grid& g, int steps, int reps);

// The word of the vector target the kernels run on (VORNAL_SIMD, or the widest of the CPU),
// which every summary line names.
const char* simd_word();

// The core's clock, Hz, measured by a chain of dependent additions (one a cycle); 0 where it
// cannot be measured.
double clock_hz();
// The headroom of a rate on `cores` cores, as the summary lines give it:
// "loads/cell=0.69 load-bound=48% clock=3.90GHz": the vector loads of a model cell's update on
// the target in use (forward, or the gradient's adjoint step and box sweep;
// fdtd::simd::loads_per_cell), the fraction of the rate that two vector loads a cycle would
// allow, and the clock that fraction assumes.
std::string loads_word(double mcells, int lx, bool gradient, int cores);

// The time blocking the run asks for (VORNAL_TIME_BLOCK; from the cache size when unset),
// against which the modes time single steps (T = 1); and f() run one way or the other.
void keep_blocks_asked();
const fdtd::time_blocks::setting& blocks_asked();
template <class F>
void on_path(bool blocked, F&& f) {
  fdtd::time_blocks::force(blocked ? blocks_asked() : fdtd::time_blocks::setting{0, 0, 0});
  f();
  fdtd::time_blocks::force(blocks_asked());
}
// The blocked path's tiles for a propagation of `levels` levels on g, as a summary line gives
// them: "T=8 strips=15 bands=1 columns=1050 rows=8" ("T=1 off" in single steps), on
// `threads` threads (0: all of this process's).
std::string tiles_word(const grid& g, fdtd::time_blocks::kind k, int levels, int threads = 0);

}  // namespace vornal::bench

#include <omp.h>

template <class F>
double vornal::bench::time_median(int reps, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const double t0 = omp_get_wtime();
    f();
    t.push_back(omp_get_wtime() - t0);
  }
  return median(t);
}
