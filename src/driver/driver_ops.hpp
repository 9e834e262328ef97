// The driver's operations between the run modes and the physics: misfit and gradient over
// all bundles of all processes, gradient preconditioning, model perturbation, memory.
#pragma once

#include "driver/run_state.hpp"

namespace vornal {

// Allocates the models and the work views; returns the driver's bytes.
float alloc_mem(run_state& rs);

// Misfit of `vel` over every bundle of every process (the total on rank 0, 0 elsewhere).
// With grad: also the gradient (and, with PRECND == 2, the preconditioner in precond) on
// rank 0, scaled and muted there.
float forward_n_grd(run_state& rs, Array2& vel, Array2* grad);
float forward_n_grd(run_state& rs, Array2& vel);

// With LSEARCH=1, or with L-BFGS, before the line search (after the direction is formed, which
// leaves the current gradient in grad_prev): the slope of the misfit along dir at step 0
// (objective::slope; rank 0's is meaningful). When it is not negative (f'(0) >= 0), dir becomes
// the preconditioned gradient on every process (the conjugate gradient restarts; the L-BFGS
// memory is cleared) and rank 0 says so in one line; when the slope along that is not negative
// either (or dir was that already), rank 0 says so and descends is false: the iteration takes
// step 0, as after a failed search. Every process learns descends and restarted. Collective.
struct downhill {
  bool descends = true;    // the line search runs along dir
  bool restarted = false;  // dir was replaced by the preconditioned gradient
  float slope = 0.0f;      // f'(0) along dir (rank 0)
};
downhill downhill_direction(run_state& rs);
// The misfit function changed (a new wavelet or new source strengths, a failed line search that draws new
// encoders, new encoders with L-BFGS): what the optimizer remembers belongs to the old one. The
// conjugate gradient restarts, the L-BFGS memory is cleared (rank 0 says so in one line naming
// `why`), and the next first trial step follows the first-iteration rule.
void misfit_changed(run_state& rs, const char* why);
// Clears the gradient near the surface: rows 1..z_fix_v, or with a water-bottom profile rows
// z_fix_v..floor(waterBtm(x)) of every column x.
void mute_gradient(Array2& grad, const sr_param& sr, int nx);

// Sets up the smoothing of the preconditioned gradient on rank 0 of an inversion with
// smooth_x or smooth_z given (over the cells that mute_gradient leaves); returns its bytes.
double init_gradient_smoothing(run_state& rs);

// pgrad := weighted grad / vel^2 (rank 0).
void precond_grad(run_state& rs, Array2& pgrad, const Array2& grad, const Array2& precond, const Array2& vel);

// vel := 1/clamp(slow + dS, 1/vmax, 1/vmin); with commit also slow := 1/vel.
void perturb_v(run_state& rs, Array2& vel, Array2& slow, const Array2& dS, bool commit);

// Processor time of the whole process (all threads), s.
float cpu_time();

// The stencil kernels' vector target: the widest this CPU has, or the one VORNAL_SIMD names
// (avx512, avx2, scalar; neon on ARM). A word that names no target, or one this CPU lacks,
// stops every process with one line naming what the CPU has. Collective.
void choose_simd_target();
// Time blocking of the propagations: several time steps per pass over memory, with T and the
// tiles from the cache size, unless VORNAL_TIME_BLOCK asks otherwise (0: one time step after
// the other; T[,ROWS[,COLUMNS]]: those sizes). A value it cannot read stops every process
// with one line naming it and the values it takes. Collective.
void choose_time_blocks();

}  // namespace vornal
