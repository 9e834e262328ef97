// The vector target of the stencil kernels: chosen once when the program starts, the widest
// the CPU has unless VORNAL_SIMD names a narrower one, and named by one word everywhere (the
// start-up report, the run log, the benchmark lines): avx512, avx2 or scalar on x86; neon or
// scalar on ARM. Every target computes every cell with the same operations, so results do not
// depend on the choice; only the speed does.
#pragma once

#include <string>
#include <vector>

namespace vornal::fdtd::simd {

// The words of every target of this architecture, widest first.
std::vector<std::string> words();
// Those this build holds and this CPU can run, widest first.
std::vector<std::string> available();

// Makes the kernels run on the target named by `word` (empty: the widest of available()).
// Returns the empty string, or the one line that says why it cannot: a word that names no
// target of this build, or a target this CPU lacks; the line names what the CPU has.
std::string choose(const std::string& word);

// The word of the target the kernels run on, and the floats in one of its vectors.
std::string in_use();
int lanes();

// Vector loads per cell of a model cell's update with half-width lx on the target in use: the
// forward step, or the gradient's (the adjoint step and the box sweep). The step's floor: at
// two vector loads a cycle a core updates at most 2 / loads_per_cell cells a cycle.
double loads_per_cell(int lx, bool gradient);

}  // namespace vornal::fdtd::simd
