// Gaussian smoothing of the preconditioned gradient before the search direction is formed.
//
// A separable Gaussian applied directly: taps exp(-(k dx)^2 / (2 sigma^2)) for |k dx| <= 3 sigma
// along each axis, the sums normalised over the cells that take part (those of the model that the
// gradient mute leaves), so that a constant stays constant up to the model's edges and beside the
// cleared rows, and the cleared cells stay zero and receive nothing. Each cell's sums run in one
// fixed order, so the result does not depend on the number of threads.
#pragma once

#include <vector>

#include "core/array.hpp"

namespace vornal::myoptim {

struct gradient_smoothing {
  int rx = 0, rz = 0;     // half-widths of the kernel, cells: floor(3 sigma / dx), at most extent - 1
  std::vector<float> wx;  // taps -rx..rx at index k + rx (unnormalised, 1 at the centre)
  std::vector<float> wz;  // taps -rz..rz at index k + rz
  Array2 keep;            // model-shaped: 1 where the cell takes part, 0 where the mute clears it
  Array2 weight;          // model-shaped: the kernel's sum over the cells that take part (0 at cleared cells)
  Array2 pass;            // model-shaped scratch: the field after the pass along x
  bool on() const { return keep.allocated(); }
};

// Kernel half-width for a standard deviation sigma on a grid of spacing dx along an axis of n
// cells: floor(3 sigma / dx), 0 for sigma <= 0, at most n - 1 (farther taps fall outside).
int smoothing_radius(float sigma, float dx, int n);

// Sets up the smoothing for standard deviations sigma_x, sigma_z (length unit of dx; 0: none
// along that axis) over cells where `keep` is 1 (model-shaped, 0 at the cells the gradient mute
// clears). Allocates everything the smoothing needs, once; returns the bytes allocated.
double init_smoothing(gradient_smoothing& s, float sigma_x, float sigma_z, float dx, const Array2& keep);
void kill_smoothing(gradient_smoothing& s);

// g := the normalised Gaussian average of g over the cells that take part; 0 at the others.
void smooth_gradient(gradient_smoothing& s, Array2& g);

}  // namespace vornal::myoptim
