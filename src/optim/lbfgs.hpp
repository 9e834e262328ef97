// Limited-memory BFGS: the search direction from the last m pairs of model and gradient
// changes, with the preconditioner as the first guess of the inverse Hessian.
//
// The vectors are model-shaped arrays. The gradient g handed in is the direction of steepest
// descent, up to a positive factor (the gradient files hold -(1/2) dJ/ds), so the direction
// returned, H g, descends; a pair is s = x_new - x_old, the change of the model actually made,
// and y = g_old - g_new, the change of the misfit's gradient in the same sign. Every constant
// positive factor of g cancels out of H g.
//
// The caller keeps the pairs on one process (rank 0): every sum is formed in double precision
// in a fixed order (x fastest within a row, rows in order; the rows may be shared among
// threads, their sums are added in row order), so the direction does not depend on the number
// of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/array.hpp"

namespace vornal::myoptim {

// Curvature test of a new pair: it is kept when s.y > kCurvature |s| |y|.
inline constexpr double kCurvature = 1e-8;

struct lbfgs_state {
  int m = 0;                  // pairs kept at most (lbfgs_memory)
  std::vector<Array2> s, y;   // slots 0..m-1 of the pairs, model-shaped
  std::vector<double> rho;    // 1/(s.y) of each slot
  std::vector<double> alpha;  // the first loop's coefficients, per slot
  int count = 0;              // pairs held, 0..m
  int newest = -1;            // slot of the newest pair
  std::vector<double> q;      // the recursion's vector, in double, x fastest
  std::vector<double> rows;   // per-row partial sums
  // What the latest calls did, for the reports.
  bool steepest = true;                         // the latest direction is H0 g itself (the memory was empty)
  double gamma = 1.0;                           // the scale of H0 in the latest direction
  double sy = 0.0, s_norm = 0.0, y_norm = 0.0;  // of the latest pair offered to lbfgs_add_pair
  // Counts over the run.
  long kept = 0, skipped = 0, clears = 0;
};

// The first inverse Hessian: applies the preconditioner to v in place.
using inverse_hessian0 = std::function<void(Array2&)>;

// Sizes the memory for m pairs of arrays shaped as `shape`; with allocate false (a dry run) the
// bytes alone. Returns the bytes: 2m model-sized arrays of floats and the recursion's vector
// in double (two more).
double init_lbfgs(lbfgs_state& st, int m, const Array2& shape, bool allocate = true);
// The floats of the memory for m pairs of models of `cells` cells: (2m + 2) cells.
double lbfgs_floats(int m, double cells);
void kill_lbfgs(lbfgs_state& st);

// Empties the memory: the next direction is H0 g. Counts the clear.
void lbfgs_clear(lbfgs_state& st);

// Offers the pair s = x_new - x_old, y = g_old - g_new (each difference rounded to single
// precision, as stored). It is kept, in the slot of the oldest pair when the memory is full,
// when s.y > kCurvature |s| |y|; otherwise it is skipped (the memory stays as it was) and
// counted. Returns true when kept. st.sy, s_norm and y_norm hold the pair's figures.
bool lbfgs_add_pair(lbfgs_state& st, const Array2& x_new, const Array2& x_old, const Array2& g_old,
                    const Array2& g_new);

// dir := H g by the two-loop recursion over the pairs held, newest first, with H0 = gamma P,
// P the preconditioner h0 applies and gamma = s.y / (y.P y) of the newest pair; with an empty
// memory dir := P g. dir serves as the scratch of h0 (it may not alias g).
void lbfgs_direction(lbfgs_state& st, Array2& dir, const Array2& g, const inverse_hessian0& h0);

}  // namespace vornal::myoptim
