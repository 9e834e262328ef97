// The absorbing boundary: either the damping layer (CPML = 0: damping profile eta, damping x
// dt, and the auxiliary field phi on the whole grid) or the convolutional perfectly matched
// layer (CPML = 1: 1-D coefficient profiles and memory variables in the layer strips only).
#pragma once

#include "core/array.hpp"
#include "core/offvec.hpp"

namespace vornal::fdtd {

struct mypml {
  // The damping layer (allocated by init_pml only).
  // eta: x1-1..x6+1 by z1-1..z6+1 (the computed grid plus a one-cell margin); damping * dt,
  //      zero on the model.
  Array2 eta;
  // phi: x1..x6 by z1..z6; the layer's auxiliary field, meaningful in the layer only.
  Array2 phi;

  // The convolutional PML (allocated by init_cpml only; see mypml.cpp for the scheme).
  bool cpml = false;
  // Recursive-convolution coefficients a, b of every column x1..x6 (a = 0 on the model
  // columns) and of every row z1..z6 (a = 0 on the model rows).
  OffVec<float> ax, bx, az, bz;
  // Memory variables psi (of the first derivative) and zeta (of the second) of the x-strips,
  // columns x1-K..x2+K (left) and x5-K..x6+K (right) by rows z1..z6, and of the z-strips,
  // columns x1..x6 by rows z1-K..z3-1+K (top, none with a free surface) and z4+1-K..z6+K
  // (bottom); K = the stencil's reach. Only the layer cells are ever written: the K-cell
  // margins stay zero, so that the derivatives of psi near a strip's edges read zeros.
  Array2 psi_l, zeta_l, psi_r, zeta_r, psi_t, zeta_t, psi_b, zeta_b;
};

// Builds eta and allocates phi. freesurf: true exactly when FREESURF == 1 (no top layer).
// mem receives the bytes allocated, 4 * (n(eta) + n(phi)).
void init_pml(mypml& pml, float vmax, float dx, float dt, int nx, int nz, int npml, bool freesurf, float& mem);
// Builds the convolutional PML in the same npml cells (f0: peak frequency of the wavelet, Hz,
// which sets the frequency shift; lx: the stencil half-width, which sets the strips'
// margins). mem receives the bytes allocated, profiles and memory variables.
void init_cpml(mypml& pml, float vmax, float dx, float dt, float f0, int nx, int nz, int npml, int lx, bool freesurf,
               float& mem);
// Clears the state a propagation carries from step to step (phi, or the memory variables).
void clear_pml(mypml& pml);
void kill_pml(mypml& pml);

}  // namespace vornal::fdtd
