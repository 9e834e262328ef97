// The dry run's estimate of a run's wall-clock time: a short timing of one bundle's
// propagations on this process, scaled to the run's steps, bundles and evaluations.
#pragma once

#include "driver/run_state.hpp"

namespace vornal {

// What the operations on one bundle cost this process, s: a propagation as fixed + steps * step.
struct bundle_cost {
  double forward_fixed = 0.0, forward_step = 0.0;  // forward propagation (with the ring saves)
  double adjoint_fixed = 0.0, adjoint_step = 0.0;  // the gradient's adjoint (with the rebuild)
  double misfit = 0.0;                             // the misfit and residual (inversion)
};

// Steps of the two timed propagations (fewer when nt is shorter).
inline constexpr int kTimedStepsShort = 6;
inline constexpr int kTimedStepsLong = 24;

// Times the first bundle of this process over a few steps (zero when it owns none), with the
// process's threads: one bundle's wavefields and a ring of a few steps are allocated for it
// and released. Collective only in that every process should call it at the same time, so
// that they share the machine as the run's processes do.
bundle_cost time_a_bundle(run_state& rs);

}  // namespace vornal
