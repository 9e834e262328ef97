// The finite-difference solver's state and its stencil operations.
//
// Grid: model columns 1..nx and rows 1..nz, an absorbing layer of npml cells around it (not
// on top with a free surface). Computed grid x1..x6 by z1..z6; full-grid wavefields carry a
// halo of lx cells on every side. The source wavefield is rebuilt backwards on the box
// xb1..xb6 by zb1..zb6 (the model plus one cell), whose ring of width lx is saved at every
// forward step.
#pragma once

#include "config/params.hpp"
#include "core/array.hpp"
#include "fdtd/mypml.hpp"

namespace vornal {
struct bund;
}

namespace vornal::fdtd {

// The boundary ring of the rebuild box, one slot per forward step k = 1..nt-2.
struct ring {
  Array3 top;     // xb1..xb6 by zb1..zb2 by slot
  Array3 bottom;  // xb1..xb6 by zb5..zb6 by slot
  Array3 left;    // xb1..xb2 by zb3..zb4 by slot
  Array3 right;   // xb5..xb6 by zb3..zb4 by slot
};

struct fdtd_2d {
  fdtd_2d() = default;
  fdtd_2d(const fdtd_2d&) = delete;  // p1, p2, pa, pb point into this object
  fdtd_2d& operator=(const fdtd_2d&) = delete;

  int lx = 0;  // stencil half-width (2: fourth order, 4: eighth order); halo and ring width
  int nt = 0;  // time samples
  int x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;
  int z1 = 0, z3 = 0, z4 = 0, z6 = 0;
  int xb1 = 0, xb2 = 0, xb3 = 0, xb4 = 0, xb5 = 0, xb6 = 0;
  int zb1 = 0, zb2 = 0, zb3 = 0, zb4 = 0, zb5 = 0, zb6 = 0;
  float coef[5] = {0, 0, 0, 0, 0};   // c0..c4, already divided by dx^2 (stencil_order.hpp)
  float dcoef[5] = {0, 0, 0, 0, 0};  // first derivative d0..d4, divided by dx (the C-PML's)
  float dx_2 = 0.0f;                 // 1/dx^2
  float hdx_2 = 0.0f;                // 1/(4 dx^2)

  Array2 wvext1, wvext2;  // x1-lx..x6+lx by z1-lx..z6+lx: the two full-grid time levels
  Array2 vdt2;            // x1..x6 by z1..z6: (v*dt)^2
  Array2 wvfld1, wvfld2;  // xb1..xb6 by zb1..zb6: the rebuilt source wavefield
  Array2 laplac;          // x3..x4 by z3..z4, dense: Laplacian of the rebuilt level; also
                          // the driver's receive buffer for the gradient sums
  ring bnd;

  // References to the time levels; exchanging them copies no data.
  Array2* p1 = nullptr;  // current full-grid level
  Array2* p2 = nullptr;  // the other one
  Array2* pa = nullptr;  // box levels
  Array2* pb = nullptr;
};

// Copies lx and the breakpoints, computes the box, coef, dx_2, hdx_2, allocates everything;
// returns the bytes allocated (4 * (2*(n(top)+n(left)+n(wvext1)+n(wvfld1)) + n(vdt2) +
// n(laplac))).
float init_fdtd(fdtd_2d& f, const dm_param& dm);
void kill_fdtd(fdtd_2d& f);
// The bytes init_fdtd would allocate for dm, without allocating anything (the dry run's
// memory figure). In double precision: a wavefield ring can exceed what a float holds exactly.
double fdtd_bytes(const dm_param& dm);

// vdt2 := (v*dt)^2 with the model's edge values extended into the layer. v: 1..nx by 1..nz.
void update_vdt2(fdtd_2d& f, const Array2& v, float dt, int npml, int nx, int nz, std::int8_t FREESURF);

// One leapfrog step: on entry pn holds the previous level and pc the current one; on return
// pn holds the next level on the computed grid (halo untouched). phi updated in the layer.
void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, Array2& phi, const Array2& eta);
// The same with the boundary pml in use: the damping layer (phi, eta) or the C-PML, whose
// memory variables it updates.
void wave_prop_1step(const fdtd_2d& f, Array2& pn, const Array2& pc, mypml& pml);

// Zero line just outside the computed grid (xa = x1-1, xb = x6+1, za = z1-1, zb = z6+1) and
// odd reflection of h = lx-1 cells into the halo; the top line is the free surface when
// FREESURF == 1.
void put_free_surface(Array2& p, int h, int xa, int xb, int za, int zb);
// The same for a full-grid wavefield of f (h = lx-1 and the lines just outside the computed
// grid).
void put_free_surface(const fdtd_2d& f, Array2& p);

// laplac := Laplacian of the box wavefield pw on the model (five-point form within lx-1 cells
// of the box edge, the full stencil inside).
void laplace_nx_nz(fdtd_2d& f, const Array2& pw);

// Copies the ring of the rebuild box from the full-grid wavefield p into slot k (1..nt-2).
void save_fdtd_boundary(fdtd_2d& f, const Array2& p, int k);

// Simulates one bundle from rest for N steps, records its supergather into `gather` (time
// sample, trace) and saves the ring every step. Leaves p1 on Q(N) and p2 on Q(N-1).
void forward_a_bundle(fdtd_2d& f, mypml& pml, Array2& gather, int N, const bund& b, const entire_param& ep);

// Advances the full-grid wavefield by n steps, each a time step (p2 := the next level from p1
// and p2, then exchanged) followed by the edge condition, T steps per pass (time_blocks.hpp);
// p1 and p2 as forward_a_bundle leaves them. For the benchmarks of the bare time step.
void advance(fdtd_2d& f, mypml& pml, int n);

// grad := 0; Green2 := 0 when PRECND == 2 (fatal when Green2 is null then).
void init_gradient(Array2& grad, const entire_param& ep, Array2* Green2);

// Adds the bundle's gradient (and illumination into Green2 when PRECND == 2) by
// back-propagating the residual `res` and rebuilding the source wavefield from the ring.
// Must follow forward_a_bundle for the same bundle and N. lapref is set to &f.laplac.
void gradient_a_bundle(fdtd_2d& f, mypml& pml, Array2& grad, Array2*& lapref, int N, const Array2& res, const bund& b,
                       const entire_param& ep, Array2* Green2);

// Reverse leapfrog on the box: on entry A holds R(k+1) and B holds Q(k); on return A holds
// Q(k-1) and B holds R(k). It runs the box sweep of gradient_a_bundle without the imaging,
// which takes L(Q(k)) from B as it goes (f.laplac is neither read nor written).
void wave_1step_backprop(fdtd_2d& f, Array2& A, Array2& B, const bund& b, const entire_param& ep, int k);

}  // namespace vornal::fdtd
