// The time step written as plain loops, for comparison with the kernels (mode plain). Their
// file is compiled for this host alone (-march=native, fused multiply-adds left to the
// compiler), as a plain loop would be; so it holds only these loops over plain arrays, and
// this header declares nothing with a body.
#pragma once

namespace vornal::bench {

// A dense array of floats: element (x, z) at base[(z - zlo) * ld + (x - xlo)].
struct plain_array {
  float* base;
  long ld;
  int xlo, zlo;
};

// One step on the grid x1..x6 by z1..z6, the model x3..x4 by z3..z4 (the layer around it):
// pn, pc (with the stencil's halo), vdt2, phi and eta (one cell wider than the grid).
struct plain_step_args {
  int x1, x3, x4, x6, z1, z3, z4, z6;
  float c[5];   // c0..c4, divided by dx^2
  float hdx_2;  // 1/(4 dx^2)
  plain_array pn, pc, vdt2, phi, eta;
};

// The straightforward loop: rows shared out statically, one `if` per cell choosing the layer
// or the interior update.
void plain_step(const plain_step_args& a);
// The same update as loops that a compiler vectorises: per row, the layer cells and the
// interior cells in separate loops (no branch inside a loop).
void plain_split_step(const plain_step_args& a);

}  // namespace vornal::bench
