// The absorbing boundary layer: damping profile eta (damping x dt) and the auxiliary field phi.
#pragma once

#include "core/array.hpp"

namespace vornal::fdtd {

struct mypml {
  // eta: x1-1..x6+1 by z1-1..z6+1 (the computed grid plus a one-cell margin); damping * dt,
  //      zero on the model.
  Array2 eta;
  // phi: x1..x6 by z1..z6; the layer's auxiliary field, meaningful in the layer only.
  Array2 phi;
};

// Builds eta and allocates phi. freesurf: true exactly when FREESURF == 1 (no top layer).
// mem receives the bytes allocated, 4 * (n(eta) + n(phi)).
void init_pml(mypml& pml, float vmax, float dx, float dt, int nx, int nz, int npml, bool freesurf, float& mem);
void kill_pml(mypml& pml);

}  // namespace vornal::fdtd
