// The absorbing layer: a quadratic damping profile, growing from the model outwards.
#include "fdtd/mypml.hpp"

#include <algorithm>

#include "core/offvec.hpp"

namespace vornal::fdtd {

void init_pml(mypml& pml, float vmax, float dx, float dt, int nx, int nz, int npml, bool freesurf, float& mem) {
  const int zlo = freesurf ? 0 : -npml;
  OffVec<float> dxp(-npml, nx + npml + 1), dzp(zlo, nz + npml + 1);
  dxp.fill(0.0f);
  dzp.fill(0.0f);
  pml.eta.allocate(-npml, nx + npml + 1, zlo, nz + npml + 1, layout::padded);
  // phi is stored next to the time level in the layer; its skew keeps it off both levels'
  // addresses modulo 4 KiB (see init_fdtd).
  pml.phi.allocate(1 - npml, nx + npml, zlo + 1, nz + npml, layout::padded, 768);

  // Peak damping for a reflection of 1e-9 (20.723267 = ln 1e9) across the layer.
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
  for (int iz = pml.eta.zlo(); iz <= pml.eta.zhi(); ++iz)
    for (int ix = pml.eta.xlo(); ix <= pml.eta.xhi(); ++ix) pml.eta(ix, iz) = dt * std::max(dxp(ix), dzp(iz));

  mem = static_cast<float>(4.0 * (static_cast<double>(pml.eta.size()) + static_cast<double>(pml.phi.size())));
}

void kill_pml(mypml& pml) {
  pml.eta.release();
  pml.phi.release();
}

}  // namespace vornal::fdtd
