// Misfit and gradient over all bundles of all processes, gradient preconditioning and model
// perturbation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/problem.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "objective/objective.hpp"
#include "source/encoding.hpp"

namespace vornal {

// Sums the misfit and gradient of each process's bundles onto rank 0, and turns slowness steps
// into velocity models. forward_n_grd builds the gradient and, with PRECND == 2, leaves the
// weights in rs.precond that precond_grad can then apply. bundle_misfit receives rs.fd and not
// vel, so the model must reach the propagator through problem::set_velocity first, as perturb_v
// does; vel here only scales the gradient.
void mute_gradient(Array2& grad, const sr_param& sr, int nx) {
  if (sr.z_fix_v <= 0) return;
  const OffVec<float>& wb = sr.waterBtm;
  if (!wb.allocated() || wb.empty()) {
    for (int z = 1; z <= std::min(sr.z_fix_v, grad.zhi()); ++z)
      for (int x = grad.xlo(); x <= grad.xhi(); ++x) grad(x, z) = 0.0f;
    return;
  }
  if (wb.size() != nx)
    fatal("nrerror: an assertion failed with this tag: waterBtm length must == nx", "program terminated by assert1");
  // Rows above z_fix_v are left alone here. With z_fix_v = 3, a depth of 7.8 clears rows 3..7, and
  // a depth of 2.5 clears nothing in that column.
  for (int i = 1; i <= nx; ++i) {
    const int b = static_cast<int>(std::floor(wb(i)));
    for (int z = sr.z_fix_v; z <= std::min(b, grad.zhi()); ++z) grad(i, z) = 0.0f;
  }
}

float forward_n_grd(run_state& rs, Array2& vel, Array2* grad) {
  entire_param& ep = rs.entire_param;
  const op_param& op = ep.op;
  Array2* green2 = &rs.precond;

  if (grad) fdtd::init_gradient(*grad, ep, green2);
  // The misfit of every bundle of this process, in bundle order; summed over all bundles of all
  // processes in double precision, in bundle order, on rank 0.
  std::vector<double>& values = rs.obj.values;
  // A process without bundles has bi2 < bi1; the clamp gives it an empty list, and it still joins
  // the collective sums below.
  values.assign(static_cast<std::size_t>(std::max(rs.pr.bi2 - rs.pr.bi1 + 1, 0)), 0.0);
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
    const bund& b = rs.pr.bund(ib);
    if (!op.SINU) load_n_encode_csg(ib, rs.pr, ep);
    values[static_cast<std::size_t>(ib - rs.pr.bi1)] =
        problem::bundle_misfit(rs.fd, rs.pml, rs.obj, rs.pr.csg, b, ep, grad, green2);
  }
  const float m = static_cast<float>(objective::sum_over_bundles(values, rs.pr.bi1, rs.pr.bi2, ep.sr.nbtot));

  if (grad) {
    // Borrowing this array is possible only once the bundle loop has finished propagating. It
    // serves two reductions in turn, so the preconditioner must be taken out of it before the
    // gradient's sum overwrites it.
    Array2& sum = rs.fd.laplac;  // receive buffer: no model-sized allocation per call
    if (op.PRECND == 2) {
      mympi0::reduce_sum(rs.precond, sum);
      if (mympi0::rank == 0) {
        // Cells the wavefield never reached have no illumination; they get no update
        // (a zero weight) instead of an infinite one.
        for (int z = sum.zlo(); z <= sum.zhi(); ++z)
          for (int x = sum.xlo(); x <= sum.xhi(); ++x) {
            const float s = sum(x, z);
            rs.precond(x, z) = s > 0.0f ? 1.0f / s : 0.0f;
          }
      }
    }
    mympi0::reduce_sum(*grad, sum);
    if (mympi0::rank == 0) {
      problem::scale_gradient(*grad, sum, vel);
      mute_gradient(*grad, ep.sr, ep.dm.nx);
    }
  }
  return m;
}

