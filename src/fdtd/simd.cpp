// The choice of the kernels' vector target, kept by Highway's dispatch (hwy::ChosenTarget),
// the one place that holds it; every sweep of sweeps.cpp dispatches on it.
#include "fdtd/simd.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "fdtd/simd_targets.hpp"
#include "fdtd/stencil_order.hpp"
#include "fdtd/sweeps.hpp"
#include "hwy/highway.h"
#include "hwy/targets.h"

namespace vornal::fdtd::simd {

namespace {

struct named_target {
  const char* word;
  std::int64_t bits;  // the Highway target
};

// Every target the kernels may be compiled for on this architecture, widest first.
constexpr named_target targets[] = {
#if HWY_ARCH_X86
    {"avx512", HWY_AVX3},
    {"avx2", HWY_AVX2},
#elif HWY_ARCH_ARM_A64
    {"neon", HWY_NEON},
#endif
    {"scalar", HWY_SCALAR},
};

// Lets the kernels run on target `bits`: the dispatch takes the best of the targets allowed,
// and the portable fallback is always allowed.
void dispatch_to(std::int64_t bits) { hwy::GetChosenTarget().Update(bits == HWY_SCALAR ? 0 : bits); }

// The targets this CPU supports. Highway's query also points the dispatch at the widest of
// them, so the target in use is put back.
std::int64_t cpu_targets() {
  const std::int64_t in_use = sweeps::target();
  const std::int64_t supported = hwy::SupportedTargets();
  dispatch_to(in_use);
  return supported;
}

// Compiled into this build and runnable on this CPU (the portable fallback always is).
bool runnable(const named_target& t, std::int64_t cpu) {
  return t.bits == HWY_SCALAR || ((HWY_TARGETS & t.bits) != 0 && (cpu & t.bits) != 0);
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
  return s;
}

}  // namespace

std::vector<std::string> words() {
  std::vector<std::string> w;
  for (const named_target& t : targets) w.emplace_back(t.word);
  return w;
}

std::vector<std::string> available() {
  const std::int64_t cpu = cpu_targets();
  std::vector<std::string> words;
  for (const named_target& t : targets)
    if (runnable(t, cpu)) words.emplace_back(t.word);
  return words;
}

std::string choose(const std::string& word) {
  const std::int64_t cpu = cpu_targets();
  const named_target* pick = nullptr;
  for (const named_target& t : targets) {
    if (word.empty() ? runnable(t, cpu) : word == t.word) {
      pick = &t;
      break;
    }
  }
  if (pick == nullptr)
    return "VORNAL_SIMD=" + word + " names no vector target of this build; this CPU has " + joined(available());
  if (!runnable(*pick, cpu))
    return "VORNAL_SIMD=" + word + ": this CPU has no " + word + "; it has " + joined(available());
  dispatch_to(pick->bits);
  return {};
}

std::string in_use() {
  const std::int64_t bits = sweeps::target();
  for (const named_target& t : targets)
    if (t.bits == bits) return t.word;
  return hwy::TargetName(bits);
}

int lanes() { return sweeps::shape().lanes; }

double loads_per_cell(int lx, bool gradient) {
  const kernel_shape k = sweeps::shape();
  const double K = order_of(lx).reach;
  // A row of a group: its column of 2K+M rows shared by M rows, its x neighbours, and vdt2 and
  // the level it overwrites (the box sweep: also the adjoint level, the gradient and vdt2).
  const double level = (2 * K + k.rows) / k.rows + (k.shifts ? 2 : 2 * K);
  const double per_vector = gradient ? (level + 2) + (level + 4) : level + 2;
  return per_vector / k.lanes;
}

}  // namespace vornal::fdtd::simd
