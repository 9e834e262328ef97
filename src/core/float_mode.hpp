// The floating-point mode of the program's arithmetic: denormal results and inputs flush to
// zero. The absorbing layer drives amplitudes towards zero and the fronts spread into fields at
// rest, so without it the stencil sweeps would meet denormals at a hundred times the cost; and
// since the results depend on the mode, every thread that computes runs in it (the program's,
// the library's calls and the tests alike), on x86 (MXCSR: FTZ and DAZ) and on ARM (FPCR.FZ).
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vornal::float_mode {

using state = std::uint64_t;

// The calling thread's control register (on x86 with its six exception flags, which are
// status, not mode: mode_of leaves them out).
inline state get() {
#if defined(__x86_64__) || defined(__i386__)
  return _mm_getcsr();
#elif defined(__aarch64__)
  state s;
  asm volatile("mrs %0, fpcr" : "=r"(s));
  return s;
#else
  return 0;
#endif
}

inline void set([[maybe_unused]] state s) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(static_cast<unsigned int>(s));
#elif defined(__aarch64__)
  asm volatile("msr fpcr, %0" : : "r"(s));
#endif
}

#if defined(__x86_64__) || defined(__i386__)
inline constexpr state kFlushBits = 0x8040;  // flush-to-zero, denormals-are-zero
inline constexpr state kStatusBits = 0x3F;   // the exception flags
#elif defined(__aarch64__)
inline constexpr state kFlushBits = state{1} << 24;  // FZ
inline constexpr state kStatusBits = 0;
#else
inline constexpr state kFlushBits = 0;
inline constexpr state kStatusBits = 0;
#endif

inline state flushing(state s) { return s | kFlushBits; }
inline state not_flushing(state s) { return s & ~kFlushBits; }
inline state mode_of(state s) { return s & ~kStatusBits; }

// Sets s on the calling thread and on every thread of the OpenMP team.
inline void set_everywhere(state s) {
#pragma omp parallel
  set(s);
  set(s);
}

// Denormals flush to zero on the calling thread and on every thread of the OpenMP team.
inline void flush_denormals() { set_everywhere(flushing(get())); }

}  // namespace vornal::float_mode
