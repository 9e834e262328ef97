// Gaussian smoothing of the preconditioned gradient: a separable, directly applied Gaussian,
// normalised over the cells that take part.
//
// With K the kernel and m the mask of the cells that take part (1, or 0 where the gradient mute
// clears the cell, and 0 beyond the model's edges), the smoothed field is
//     (K * (m g)) / (K * m)   at the cells with m = 1,   0 at the others.
// Both convolutions are separable and computed as a pass along x, then one along z; the
// denominator K * m does not change during a run and is computed once. A constant field stays
// constant (to the rounding of the sums), cleared cells neither give nor receive anything, and a
// point away from the edges and the cleared cells becomes the sampled Gaussian, truncated at
// three standard deviations and normalised to unit sum.
#include "optim/smoothing.hpp"

#include <algorithm>
#include <cmath>

namespace vornal::myoptim {

namespace {

// Taps exp(-(k dx)^2 / (2 sigma^2)) for k = -r..r, formed in double precision.
std::vector<float> taps(int r, float sigma, float dx) {
  std::vector<float> w(static_cast<std::size_t>(2 * r + 1), 1.0f);
  for (int k = 1; k <= r; ++k) {
    const double u = static_cast<double>(k) * dx / sigma;
    w[static_cast<std::size_t>(r + k)] = w[static_cast<std::size_t>(r - k)] =
        static_cast<float>(std::exp(-0.5 * u * u));
  }
  return w;
}

// out(x, z) := sum over k = -r..r with x + k inside the model of w(k) in(x + k, z), the terms
// added in the order of k for every cell; rows are divided among the threads whole.
void pass_x(Array2& out, const Array2& in, const std::vector<float>& w, int r) {
  const int n = in.nx();
#pragma omp parallel for schedule(static)
  for (int z = in.zlo(); z <= in.zhi(); ++z) {
    float* o = out.row(z);
    const float* a = in.row(z);
    std::fill(o, o + n, 0.0f);
    for (int k = -r; k <= r; ++k) {
      const float wk = w[static_cast<std::size_t>(k + r)];
      const int lo = std::max(0, -k), hi = std::min(n, n - k);
      for (int i = lo; i < hi; ++i) o[i] += wk * a[i + k];
    }
  }
}

// out(x, z) := sum over k = -r..r with z + k inside the model of w(k) in(x, z + k), in the order
// of k for every cell.
void pass_z(Array2& out, const Array2& in, const std::vector<float>& w, int r) {
  const int n = in.nx();
#pragma omp parallel for schedule(static)
  for (int z = in.zlo(); z <= in.zhi(); ++z) {
    float* o = out.row(z);
    std::fill(o, o + n, 0.0f);
    for (int k = std::max(-r, in.zlo() - z); k <= std::min(r, in.zhi() - z); ++k) {
      const float wk = w[static_cast<std::size_t>(k + r)];
      const float* a = in.row(z + k);
      for (int i = 0; i < n; ++i) o[i] += wk * a[i];
    }
  }
}

}  // namespace

int smoothing_radius(float sigma, float dx, int n) {
  if (!(sigma > 0.0f) || !(dx > 0.0f) || n <= 1) return 0;
  const double r = std::floor(3.0 * static_cast<double>(sigma) / static_cast<double>(dx));
  return static_cast<int>(std::min(r, static_cast<double>(n - 1)));
}

double init_smoothing(gradient_smoothing& s, float sigma_x, float sigma_z, float dx, const Array2& keep) {
  kill_smoothing(s);
  const int x3 = keep.xlo(), x4 = keep.xhi(), z3 = keep.zlo(), z4 = keep.zhi();
  s.rx = smoothing_radius(sigma_x, dx, keep.nx());
  s.rz = smoothing_radius(sigma_z, dx, keep.nz());
  s.wx = taps(s.rx, sigma_x, dx);
  s.wz = taps(s.rz, sigma_z, dx);
  s.keep.allocate(x3, x4, z3, z4);
  s.weight.allocate(x3, x4, z3, z4);
  s.pass.allocate(x3, x4, z3, z4);
  for (int z = z3; z <= z4; ++z)
    for (int x = x3; x <= x4; ++x) s.keep(x, z) = keep(x, z) != 0.0f ? 1.0f : 0.0f;
  pass_x(s.pass, s.keep, s.wx, s.rx);
  pass_z(s.weight, s.pass, s.wz, s.rz);
  for (int z = z3; z <= z4; ++z)
    for (int x = x3; x <= x4; ++x)
      if (s.keep(x, z) == 0.0f) s.weight(x, z) = 0.0f;
  return 4.0 * static_cast<double>(3 * s.keep.size() + s.wx.size() + s.wz.size());
}

void kill_smoothing(gradient_smoothing& s) {
  s.keep.release();
  s.weight.release();
  s.pass.release();
  s.wx.clear();
  s.wz.clear();
  s.rx = s.rz = 0;
}

void smooth_gradient(gradient_smoothing& s, Array2& g) {
  const int n = g.nx();
#pragma omp parallel for schedule(static)
  for (int z = g.zlo(); z <= g.zhi(); ++z) {
    float* pg = g.row(z);
    const float* m = s.keep.row(z);
    for (int i = 0; i < n; ++i) pg[i] = m[i] != 0.0f ? pg[i] : 0.0f;
  }
  pass_x(s.pass, g, s.wx, s.rx);
  pass_z(g, s.pass, s.wz, s.rz);
  // Every cell that takes part holds at least its own centre tap in its weight (1).
#pragma omp parallel for schedule(static)
  for (int z = g.zlo(); z <= g.zhi(); ++z) {
    float* pg = g.row(z);
    const float* m = s.keep.row(z);
    const float* w = s.weight.row(z);
    for (int i = 0; i < n; ++i) pg[i] = m[i] != 0.0f ? pg[i] / w[i] : 0.0f;
  }
}

}  // namespace vornal::myoptim