float forward_n_grd(run_state& rs, Array2& vel) { return forward_n_grd(rs, vel, nullptr); }

double init_gradient_smoothing(run_state& rs) {
  const entire_param& ep = rs.entire_param;
  const dm_param& dm = ep.dm;
  if (mympi0::rank != 0 || ep.op.FWI == 0 || !(dm.smooth_x > 0.0f || dm.smooth_z > 0.0f)) return 0.0;
  // A field of ones put through the same muting becomes the mask: 1 where the gradient survives, 0
  // where it is cleared.
  Array2 keep(dm.x3, dm.x4, dm.z3, dm.z4);
  keep.fill(1.0f);
  mute_gradient(keep, ep.sr, dm.nx);
  return myoptim::init_smoothing(rs.smoothing, dm.smooth_x, dm.smooth_z, dm.dx, keep);
}

void precond_grad(run_state& rs, Array2& pgrad, const Array2& grad, const Array2& precond, const Array2& vel) {
  const std::int8_t mode = rs.entire_param.op.PRECND;
  const int z3 = pgrad.zlo(), z4 = pgrad.zhi(), x3 = pgrad.xlo(), x4 = pgrad.xhi();
#pragma omp parallel for schedule(static)
  for (int z = z3; z <= z4; ++z) {
    // Depth counts from the array's first row, whatever its index: that row weighs 1, the tenth
    // 100.
    const int k = z - z3 + 1;
    const float depth2 = static_cast<float>(k * k);
    for (int x = x3; x <= x4; ++x) {
      float g;
      if (mode == 2) {
        g = grad(x, z) * precond(x, z);
      } else if (mode == 1) {
        g = grad(x, z) * depth2;
      } else {
        g = grad(x, z);
      }
      pgrad(x, z) = g / (vel(x, z) * vel(x, z));
    }
  }
}

void perturb_v(run_state& rs, Array2& vel, Array2& slow, const Array2& dS, bool commit) {
  const dm_param& dm = rs.entire_param.dm;
  // The limits swap in slowness: vmin = 1000 and vmax = 5000 allow 0.0002..0.001, so a slowness of
  // 0.002 ends as velocity 1000.
  const float s_lo = 1.0f / dm.vmax, s_hi = 1.0f / dm.vmin;
  // perturb_IT advances on trial calls too. It must agree on all processes, because it decides
  // whether they enter the broadcast.
  const bool resync = commit && rs.perturb_IT % 40 == 0;
  // The other ranks skip the update when rank 0's model is about to overwrite theirs.
  if (!(resync && mympi0::rank != 0)) {
    const int z3 = vel.zlo(), z4 = vel.zhi(), x3 = vel.xlo(), x4 = vel.xhi();
#pragma omp parallel for schedule(static)
    for (int z = z3; z <= z4; ++z)
      for (int x = x3; x <= x4; ++x) {
        float s = slow(x, z) + dS(x, z);
        s = s > s_hi ? s_hi : std::max(s_lo, s);
        vel(x, z) = 1.0f / s;
      }
  }
  // Every 40th accepted model, rank 0's copy replaces the others' so that rounding
  // differences between processes cannot accumulate.
  if (resync) mympi0::bcast(vel);
  // Follows the broadcast so that every propagator gets the agreed model, for trials as well as
  // commits.
  problem::set_velocity(rs.fd, vel, rs.entire_param);
  if (commit) {
    const int z3 = vel.zlo(), z4 = vel.zhi(), x3 = vel.xlo(), x4 = vel.xhi();
#pragma omp parallel for schedule(static)
    // Derived from vel, not slow + dS, so clamping and the broadcast carry over. Trials leave slow
    // untouched, and each starts from the last committed model.
    for (int z = z3; z <= z4; ++z)
      for (int x = x3; x <= x4; ++x) slow(x, z) = 1.0f / vel(x, z);
  }
  ++rs.perturb_IT;
}

}  // namespace vornal
