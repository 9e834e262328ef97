// Preconditioned non-linear conjugate gradient (Polak-Ribiere) with periodic restarts.
//
// Rank 0 forms the new direction and the other processes receive it. The five model-sized
// arrays are handed over by reference and the references are exchanged instead of copying
// data: after a call the caller must use the references as they are then.
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "optim/myoptim.hpp"

namespace vornal::myoptim {

namespace {

// <a, b>: every product and the running sum in double precision, x fastest then z, as a
// plain sequential sum; converted to single precision at the end.
float dot(const Array2& a, const Array2& b) {
  double s = 0.0;
  for (int z = a.zlo(); z <= a.zhi(); ++z) {
    const float* pa = a.row(z);
    const float* pb = b.row(z);
    for (int i = 0; i < a.nx(); ++i) s += static_cast<double>(pa[i]) * static_cast<double>(pb[i]);
  }
  return static_cast<float>(s);
}

// out := beta * dir + pgrad, element by element with one fused multiply-add. out may be the
// storage of dir itself (every element is read before it is written).
void conjugate(Array2& out, float beta, const Array2& dir, const Array2& pgrad) {
  for (int z = pgrad.zlo(); z <= pgrad.zhi(); ++z) {
    float* po = out.row(z);
    const float* pd = dir.row(z);
    const float* pg = pgrad.row(z);
    for (int i = 0; i < pgrad.nx(); ++i) po[i] = std::fma(beta, pd[i], pg[i]);
  }
}

}  // namespace

void cg_precon_reset(cg_state& st, Array2*& dir, Array2*& dir_prev, Array2*& grad_prev, Array2*& grad,
                     const Array2& pgrad, int CGreset, std::optional<int> Nreset, bool* hit_n_reset,
                     std::optional<int> rank) {
  if (Nreset.has_value() != (hit_n_reset != nullptr))
    vornal::stop("Nreset & hit_n_reset must apper together, in CG_precon_reset().");

  const bool root = !rank.has_value() || *rank == 0;

  if (CGreset == 1) {
    // Every call restarts: the direction is the preconditioned gradient.
    if (root) {
      dir_prev->copy_from(pgrad);
      std::swap(dir, dir_prev);
      std::swap(grad_prev, grad);
    }
    if (rank.has_value()) mympi0::bcast(*dir);
    if (Nreset.has_value()) st.N_RESET = (st.N_RESET + 1) % *Nreset;
    st.restarted = true;
    return;
  }

  if (root) {
    const float s = dot(pgrad, *grad);
    st.restarted = st.IT == 0;
    if (st.IT == 0) {
      dir_prev->copy_from(pgrad);
    } else {
      const float s_prev = dot(pgrad, *grad_prev);
      const float beta = (s - s_prev) / st.DOT0;  // no lower bound: a negative beta is used as it is
      conjugate(*dir_prev, beta, *dir, pgrad);
    }
    // The new direction now lies in the storage of dir_prev: exchange the references so that
    // dir names it, dir_prev the direction of the previous call, grad_prev the gradient just
    // used and grad the older gradient storage, free for the next gradient.
    std::swap(dir, dir_prev);
    std::swap(grad_prev, grad);

    st.DOT0 = s;
    st.IT = (st.IT + 1) % CGreset;
    if (st.IT == 0 && Nreset.has_value()) st.N_RESET = (st.N_RESET + 1) % *Nreset;
  }

  if (rank.has_value()) mympi0::bcast(*dir);
}

void cg_steepest(cg_state& st, Array2& dir, const Array2& pgrad, int CGreset, std::optional<int> rank) {
  const bool root = !rank.has_value() || *rank == 0;
  if (root) {
    dir.copy_from(pgrad);
    // DOT0 already holds <pgrad, grad> of this call, as after a restart.
    st.IT = 1 % CGreset;
    st.restarted = true;
  }
  if (rank.has_value()) mympi0::bcast(dir);
}

}  // namespace vornal::myoptim
