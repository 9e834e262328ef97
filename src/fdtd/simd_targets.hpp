// The vector targets the kernels are compiled for: included before Highway's headers by every
// file that includes them (sweeps.cpp, simd.cpp), so that all agree on the set.
//
// A kernel computes each cell with explicit fused multiply-adds, and the bits are the same on
// every target only where Highway's MulAdd is a true fused multiply-add: AVX2 and AVX-512 on
// x86, NEON on 64-bit ARM. Left out are the SSE targets (whose MulAdd is a multiplication and
// an addition), AVX3_DL (Ice Lake's additions to AVX-512, none of which the kernels use: its
// kernels would be those of AVX-512 under another name), the SVE targets (whose vectors are
// sizeless types, which the kernels' arrays of vectors cannot hold) and NEON on 32-bit ARM (no
// fused multiply-add, approximate division). The portable fallback is Highway's one-lane
// target HWY_SCALAR, on which the kernels fuse with std::fma (kernels-inl.hpp); its four-lane
// emulation (HWY_EMU128) is declared broken so that it never replaces it.
#pragma once

#define HWY_BROKEN_EMU128 1
#if defined(__arm__)
#define HWY_DISABLED_TARGETS (HWY_NEON | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#else
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
// Every target of the set is compiled, the narrower ones too, even when the build's own flags
// (VORNAL_NATIVE) would make a wider one the baseline: VORNAL_SIMD can then force any of them.
#define HWY_COMPILE_ALL_ATTAINABLE 1
