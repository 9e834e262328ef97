// Inversion mode: preconditioned non-linear conjugate gradient on the slowness with a line
// search per iteration.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "config/mystring_mod.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "driver/progress.hpp"
#include "driver/strength_estimate.hpp"
#include "driver/warnings.hpp"
#include "driver/wavelet_estimate.hpp"
#include "io/myio.hpp"
#include "objective/objective.hpp"
#include "optim/myoptim.hpp"
#include "source/encoding.hpp"

namespace vornal {

namespace {

// A line search whose trial steps change the slowness by less than this fraction of its mean
// value, on average, measures rounding noise of the simulation rather than the misfit along
// the direction (single precision resolves 1.2e-7): it gives up there instead.
constexpr float kSmallestChange = 1e-5f;
// The quasi-Newton step is taken at its first trial when it lowers the misfit by at least this
// fraction of what the slope promises: f(1) <= f(0) + 1e-4 f'(0).
constexpr float kSufficientDecrease = 1e-4f;

// The mean of |a| over the model: the sum in double precision, then the two divisions in
// single precision.
float mean_abs(const Array2& a, const dm_param& dm) {
  double sum = 0.0;
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x) sum += std::fabs(a(x, z));
  return static_cast<float>(sum) / static_cast<float>(dm.nz) / static_cast<float>(dm.nx);
}

// The first rule of the initial trial step: a change of the slowness by 0.02/vmin on average
// at iteration 1 (less at later iterations of a continued run). Rank 0.
float first_step(run_state& rs) {
  const float m = mean_abs(*rs.dir, rs.entire_param.dm);
  const float s0 = (2.0f / static_cast<float>(rs.iter + 1)) * (0.02f / rs.entire_param.dm.vmin) / m;
  rs.STP_PPRV = s0;
  return s0;
}

// Initial trial step of the line search (rank 0): the first rule, or later the geometric mean
// of the last accepted step and the one before it. NCALLED = 0 (set again after a failed
// search) selects the first rule.
float step_length(run_state& rs) {
  float s0;
  if (rs.NCALLED == 0) {
    s0 = first_step(rs);
  } else {
    s0 = std::sqrt(rs.XMIN * rs.STP_PPRV);
    rs.STP_PPRV = rs.XMIN;
  }
  ++rs.NCALLED;
  return s0;
}

// out := the preconditioned in: weighted as PRECND says, divided by vel^2, and smoothed where
// smoothing is asked for (rank 0). out may be in itself.
void precondition(run_state& rs, Array2& out, const Array2& in) {
  precond_grad(rs, out, in, rs.precond, rs.vel);
  // The direction is formed from the smoothed preconditioned gradient; grad, which the
  // gradient file holds, is left as it is.
  if (rs.smoothing.on()) myoptim::smooth_gradient(rs.smoothing, out);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The L-BFGS direction from the pairs held, with the preconditioner as the first inverse
// Hessian; with an empty memory the preconditioned gradient. Rank 0 forms it and says how, every
// process receives it. grad_prev and grad are exchanged as the conjugate gradient does:
// grad_prev holds the gradient just used (for the next pair), grad the storage for the next one.
void lbfgs_step(run_state& rs) {
  if (mympi0::rank == 0) {
    myoptim::lbfgs_direction(rs.lbfgs, *rs.dir, *rs.grad, [&rs](Array2& v) { precondition(rs, v, v); });
    std::swap(rs.grad_prev, rs.grad);
    say(rs.lbfgs.steepest
            ? std::string("L-BFGS direction: the preconditioned gradient (memory empty)")
            : "L-BFGS direction: " + std::to_string(rs.lbfgs.count) + " pair" + (rs.lbfgs.count == 1 ? "" : "s") +
                  ", gamma " + mystring_mod::fmt_es(rs.lbfgs.gamma, 0, 3));
  }
  mympi0::bcast(*rs.dir);
}

// Rank 0: the pair of iteration rs.iter from the slowness it started from (held in dir_prev,
// which the L-BFGS leaves free) and the one it made, and from their gradients; a pair whose
// curvature is not positive is skipped, in one line.
void lbfgs_pair(run_state& rs) {
  myoptim::lbfgs_state& st = rs.lbfgs;
  if (myoptim::lbfgs_add_pair(st, rs.slow, *rs.dir_prev, *rs.grad_prev, *rs.grad)) return;
  using mystring_mod::fmt_es;
  say("L-BFGS: the pair of iteration " + std::to_string(rs.iter) + " is skipped: s.y = " + fmt_es(st.sy, 0, 3) +
      " is not above 1e-8 |s| |y| = " + fmt_es(myoptim::kCurvature * st.s_norm * st.y_norm, 0, 3) +
      " (curvature not positive); " + std::to_string(st.skipped) + " skipped in this run");
}

// The misfit of the trial model slow + x*dir; collective over all processes.
float misfit_driver(run_state& rs, Array2& dS, float& x) {
  mympi0::bcast(x);
  const Array2& dir = *rs.dir;
#pragma omp parallel for schedule(static)
  for (int z = dir.zlo(); z <= dir.zhi(); ++z)
    for (int i = dir.xlo(); i <= dir.xhi(); ++i) dS(i, z) = x * dir(i, z);
  perturb_v(rs, rs.vel, rs.slow, dS, false);
  return forward_n_grd(rs, rs.vel);
}

// The results of iteration rs.iter with the gradient file holding `grad`.
void save_iteration(run_state& rs, float f, Array2* grad) {
  float slot = 0.0f;
  myio::save_stuff(slot, f, rs.vel, rs.iter, rs.entire_param.io, rs.entire_param, rs.vel_true, grad);
}

// maxIter <= extIter: the misfit and gradient of the starting model were computed and no
// iteration follows. One line says what was written and how long it took.
void report_no_iteration(const run_state& rs) {
  const io_param& io = rs.entire_param.io;
  const double seconds = mympi0::wtime() - rs.t_wall_start;
  std::string what;
  if (rs.extIter != 0)
    what =
        "the misfit and gradient of the starting model were computed and not saved (the earlier run saved "
        "iteration " +
        std::to_string(rs.extIter) + ")";
  else if (is_na(io.grd_ite_file))
    what =
        "the misfit and gradient of the starting model were computed; no gradient file is written (grd_ite_file "
        "is n/a)";
  else
    what = "the gradient of the starting model is written to " + mystring_mod::trim_right(io.grd_ite_file) + "0.dat";
  std::printf("no iteration to run (maxIter = %d, extIter = %d): %s; it took %.2f s wall-clock\n", rs.maxIter,
              rs.extIter, what.c_str(), seconds);
  std::fflush(stdout);
}

}  // namespace

void misfit_changed(run_state& rs, const char* why) {
  myoptim::cg_restart(rs.cg);
  rs.NCALLED = 0;
  if (!uses_lbfgs(rs.entire_param.op) || mympi0::rank != 0) return;
  const int dropped = rs.lbfgs.count;
  myoptim::lbfgs_clear(rs.lbfgs);
  say("L-BFGS: memory cleared after iteration " + std::to_string(rs.iter) + " (" + why +
      "): " + std::to_string(dropped) + " pair" + (dropped == 1 ? "" : "s") + " dropped");
}

downhill downhill_direction(run_state& rs) {
  using mystring_mod::fmt_es;
  const entire_param& ep = rs.entire_param;
  const bool root = mympi0::rank == 0;
  const bool lbfgs = uses_lbfgs(ep.op);
  downhill d;
  auto slope = [&] { return root ? static_cast<float>(objective::slope(*rs.grad_prev, *rs.dir, rs.slow, ep)) : 0.0f; };
  // Rank 0 decides: 0 the direction descends, 1 it does not and the preconditioned gradient is
  // searched instead, 2 it does not and no direction is left.
  auto decide = [&](bool last) {
    const bool steepest = lbfgs ? rs.lbfgs.steepest : rs.cg.restarted;
    std::int32_t code = root && d.slope >= 0.0f ? (last || steepest ? 2 : 1) : 0;
    mympi0::bcast(code);
    return code;
  };
  d.slope = slope();
  std::int32_t code = decide(false);
  if (code == 1 && lbfgs) {
    // The pairs gave a direction that does not descend (the bounds clamped part of a step, the
    // misfit is not convex there): they go, and the preconditioned gradient is searched.
    if (root) {
      const int dropped = rs.lbfgs.count;
      myoptim::lbfgs_clear(rs.lbfgs);
      rs.lbfgs.steepest = true;
      rs.dir->copy_from(*rs.pgrad);
      say("line search: the slope along the L-BFGS direction, " + fmt_es(d.slope, 0, 3) +
          ", is not negative; the L-BFGS memory is cleared (" + std::to_string(dropped) + " pair" +
          (dropped == 1 ? "" : "s") + ") and the preconditioned gradient is searched instead");
    }
    mympi0::bcast(*rs.dir);
    d.restarted = true;
    d.slope = slope();
    code = decide(true);
  } else if (code == 1) {
    if (root) {
      std::printf("line search: the slope along the conjugate-gradient direction, %s, is not negative; the "
                  "preconditioned gradient is searched instead (the conjugate gradient restarts)\n",
                  fmt_es(d.slope, 0, 3).c_str());
      std::fflush(stdout);
    }
    myoptim::cg_steepest(rs.cg, *rs.dir, *rs.pgrad, ep.op.CGreset, mympi0::rank);
    d.restarted = true;
    d.slope = slope();
    code = decide(true);
  }
  if (code == 2) {
    d.descends = false;
    if (root) {
      std::printf("line search: the slope along the preconditioned gradient, %s, is not negative; step 0 taken\n",
                  fmt_es(d.slope, 0, 3).c_str());
      std::fflush(stdout);
    }
  }
  return d;
}

void main_update(run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const bool root = mympi0::rank == 0;
  Array2 dS(ep.dm.x3, ep.dm.x4, ep.dm.z3, ep.dm.z4);  // step times direction, one per run

  // The wavelet (estimate_wavelet = k) and the strength of every source (estimate_source_strength
  // = k) estimated from the data: in the model of the first iteration, extIter, and then every
  // k iterations before the last, each time before the misfit and gradient of that model, so
  // that the misfit handed to the next line search and all its trials are measured with the
  // same wavelet and strengths. In a model that estimates both, the wavelet comes first: the
  // strengths then scale each source's gather modelled with the wavelet of the data's shape.
  const int every = ep.sr.estimate_wavelet, every_strength = ep.sr.estimate_source_strength;
  warnings::repeat_unknown_keys(rs.parfile);
  rs.iter = rs.extIter;
  randomize_encoder(rs.pr, rs.entire_param, rs.enc);
  if (every > 0) estimate_wavelet(rs);
  if (every_strength > 0) estimate_source_strength(rs);
  float f = forward_n_grd(rs, rs.vel, rs.grad);
  if (root && rs.extIter == 0) save_iteration(rs, f, rs.grad);
  rs.iter = rs.extIter + 1;
  if (rs.maxIter <= rs.extIter) {
    if (root) report_no_iteration(rs);
    return;
  }

  const myoptim::objective objective = [&rs, &dS](float& x) { return misfit_driver(rs, dS, x); };
  const bool lbfgs = uses_lbfgs(ep.op);
  // New encoders change the misfit only where there are encoders: bundles of several sources.
  const bool encoded = ep.sr.nbtot < ep.sr.ns;
  if (lbfgs && root)
    say("L-BFGS: memory of " + std::to_string(ep.op.lbfgs_memory) +
        " pairs, empty at the start of the run (iterations " + std::to_string(rs.extIter + 1) + ".." +
        std::to_string(rs.maxIter) + ")");
  progress bar("inversion", "iterations", rs.maxIter - rs.extIter, root, false);
  int failed_searches = 0;  // line searches in a row that ended at step 0
  while (rs.iter <= rs.maxIter) {
    if (root) precondition(rs, *rs.pgrad, *rs.grad);
    if (lbfgs) {
      lbfgs_step(rs);
    } else {
      bool hit_n_reset = false;
      myoptim::cg_precon_reset(rs.cg, rs.dir, rs.dir_prev, rs.grad_prev, rs.grad, *rs.pgrad, ep.op.CGreset,
                               static_cast<int>(ep.op.CGresetBlock), &hit_n_reset, mympi0::rank);
    }

    // A direction without a finite, non-zero size (a zero residual, a broken gradient) would
    // make the first trial step infinite and the models NaN: stop the iterations instead. The
    // quasi-Newton step's first trial is the step 1 itself.
    float s0 = 0.0f;
    std::int32_t usable = 1;
    if (root) {
      const bool newton = lbfgs && !rs.lbfgs.steepest;
      s0 = newton ? 1.0f : step_length(rs);
      usable = std::isfinite(s0) && s0 > 0.0f ? 1 : 0;
      if (newton) {
        const float m = mean_abs(*rs.dir, ep.dm);
        usable = usable && std::isfinite(m) && m > 0.0f ? 1 : 0;
      }
    }
    mympi0::bcast(usable);
    if (!usable) {
      if (root) {
        std::printf("inversion stopped at iteration %d: the search direction is zero or not finite\n", rs.iter);
        std::fflush(stdout);
      }
      break;
    }

    // The parabola needs a direction that descends: one that does not (a Polak-Ribiere
    // direction after new encoders can point uphill for the new misfit) gives way to the
    // preconditioned gradient, whose first trial step follows the first rule when the one
    // replaced did. L-BFGS checks its direction with either search: one that does not descend
    // clears the memory, and the preconditioned gradient starts afresh with the first rule.
    downhill down;
    if (ep.op.LSEARCH == 1 || lbfgs) {
      down = downhill_direction(rs);
      if (down.restarted && root && lbfgs) {
        rs.NCALLED = 0;
        s0 = step_length(rs);
      } else if (down.restarted && root && rs.NCALLED == 1) {
        s0 = first_step(rs);
      }
    }
    const float stp_min = root ? kSmallestChange * mean_abs(rs.slow, ep.dm) / mean_abs(*rs.dir, ep.dm) : 0.0f;
    // The quasi-Newton step is taken at once when it lowers the misfit enough.
    const float sufficient = root && lbfgs && !rs.lbfgs.steepest ? kSufficientDecrease : 0.0f;
    if (!down.descends) {
      rs.XMIN = 0.0f;
    } else if (ep.op.LSEARCH == 1) {
      myoptim::optimz_parabola(rs.XMIN, s0, f, down.slope, objective, 0.01f, mympi0::rank, true, stp_min, sufficient);
    } else {
      myoptim::optimz_1d(rs.XMIN, 0.0f, s0, f, objective, 0.01f, mympi0::rank, true, stp_min);
    }
    mympi0::bcast(rs.XMIN);

    // A search that ends at step 0 leaves the model as it was. One such direction is common
    // with encoded bundles (a poor draw of encoders, a negative Polak-Ribiere beta): the
    // iteration goes on with new encoders, and the next direction restarts the conjugate
    // gradient with the first initial-step rule. Two in a row end the inversion. Every
    // process decides from the broadcast step.
    const bool failed = rs.XMIN == 0.0f;
    failed_searches = failed ? failed_searches + 1 : 0;
    if (failed) {
      // vel returns from the last trial to 1/slow; slow stays as it is rather than taking the
      // rounding of 1/(1/slow).
      dS.fill(0.0f);
      perturb_v(rs, rs.vel, rs.slow, dS, false);
      if (failed_searches == 2) {
        if (root) {
          std::printf("inversion stopped at iteration %d: the misfit could not be decreased (two line searches in "
                      "a row ended at step 0); the results of iteration %d are the last ones written\n",
                      rs.iter, rs.iter - 1);
          std::fflush(stdout);
        }
        break;
      }
    } else {
      // The pair's s is the change of the slowness the update makes, after the bounds.
      if (lbfgs && root) rs.dir_prev->copy_from(rs.slow);
      const Array2& dir = *rs.dir;
      const float step = rs.XMIN;
#pragma omp parallel for schedule(static)
      for (int z = dir.zlo(); z <= dir.zhi(); ++z)
        for (int x = dir.xlo(); x <= dir.xhi(); ++x) dS(x, z) = step * dir(x, z);
      perturb_v(rs, rs.vel, rs.slow, dS, true);
    }

    // New encoders every encode_every iterations (after every update by default), and after a
    // failed search, whose direction may have been spoilt by a poor draw.
    const bool draw = failed || (rs.iter - rs.extIter) % ep.sr.encode_every == 0;
    if (draw) {
      randomize_encoder(rs.pr, rs.entire_param, rs.enc);
      if (ep.sr.encode_every > 1 && root) {
        say("encoders: new draw after iteration " + std::to_string(rs.iter) +
            (failed ? " (the line search failed)" : " (every " + std::to_string(ep.sr.encode_every) + " iterations)"));
      }
    }
    // Not in the model of the last iteration: no line search follows to use it, and a run that
    // continues from that model (the next stage) estimates in it, in its own band.
    auto due = [&](int k) { return k > 0 && (rs.iter - rs.extIter) % k == 0 && rs.iter < rs.maxIter; };
    const bool new_wavelet = due(every), new_strengths = due(every_strength);
    if (new_wavelet) estimate_wavelet(rs);
    if (new_strengths) estimate_source_strength(rs);
    f = rs.iter == rs.maxIter ? forward_n_grd(rs, rs.vel) : forward_n_grd(rs, rs.vel, rs.grad);
    // A failed search, a new wavelet and new strengths make a new misfit function: the previous
    // gradient and direction belong to the old one, and the remembered steps to its scale. New
    // encoders do too; the conjugate gradient goes on across them as it always has, L-BFGS starts
    // afresh. Otherwise the misfit is the one the iteration's search measured, and its pair is
    // formed.
    const bool new_encoders = draw && encoded && lbfgs;
    std::string why;  // what changed the misfit, joined by "and"
    auto changed = [&why](bool yes, const char* what) {
      if (yes) why += (why.empty() ? "" : " and ") + std::string(what);
    };
    if (failed) {
      changed(true, "a failed line search");
    } else {
      changed(new_encoders, "new encoders");
      changed(new_wavelet, "a new wavelet estimate");
      changed(new_strengths, "new source strengths");
    }
    if (!why.empty()) {
      misfit_changed(rs, why.c_str());
    } else if (lbfgs && root && rs.iter < rs.maxIter) {
      lbfgs_pair(rs);
    }

    if (root) {
      // The last iteration evaluates the misfit only, so its gradient file holds the most
      // recent gradient computed: that of the model this iteration started from, which the
      // direction's step has moved to grad_prev (grad names released storage then).
      save_iteration(rs, f, rs.iter == rs.maxIter ? rs.grad_prev : rs.grad);
      // Wall-clock time since the end of set-up: the processor time of all threads would
      // overstate it by the thread count, and so would the estimate of the time left.
      const float dt = static_cast<float>(omp_get_wtime() - rs.t_wall_start);
      const int done = rs.iter - rs.extIter;
      std::printf("Time  spent  &  left   %s%s(min) \n", mystring_mod::fmt_es(dt / 60.0f, 12, 3).c_str(),
                  mystring_mod::fmt_es(static_cast<float>(rs.maxIter - rs.iter) * dt / static_cast<float>(done) / 60.0f,
                                       12, 3)
                      .c_str());
      if (rs.iter == rs.maxIter) std::printf("Runtime / Iter = %g (min)\n", (dt / 60.0f) / static_cast<float>(done));
      std::printf("-----------------------\n");
      std::fflush(stdout);
    }
    bar.step();
    ++rs.iter;
  }
  bar.done();
  if (lbfgs && root) {
    const myoptim::lbfgs_state& st = rs.lbfgs;
    say("L-BFGS: " + std::to_string(st.kept) + " pairs kept, " + std::to_string(st.skipped) +
        " skipped (curvature not positive); memory cleared " + std::to_string(st.clears) + " times");
  }
}

}  // namespace vornal
