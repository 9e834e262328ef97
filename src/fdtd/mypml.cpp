// The absorbing boundary: the damping layer (a quadratic damping profile growing from the
// model outwards), or the convolutional PML.
#include "fdtd/mypml.hpp"

#include <algorithm>
#include <cmath>

#include "fdtd/stencil_order.hpp"

namespace vornal::fdtd {

void init_pml(mypml& pml, float vmax, float dx, float dt, int nx, int nz, int npml, bool freesurf, float& mem) {
  const int zlo = freesurf ? 0 : -npml;
  OffVec<float> dxp(-npml, nx + npml + 1), dzp(zlo, nz + npml + 1);
  dxp.fill(0.0f);
  dzp.fill(0.0f);
  pml.cpml = false;
  pml.eta.allocate(-npml, nx + npml + 1, zlo, nz + npml + 1, layout::padded);
  // phi is stored next to the time level in the layer; its skew keeps it off both levels'
  // addresses modulo 4 KiB (see init_fdtd).
  pml.phi.allocate(1 - npml, nx + npml, zlo + 1, nz + npml, layout::padded, 768);

  // Peak damping d0 = 3 vmax ln(1/R) / (2 L) for a layer of L = npml dx: 20.723267 =
  // ln 1e9 = 3 ln 1000, so the design reflection is R = 1e-3 at normal incidence. Kept as
  // it is: stored results and comparisons rely on this layer.
  const float d0 = 20.723267f * vmax / (2.0f * dx * static_cast<float>(npml));
  for (int m = 1; m <= npml + 1; ++m) {
    const float q = static_cast<float>(m) / static_cast<float>(npml + 1);
    const float d = (d0 * q) * q;
    dxp(1 - m) = d;
    dxp(nx + m) = d;
    dzp(nz + m) = d;
    if (!freesurf) dzp(1 - m) = d;
  }

  // Corners take the larger of the two profiles.
#pragma omp parallel for schedule(static)
  for (int iz = pml.eta.zlo(); iz <= pml.eta.zhi(); ++iz)
    for (int ix = pml.eta.xlo(); ix <= pml.eta.xhi(); ++ix) pml.eta(ix, iz) = dt * std::max(dxp(ix), dzp(iz));

  mem = static_cast<float>(4.0 * (static_cast<double>(pml.eta.size()) + static_cast<double>(pml.phi.size())));
}

// The convolutional PML for the second-order scalar wave equation, in the auxiliary-field
// form of Pasalic and McGarry (2010, "Convolutional perfectly matched layer for isotropic and
// anisotropic acoustic wave equations", SEG Expanded Abstracts). In the layer every
// derivative along an axis is stretched, d/dx -> (1/s) d/dx with s = kappa + d/(alpha + i w).
// With kappa = 1 and xi(t) = -d exp(-(d + alpha) t) for t >= 0 (the kernel of 1/s - 1):
//
//   d2p/dx~2 = d2p/dx2 + d(psi)/dx + zeta,   psi = xi * dp/dx,
//                                            zeta = xi * (d2p/dx2 + d(psi)/dx),
//
// and the same along z. The time step is the interior's leapfrog with these terms added:
//
//   p(n+1) = 2 p(n) - p(n-1) + (v dt)^2 [sum over the stretched axes of d2p/dx2 + dpsi/dx + zeta
//                                        + d2p/dz2 for an axis that is not stretched](n),
//
// and the convolutions are recursive (Roden and Gedney 2000; Komatitsch and Martin 2007):
//
//   psi(n) = b psi(n-1) + a dp/dx(n),  zeta(n) = b zeta(n-1) + a (d2p/dx2 + dpsi/dx)(n),
//   b = exp(-(d + alpha) dt),  a = d (b - 1) / (d + alpha).
//
// d2/dx2 is the interior stencil along one axis, d/dx the centred first derivative of the
// same order (stencil_order.hpp). dpsi/dx at step n needs psi(n) at the neighbours, so a
// step first updates psi and then p and zeta: in the top (bottom) strip a tile first brings
// psi K rows past its last row, in the side strips of a model row the row's psi just before
// the row (that derivative runs along the row). The memory variables exist only in the strips, and the
// model cells keep the interior update: the backward rebuild of the source wavefield, which runs the interior scheme
// inside the model, is the same whichever boundary is in use.
//
// Profiles, with q = m / npml for the m-th layer cell counted from the model (m = 1..npml):
//   d = d0 q^3, d0 = 4 vmax ln(1/R) / (2 npml dx), the damping that a continuous layer of
//       this profile needs for the normal-incidence reflection R = cpml_reflection below;
//   alpha = pi f0 (1 - q): the frequency shift, largest at the inner edge, where it keeps the
//       layer from reflecting the grazing and the low-frequency waves that a real stretch
//       alone lets through, and zero at the outer edge, where d takes over;
//   kappa = 1: the grid samples every wavelength of the band by several cells, and a kappa
//       above 1 mostly serves evanescent waves, which this acoustic scheme barely meets.
// The adjoint propagation runs the same operator; see gradient_a_bundle.
namespace {

// Design reflection at normal incidence, and the power of the damping profile. A cubic
// profile ramps up more gently than a quadratic one at the inner edge, where the discrete
// layer reflects most; with R = 1e-5 it sends back about -76 dB of the direct wave's energy
// with 10 cells, -108 dB with 25 and -120 dB with 40 (the quadratic profile at its best R,
// 1e-3..1e-4: -55, -77 and -89 dB).
constexpr double cpml_reflection = 1.0e-5;
constexpr int cpml_power = 3;

}  // namespace

void init_cpml(mypml& pml, float vmax, float dx, float dt, float f0, int nx, int nz, int npml, int lx, bool freesurf,
               float& mem) {
  const int K = order_of(lx).reach;
  const int x1 = 1 - npml, x2 = 0, x5 = nx + 1, x6 = nx + npml;
  const int z1 = freesurf ? 1 : 1 - npml, z3 = 1, z4 = nz, z6 = nz + npml;
  pml.cpml = true;
  pml.eta.release();
  pml.phi.release();

  const double d0 = (cpml_power + 1) * vmax * std::log(1.0 / cpml_reflection) / (2.0 * npml * dx);
  const double alpha0 = M_PI * f0;
  // a and b of the m-th layer cell (m = 0: the model, a = 0, b = 1).
  auto coef = [&](int m, float& a, float& b) {
    if (m <= 0) {
      a = 0.0f, b = 1.0f;
      return;
    }
    const double q = static_cast<double>(m) / npml;
    const double d = d0 * std::pow(q, cpml_power);
    const double d_alpha = std::fma(alpha0, 1.0 - q, d);  // d + alpha, alpha = alpha0 (1 - q)
    const double bb = std::exp(-d_alpha * dt);
    b = static_cast<float>(bb);
    a = static_cast<float>(d * (bb - 1.0) / d_alpha);
  };
  pml.ax.allocate(x1, x6);
  pml.bx.allocate(x1, x6);
  pml.az.allocate(z1, z6);
  pml.bz.allocate(z1, z6);
  for (int x = x1; x <= x6; ++x) coef(x < 1 ? 1 - x : x > nx ? x - nx : 0, pml.ax(x), pml.bx(x));
  for (int z = z1; z <= z6; ++z) coef(z < 1 ? 1 - z : z > nz ? z - nz : 0, pml.az(z), pml.bz(z));

  // Memory variables of the strips, with their K-cell margins; psi and zeta of a strip are
  // given different skews (see init_fdtd).
  auto strip = [](Array2& psi, Array2& zeta, int xlo, int xhi, int zlo, int zhi) {
    psi.allocate(xlo, xhi, zlo, zhi, layout::padded, 128);
    zeta.allocate(xlo, xhi, zlo, zhi, layout::padded, 640);
  };
  strip(pml.psi_l, pml.zeta_l, x1 - K, x2 + K, z1, z6);
  strip(pml.psi_r, pml.zeta_r, x5 - K, x6 + K, z1, z6);
  if (z1 < z3)
    strip(pml.psi_t, pml.zeta_t, x1, x6, z1 - K, z3 - 1 + K);
  else
    strip(pml.psi_t, pml.zeta_t, x1, x6, z1, z1 - 1);  // no top strip
  strip(pml.psi_b, pml.zeta_b, x1, x6, z4 + 1 - K, z6 + K);
  clear_pml(pml);

  double n = 2.0 * (pml.ax.size() + pml.az.size());
  for (const Array2* a :
       {&pml.psi_l, &pml.zeta_l, &pml.psi_r, &pml.zeta_r, &pml.psi_t, &pml.zeta_t, &pml.psi_b, &pml.zeta_b})
    n += static_cast<double>(a->size());
  mem = static_cast<float>(4.0 * n);
}

void clear_pml(mypml& pml) {
  pml.phi.fill(0.0f);
  for (Array2* a : {&pml.psi_l, &pml.zeta_l, &pml.psi_r, &pml.zeta_r, &pml.psi_t, &pml.zeta_t, &pml.psi_b, &pml.zeta_b})
    a->fill(0.0f);
}

void kill_pml(mypml& pml) {
  pml.eta.release();
  pml.phi.release();
  for (OffVec<float>* v : {&pml.ax, &pml.bx, &pml.az, &pml.bz}) v->release();
  for (Array2* a : {&pml.psi_l, &pml.zeta_l, &pml.psi_r, &pml.zeta_r, &pml.psi_t, &pml.zeta_t, &pml.psi_b, &pml.zeta_b})
    a->release();
  pml.cpml = false;
}

}  // namespace vornal::fdtd
