// What the program and the library share between their inputs and the propagation engine:
// the absorbing boundary of a grid, the checks and the coefficient of a velocity model, and
// the work of one bundle (its propagation, its misfit with its gradient, the back-propagation
// of an adjoint source) and the scaling of the summed gradient.
//
// The program (src/driver) calls these with the records it read from the parameter file; the
// library (include/vornal/vornal.hpp) fills the same records from arrays. Nothing here knows
// of MPI, parameter files or files, so the two run one path.
#pragma once

#include <string>

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "core/array.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "objective/objective.hpp"

namespace vornal::problem {

// The absorbing boundary of ep on the grid of ep.dm: the damping layer (CPML = 0) or the
// convolutional PML for the peak frequency f0 (CPML = 1), with no layer on top under the free
// surface (FREESURF = 1). Returns its bytes.
float init_boundary(fdtd::mypml& pml, const entire_param& ep);

// Stops with one line when the velocity model vel (x3..x4 by z3..z4) holds a velocity the
// propagator cannot use: not a positive finite number, or so fast that the explicit time step
// of ep.dm is unstable for its stencil. `what` names the model in the line ("model file m.bin",
// "the velocity model v"); a cell is named by its column and row counted from `origin`.
// Returns the largest velocity (at least ep.dm.vmax).
float check_velocity(const Array2& vel, const entire_param& ep, const std::string& what, int origin = 1);

// The propagator's coefficient vdt2 = (v dt)^2 from the velocity model vel.
void set_velocity(fdtd::fdtd_2d& fd, const Array2& vel, const entire_param& ep);

// The time steps of a propagation: nt, or 2 nt with MUTE = 2.
int steps_of(const entire_param& ep);

// The bundle's supergather into g.c (time sample, trace), fired from rest, with the boundary
// ring saved for its back-propagation.
void propagate(fdtd::fdtd_2d& fd, fdtd::mypml& pml, csg& g, const bund& b, const entire_param& ep);

// The bundle's misfit of the kind in force, its simulated supergather g.c against the recorded
// g.o (time encoding; the spectra of its sources in frequency selection), with its adjoint
// source left in g.e; with grad, the bundle's gradient added to grad (and its illumination to
// green2 when PRECND = 2). Propagates first.
double bundle_misfit(fdtd::fdtd_2d& fd, fdtd::mypml& pml, objective::workspace& ws, csg& g, const bund& b,
                     const entire_param& ep, Array2* grad, Array2* green2);

// The back-propagation of the adjoint source res (time sample, trace) of bundle b, right after
// propagate for it: the bundle's gradient added to grad (and its illumination to green2 when
// PRECND = 2).
void backpropagate(fdtd::fdtd_2d& fd, fdtd::mypml& pml, Array2& grad, const Array2& res, const bund& b,
                   const entire_param& ep, Array2* green2);

// grad := 2 * sum * vel on the model, the gradient -(1/2) dJ/ds of the slowness s from the
// sum of the bundles' images (sum and grad may be the same array).
void scale_gradient(Array2& grad, const Array2& sum, const Array2& vel);

}  // namespace vornal::problem
