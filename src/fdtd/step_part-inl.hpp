// The damping layer as the boundary of a tile (block_part-inl.hpp): the layer cells of a
// group of M rows, their pointers into pn, pc, vdt2, phi and eta. A tile writes pn and phi
// only in its own cells and reads pc, eta and vdt2, which nobody writes during the level.
// Compiled once per vector target with the kernels (sweeps.cpp). Internal to the propagator.

// Per-target include guard (toggled by foreach_target.h for every target).
#if defined(VORNAL_FDTD_STEP_PART_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORNAL_FDTD_STEP_PART_INL_HPP_
#undef VORNAL_FDTD_STEP_PART_INL_HPP_
#else
#define VORNAL_FDTD_STEP_PART_INL_HPP_
#endif

#include "fdtd/kernels-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace vornal::fdtd::HWY_NAMESPACE {

inline std::ptrdiff_t ld_of(const Array2& a) { return static_cast<std::ptrdiff_t>(a.ld()); }
// Column x of row j of a.
template <class A>
inline auto at(A& a, int x, int j) {
  return a.row(j) + (x - a.xlo());
}

template <int K>
struct damping_layer {
  const step_args& s;
  const kern::coefs& c;
  // The w layer cells from column x in rows j..j+M-1.
  template <int M>
  void strips(int x, int j, int w) const {
    if (w <= 0) return;
    const kern::strides ld{ld_of(s.pn), ld_of(s.pc), ld_of(s.f.vdt2), ld_of(s.phi), ld_of(s.eta)};
    kern::layer_rows<K, M>(at(s.pn, x, j), at(s.pc, x, j), at(s.f.vdt2, x, j), at(s.phi, x, j), at(s.eta, x, j), ld, w,
                           c, s.f.hdx_2);
  }
};

}  // namespace vornal::fdtd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
