// The stencil sweeps, run by the kernels of the vector target chosen at start-up (simd.hpp):
// the forward propagation (any number of levels, one level included), the adjoint propagation
// with its imaging, and the box sweep alone. The per-target code is sweeps.cpp, compiled once
// for every target. Internal to the propagator.
#pragma once

#include <cstdint>

#include "core/array.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/time_blocks.hpp"

namespace vornal {
struct bund;
}

namespace vornal::fdtd {

// A level with the damping layer: pn := the next level from pn (previous) and pc.
struct step_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  Array2& phi;
  const Array2& eta;
};

// A level with the C-PML, whose memory variables it updates.
struct cpml_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  mypml& pml;
};

// The boundary of a propagation: the damping layer (phi, eta) or the C-PML (pml).
struct boundary {
  Array2* phi = nullptr;
  const Array2* eta = nullptr;
  mypml* pml = nullptr;  // null: the damping layer
};
inline boundary boundary_of(mypml& pml) {
  return pml.cpml ? boundary{nullptr, nullptr, &pml} : boundary{&pml.phi, &pml.eta, nullptr};
}

// The box sweep over the model rows (box_part-inl.hpp): the Laplacian of qb, imaged into grad
// (and Green2) when lam is given, then the reverse leapfrog into qa with the ring of `slot`,
// or, for the last level (slot 0), the Laplacian stored into f.laplac.
struct box_sweep {
  fdtd_2d& f;
  const Array2& qb;
  Array2* qa;         // null for the last level
  const Array2* lam;  // the adjoint level imaged (null: no imaging)
  Array2* grad;
  Array2* green2;
  int slot;  // ring slot restored after the reverse step; 0 for the last level
};

// What a forward propagation does on a tile of a level once its cells are computed.
enum class then { nothing, edge, bundle };

// A forward propagation: the steps it0+1 .. it0+levels, each a level of the walk followed by
// `then`: nothing, the edge condition, or the step's own work of forward_a_bundle (sources,
// receivers, edge condition, ring; step 1 from rest is that work alone, on a zero level).
struct forward_blocks {
  fdtd_2d& f;
  boundary bnd;
  Array2* level[2];  // level[it % 2]: the full-grid array of step it (read alone at it0)
  int it0, levels;
  const time_blocks::plan& plan;
  then after;
  const bund* b = nullptr;  // for then::bundle
  const entire_param* ep = nullptr;
  Array2* gather = nullptr;
};

// The adjoint propagation of gradient_a_bundle, from lambda(N) and the box levels R(N),
// Q(N-1): the adjoint alone down to lambda(nt) with MUTE 2, then the passes k = nt-1 .. 2
// (adjoint step, box rebuilt with the ring, imaging), then the imaging of the last level.
struct gradient_blocks {
  fdtd_2d& f;
  boundary bnd;
  Array2* lam[2];  // lam[0] holds lambda(N), lam[1] the level after it (zero)
  Array2* box[2];  // box[0] holds R(N) (pa), box[1] Q(N-1) (pb)
  Array2& grad;
  Array2* green2;  // summed when g2
  bool g2;
  const Array2& res;
  const bund& b;
  const entire_param& ep;
  int N;
  int alone;  // steps of the adjoint alone (N - nt with MUTE 2, else 0)
  const time_blocks::plan& plan;
};

// The box sweep alone: the reverse leapfrog without imaging (wave_1step_backprop), the
// imaging of the last level (its Laplacian left in f.laplac), or the Laplacian alone
// (laplace_nx_nz).
enum class box_op { rebuild, image_last, laplacian };

// The shape of a target's kernels: floats per vector, rows per group, x neighbours formed by
// shuffles of two loaded vectors.
struct kernel_shape {
  int lanes = 1;
  int rows = 1;
  bool shifts = false;
};

namespace sweeps {

// The dispatch entries, each one parallel region walking the tiles of its plan (a single
// level is a plan of T = 1). A fatal condition raised on a tile stops every thread's walk and
// is raised again once the region has ended.
void forward(const forward_blocks& w);
void gradient(const gradient_blocks& w);
void box(const box_sweep& s, box_op op, bool g2, const time_blocks::plan& plan);

// The Highway target whose kernels the sweeps run (HWY_AVX3, ...), and their shape.
std::int64_t target();
kernel_shape shape();

}  // namespace sweeps
}  // namespace vornal::fdtd
