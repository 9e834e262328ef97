// The plain loops of plain_loops.hpp. The eighth-order Laplacian is written out and the layer
// update as the formulas read, leaving the order of evaluation and the fused multiply-adds to
// the compiler.
#include "plain_loops.hpp"

#include <cstddef>

namespace vornal::bench {
namespace {

float* row(const plain_array& a, int j) { return a.base + static_cast<long>(j - a.zlo) * a.ld - a.xlo; }

// The eighth-order Laplacian and the layer update of one cell, written as a plain loop
// writes them; cell i of rows whose pointers are at column 0.
struct plain_cell {
  float c0, c1, c2, c3, c4, hdx_2;
  std::ptrdiff_t ld, le;  // rows of the wavefields and of eta
  explicit plain_cell(const plain_step_args& a)
      : c0(a.c[0]), c1(a.c[1]), c2(a.c[2]), c3(a.c[3]), c4(a.c[4]), hdx_2(a.hdx_2), ld(a.pc.ld), le(a.eta.ld) {}
  float lap(const float* p) const {
    return c0 * p[0] + c1 * (p[1] + p[-1] + p[ld] + p[-ld]) + c2 * (p[2] + p[-2] + p[2 * ld] + p[-2 * ld]) +
           c3 * (p[3] + p[-3] + p[3 * ld] + p[-3 * ld]) + c4 * (p[4] + p[-4] + p[4 * ld] + p[-4 * ld]);
  }
  void layer(float* pn, const float* pc, const float* v2, float* phi, const float* eta, int i) const {
    const float* p = pc + i;
    const float e = eta[i];
    pn[i] = (v2[i] * (lap(p) + phi[i]) - p[0] * (e * (e - 2.0f) - 2.0f) - pn[i]) / (1.0f + 2.0f * e);
    const float g = (p[1] - p[-1]) * (eta[i + 1] - eta[i - 1]) + (eta[i + le] - eta[i - le]) * (p[ld] - p[-ld]);
    phi[i] = (phi[i] - hdx_2 * g) / (1.0f + e);
  }
  void interior(float* pn, const float* pc, const float* v2, int i) const {
    pn[i] = v2[i] * lap(pc + i) + 2.0f * pc[i] - pn[i];
  }
};

}  // namespace

void plain_step(const plain_step_args& a) {
  const plain_cell cell(a);
#pragma omp parallel for schedule(static)
  for (int j = a.z1; j <= a.z6; ++j) {
    float* pn = row(a.pn, j);
    const float* pc = row(a.pc, j);
    const float* v2 = row(a.vdt2, j);
    float* phi = row(a.phi, j);
    const float* eta = row(a.eta, j);
    const bool layer_row = j < a.z3 || j > a.z4;
    for (int i = a.x1; i <= a.x6; ++i) {
      if (layer_row || i < a.x3 || i > a.x4)
        cell.layer(pn, pc, v2, phi, eta, i);
      else
        cell.interior(pn, pc, v2, i);
    }
  }
}

void plain_split_step(const plain_step_args& a) {
  const plain_cell cell(a);
#pragma omp parallel for schedule(static)
  for (int j = a.z1; j <= a.z6; ++j) {
    float* __restrict pn = row(a.pn, j);
    const float* __restrict pc = row(a.pc, j);
    const float* __restrict v2 = row(a.vdt2, j);
    float* __restrict phi = row(a.phi, j);
    const float* __restrict eta = row(a.eta, j);
    auto layer = [&](int lo, int hi) {
#pragma omp simd
      for (int i = lo; i <= hi; ++i) cell.layer(pn, pc, v2, phi, eta, i);
    };
    if (j < a.z3 || j > a.z4) {
      layer(a.x1, a.x6);
      continue;
    }
    layer(a.x1, a.x3 - 1);
#pragma omp simd
    for (int i = a.x3; i <= a.x4; ++i) cell.interior(pn, pc, v2, i);
    layer(a.x4 + 1, a.x6);
  }
}

}  // namespace vornal::bench
