// The solver's state: breakpoints, rebuild box, coefficients, arrays; and vdt2 from a model.
#include "fdtd/fdtd_2d.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/fatal.hpp"
#include "fdtd/stencil_order.hpp"

namespace vornal::fdtd {

namespace {

double count(const Array2& a) { return static_cast<double>(a.size()); }
double count(const Array3& a) { return static_cast<double>(a.size()); }

void first_touch(Array3& a) {
  const int k0 = a.klo(), k1 = a.khi();
  const std::size_t bytes = a.slot_size() * sizeof(float);
#pragma omp parallel for schedule(static)
  for (int k = k0; k <= k1; ++k) std::memset(a.row(a.zlo(), k), 0, bytes);
}

}  // namespace

float init_fdtd(fdtd_2d& f, const dm_param& dm) {
  // The halo is lx cells wide and must hold the reach of the order lx selects.
  if (!halfwidth_fits(dm.lx)) fatal("init_fdtd(): FDhalfw must be 2 or at least 4, not " + std::to_string(dm.lx));

  f.lx = dm.lx;
  f.nt = dm.nt;
  f.x1 = dm.x1, f.x2 = dm.x2, f.x3 = dm.x3, f.x4 = dm.x4, f.x5 = dm.x5, f.x6 = dm.x6;
  f.z1 = dm.z1, f.z3 = dm.z3, f.z4 = dm.z4, f.z6 = dm.z6;

  const int lx = f.lx;
  f.xb1 = f.x3 - 1, f.xb2 = f.x3 + lx - 2, f.xb3 = f.x3 + lx - 1;
  f.xb4 = f.x4 - lx + 1, f.xb5 = f.x4 - lx + 2, f.xb6 = f.x4 + 1;
  f.zb1 = f.z3 - 1, f.zb2 = f.z3 + lx - 2, f.zb3 = f.z3 + lx - 1;
  f.zb4 = f.z4 - lx + 1, f.zb5 = f.z4 - lx + 2, f.zb6 = f.z4 + 1;

  const float dx2 = dm.dx * dm.dx;
  const stencil_order& order = order_of(lx);
  for (int k = 0; k <= max_reach; ++k) f.coef[k] = order.c[k] / dx2;
  for (int k = 0; k <= max_reach; ++k) f.dcoef[k] = order.d[k] / dm.dx;
  f.dx_2 = 1.0f / dx2;
  f.hdx_2 = 1.0f / (4.0f * dx2);

  // Ring slots 1..nt-2 (none when nt < 3).
  const int nslot = f.nt - 2;
  f.bnd.top.allocate(f.xb1, f.xb6, f.zb1, f.zb2, 1, nslot);
  f.bnd.bottom.allocate(f.xb1, f.xb6, f.zb5, f.zb6, 1, nslot);
  f.bnd.left.allocate(f.xb1, f.xb2, f.zb3, f.zb4, 1, nslot);
  f.bnd.right.allocate(f.xb5, f.xb6, f.zb3, f.zb4, 1, nslot);

  // A step stores into one level while it loads the other (and vdt2) at the neighbouring
  // cells: the skews keep the same cell of the two levels 2 KiB apart modulo 4 KiB, and of
  // vdt2 1 KiB from both, so the loads never wait on the stores.
  f.wvext1.allocate(f.x1 - lx, f.x6 + lx, f.z1 - lx, f.z6 + lx, layout::padded);
  f.wvext2.allocate(f.x1 - lx, f.x6 + lx, f.z1 - lx, f.z6 + lx, layout::padded, 512);
  f.vdt2.allocate(f.x1, f.x6, f.z1, f.z6, layout::padded, 256);
  f.wvfld1.allocate(f.xb1, f.xb6, f.zb1, f.zb6, layout::padded);
  f.wvfld2.allocate(f.xb1, f.xb6, f.zb1, f.zb6, layout::padded, 512);
  f.laplac.allocate(f.x3, f.x4, f.z3, f.z4, layout::dense);  // an MPI receive buffer too

  // Every page is touched once here, by the threads that will sweep its rows, so that the
  // first bundle does not pay the page faults and the pages lie near those threads.
  for (Array2* a : {&f.wvext1, &f.wvext2, &f.vdt2, &f.wvfld1, &f.wvfld2, &f.laplac}) a->fill(0.0f);
  for (Array3* a : {&f.bnd.top, &f.bnd.bottom, &f.bnd.left, &f.bnd.right}) first_touch(*a);

  f.p2 = &f.wvext1;
  f.p1 = &f.wvext2;
  f.pb = &f.wvfld1;
  f.pa = &f.wvfld2;

  const double n = 2.0 * (count(f.bnd.top) + count(f.bnd.left) + count(f.wvext1) + count(f.wvfld1)) + count(f.vdt2) +
                   count(f.laplac);
  return static_cast<float>(4.0 * n);
}

double fdtd_bytes(const dm_param& dm) {
  // The extents of init_fdtd's arrays; an inverted range holds nothing.
  auto ext = [](long long lo, long long hi) { return static_cast<double>(hi >= lo ? hi - lo + 1 : 0); };
  const long long lx = dm.lx;
  const double nslot = ext(1, static_cast<long long>(dm.nt) - 2);
  const double box_x = ext(dm.x3 - 1, dm.x4 + 1), box_z = ext(dm.z3 - 1, dm.z4 + 1);
  const double top = box_x * ext(dm.z3 - 1, dm.z3 + lx - 2) * nslot;
  const double left = ext(dm.x3 - 1, dm.x3 + lx - 2) * ext(dm.z3 + lx - 1, dm.z4 - lx + 1) * nslot;
  const double wvext = ext(dm.x1 - lx, dm.x6 + lx) * ext(dm.z1 - lx, dm.z6 + lx);
  const double vdt2 = ext(dm.x1, dm.x6) * ext(dm.z1, dm.z6);
  const double laplac = ext(dm.x3, dm.x4) * ext(dm.z3, dm.z4);
  return 4.0 * (2.0 * (top + left + wvext + box_x * box_z) + vdt2 + laplac);
}

void kill_fdtd(fdtd_2d& f) {
  f.bnd.top.release();
  f.bnd.bottom.release();
  f.bnd.left.release();
  f.bnd.right.release();
  f.wvext1.release();
  f.wvext2.release();
  f.vdt2.release();
  f.wvfld1.release();
  f.wvfld2.release();
  f.laplac.release();
  f.p1 = f.p2 = f.pa = f.pb = nullptr;
}

void update_vdt2(fdtd_2d& f, const Array2& v, float dt, int npml, int nx, int nz, std::int8_t FREESURF) {
  Array2& w = f.vdt2;
  const std::size_t rowbytes = sizeof(float) * static_cast<std::size_t>(w.nx());
  const int z0 = w.zlo(), z1 = w.zhi(), n = w.nx();
  // Each cell is set on its own, so the rows may go to the threads in any division: the model
  // rows with their extensions into the side layers, then the rows of the top and bottom
  // layers from the model's edge rows, then (v dt)^2 everywhere.
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (int z = 1; z <= nz; ++z) {
      for (int x = 1; x <= nx; ++x) w(x, z) = v(x, z);
      const float left = v(1, z), right = v(nx, z);
      for (int m = 1; m <= npml; ++m) {
        w(1 - m, z) = left;
        w(nx + m, z) = right;
      }
    }
#pragma omp for schedule(static)
    for (int m = 1; m <= npml; ++m) {
      if (FREESURF != 1) std::memcpy(w.row(1 - m), w.row(1), rowbytes);
      std::memcpy(w.row(nz + m), w.row(nz), rowbytes);
    }
#pragma omp for schedule(static)
    for (int z = z0; z <= z1; ++z) {
      float* r = w.row(z);
      for (int i = 0; i < n; ++i) {
        const float vdt = r[i] * dt;
        r[i] = vdt * vdt;
      }
    }
  }
}

}  // namespace vornal::fdtd
