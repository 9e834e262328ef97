// The spatial orders of the stencil, in one table: everything that depends on the order (the
// coefficients, the stencil's reach and so the least halo, the stability limit of the time
// step) is derived from a row of `orders`, so another order is one more row here.
#pragma once

#include <cmath>
#include <type_traits>

namespace vornal::fdtd {

constexpr int max_reach = 4;  // the widest stencil of the table, cells; sizes the coefficient arrays

struct stencil_order {
  int lx;                  // the FDhalfw value that selects it (any other value: the last row)
  int reach;               // K: the stencil reaches K cells along each axis
  float c[max_reach + 1];  // second derivative times dx^2: c0 for both directions together
                           // (twice the 1-D centre weight), c1..cK per axis
  float d[max_reach + 1];  // first derivative (centred) times dx: d1..dK, d0 = 0
};

constexpr stencil_order orders[] = {
    {2, 2, {-5.0f, 4.0f / 3.0f, -1.0f / 12.0f, 0.0f, 0.0f}, {0.0f, 2.0f / 3.0f, -1.0f / 12.0f, 0.0f, 0.0f}},
    {4,
     4,
     {-5.6944447f, 1.6f, -0.2f, 0.025396826f, -0.0017857143f},
     {0.0f, 4.0f / 5.0f, -1.0f / 5.0f, 4.0f / 105.0f, -1.0f / 280.0f}},
};

// The order in use for the half-width lx: the row of that lx, otherwise the last row.
constexpr const stencil_order& order_of(int lx) {
  for (const stencil_order& o : orders)
    if (o.lx == lx) return o;
  return orders[sizeof(orders) / sizeof(orders[0]) - 1];
}

// The halo (and ring) of lx cells must hold the stencil's reach.
constexpr bool halfwidth_fits(int lx) { return lx >= order_of(lx).reach; }

// Largest v dt/dx of a stable leapfrog step in two dimensions: (v dt/dx)^2 times the largest
// magnitude of the Laplacian's symbol (times dx^2), reached at the Nyquist wavenumber along
// both axes, |c0 + 2 * 2 * sum_k (-1)^k ck|, must not exceed 4.
inline double courant_limit(int lx) {
  const stencil_order& o = order_of(lx);
  double s = o.c[0];
  for (int k = 1; k <= o.reach; ++k) s += 4.0 * (k % 2 ? -1.0 : 1.0) * o.c[k];
  return 2.0 / std::sqrt(std::fabs(s));
}

// Calls f(std::integral_constant<int, K>{}) with K the reach of the order in use for lx: the
// one place where a run-time order picks a compiled stencil (one instance per row of orders).
template <int I = 0, class F>
decltype(auto) with_reach(int lx, F&& f) {
  constexpr int n = static_cast<int>(sizeof(orders) / sizeof(orders[0]));
  constexpr int K = orders[I].reach;
  static_assert(K >= 1 && K <= max_reach);
  if constexpr (I + 1 < n) {
    if (order_of(lx).reach != K) return with_reach<I + 1>(lx, static_cast<F&&>(f));
  }
  return f(std::integral_constant<int, K>{});
}

}  // namespace vornal::fdtd
