// Search directions and step lengths, independent of the physics.
#pragma once

#include <functional>
#include <optional>

#include "core/array.hpp"

namespace vornal::myoptim {

// Persistent state of the conjugate gradient (zero at the start of a run).
struct cg_state {
  int IT = 0;         // position in the reset cycle, 0..CGreset-1; 0: next call restarts
  float DOT0 = 0.0f;  // <pgrad, grad> of the previous call
  int N_RESET = 0;    // completed reset cycles modulo Nreset
  bool restarted = false;  // the latest direction is the preconditioned gradient itself (rank 0)
};

// New direction into *dir (references exchanged, not data). With a rank, rank 0 computes and
// broadcasts dir; without one the caller counts as rank 0 and nothing is broadcast.
void cg_precon_reset(cg_state& st, Array2*& dir, Array2*& dir_prev, Array2*& grad_prev, Array2*& grad,
                     const Array2& pgrad, int CGreset, std::optional<int> Nreset = {}, bool* hit_n_reset = nullptr,
                     std::optional<int> rank = {});

// The next call of cg_precon_reset restarts: its direction is the preconditioned gradient.
inline void cg_restart(cg_state& st) { st.IT = 0; }

// The latest call of cg_precon_reset restarts after all: dir := pgrad (rank 0 copies and, with
// a rank, broadcasts), and the cycle goes on as after a restart. For a direction that does not
// descend.
void cg_steepest(cg_state& st, Array2& dir, const Array2& pgrad, int CGreset, std::optional<int> rank = {});

// The objective: takes a step (by reference) and returns the misfit; collective over ranks.
using objective = std::function<float(float&)>;

// rec, where given: rec(n, 1) is the step and rec(n, 2) the value of evaluation n
// (bounds 1..N by 1..2).
// Line search from step 0 (value f0) with first trial step stp. Returns the value at xmin.
// report: rank 0 (or without a rank) prints the evaluation counts and steps.
// stp_min (read on rank 0): when the first trial step is uphill, the shrinking gives up, with
// step 0, once the next trial step would fall below stp_min (it always makes one shrink).
float optimz_1d(float& xmin, float start, float stp, float f0, const objective& f, float tol,
                std::optional<int> rank = {}, bool report = false, float stp_min = 0.0f);
// The same search with the slope g0 of the objective at step 0 (read on rank 0): a parabola
// through f0, g0 and the value at stp gives its minimum a*, which is tried unless it lies
// within 10 % of stp; the lower of the trials is taken when it lies below f0. Without a
// minimum of the parabola within [stp/10, 10 stp], or when its trials do not lower the value,
// the bracketing goes on from the trials made (they count in N1), then Brent's method. The
// report also lists the trial steps and says which rule decided. sufficient > 0 (read on rank
// 0; a quasi-Newton step as the first trial): a first trial that lowers the value by at least
// sufficient * stp * (-g0), f(stp) <= f0 + sufficient stp g0, is taken without a second.
float optimz_parabola(float& xmin, float stp, float f0, float g0, const objective& f, float tol,
                      std::optional<int> rank = {}, bool report = false, float stp_min = 0.0f, float sufficient = 0.0f);
void dmnbrak(float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, const objective& f,
             std::optional<int> rank = {}, int* nfeval = nullptr, Array2* rec = nullptr);
float my_brent(float& xmin, float ax, float bx, float cx, float fa, float fb, float fc, const objective& f, float tol,
               std::optional<int> rank = {}, int* nfeval = nullptr, Array2* rec = nullptr);
void debug_show(int n1, int n2, float stp, float xmin);

}  // namespace vornal::myoptim
