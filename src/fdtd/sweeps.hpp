// The stencil sweeps, each one parallel region, run by the kernels of the vector target chosen
// at start-up (simd.hpp): the time step with the damping layer or the C-PML, the Laplacian of
// the box, and the box sweep of the gradient (alone, or fused with the adjoint step). The
// per-target code is sweeps.cpp, compiled once for every target. Internal to the propagator.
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

// One time step with the damping layer: pn := the next level from pn (previous) and pc.
struct step_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  Array2& phi;
  const Array2& eta;
};

// One time step with the C-PML, whose memory variables it updates.
struct cpml_args {
  const fdtd_2d& f;
  Array2& pn;
  const Array2& pc;
  mypml& pml;
};

// The box sweep over the model rows (box_part-inl.hpp): the Laplacian of qb, imaged into grad
// (and Green2) when lam is given, then the reverse leapfrog into qa with the ring of `slot`,
// or, for the last level (slot 0), the Laplacian stored into f.laplac.
struct box_sweep {
  fdtd_2d& f;
  const Array2& qb;
  Array2& qa;
  const Array2* lam;  // the adjoint level imaged (null: no imaging)
  Array2* grad;
  Array2* green2;
  int slot;  // ring slot restored after the reverse step; 0 for the last level
};

// A forward propagation on the time-blocked path: the steps it0+1 .. it0+levels, each a time
// step followed by the step's own work (forward_a_bundle: sources, receivers, edge condition,
// ring); without a bundle, the time step and the edge condition alone.
struct forward_blocks {
  fdtd_2d& f;
  mypml& pml;
  Array2* level[2];  // level[it % 2]: the full-grid array of step it
  int it0, levels;
  const time_blocks::plan& plan;
  const bund* b;  // null: no sources, receivers or ring
  const entire_param* ep;
  Array2* gather;
};

// The adjoint propagation of gradient_a_bundle on the time-blocked path, from lambda(N) and
// the box levels R(N), Q(N-1): the adjoint alone down to lambda(nt) with MUTE 2, then the
// passes k = nt-1 .. 2 (adjoint step, box rebuilt with the ring, imaging), then the imaging of
// the last level.
struct gradient_blocks {
  fdtd_2d& f;
  mypml& pml;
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

namespace sweeps {

void step(const step_args& s);
void cpml_step(const cpml_args& s);
// f.laplac := the Laplacian of the box wavefield pw on the model (laplace_nx_nz).
void laplace(fdtd_2d& f, const Array2& pw);
// The adjoint step pn := next level from pc, with the boundary of pml, and the imaging box
// sweep s over the same rows in the same region (Green2 summed when g2).
void adjoint_step_and_rebuild(Array2& pn, const Array2& pc, mypml& pml, const box_sweep& s, bool g2);
// The box sweep alone: the reverse leapfrog without imaging (wave_1step_backprop), or the
// imaging of the last level, whose Laplacian stays in f.laplac (Green2 summed when g2).
void box_rebuild(const box_sweep& s);
void box_image_last(const box_sweep& s, bool g2);
// The time-blocked propagations, each one parallel region.
void forward(const forward_blocks& w);
void gradient(const gradient_blocks& w);

// The Highway target whose kernels the sweeps run (HWY_AVX3, ...), and its floats per vector.
std::int64_t target();
int lanes();

}  // namespace sweeps
}  // namespace vornal::fdtd
