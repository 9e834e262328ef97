#!/usr/bin/env bash
# The kernels compile for 64-bit ARM (NEON and the scalar fallback) without a warning, with
# fused multiply-adds and true divisions, so the bits there are those of every other target.
# A compile-only check with the cross compiler (g++-aarch64-linux-gnu); skipped without it.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
command -v aarch64-linux-gnu-g++ >/dev/null || { echo "no aarch64-linux-gnu-g++: skipped"; exit 77; }
[ -d /usr/include/hwy ] || { echo "no Highway headers: skipped"; exit 77; }
# Highway's headers are the same on every architecture; the cross compiler sees only them.
mkdir inc && ln -s /usr/include/hwy inc/hwy
for f in sweeps simd; do
  aarch64-linux-gnu-g++ -std=c++20 -O3 -Wall -Wextra -Werror -ffp-contract=off -fopenmp -I"$SRC/src" -isystem inc \
    -DHWY_SHARED_DEFINE -c "$SRC/src/fdtd/$f.cpp" -o "$f.o" 2>"$f.err" || fail "$f.cpp for aarch64: $(head -n 5 "$f.err")"
done
aarch64-linux-gnu-nm -C sweeps.o >sweeps.sym
grep -q 'N_NEON::forward(' sweeps.sym || fail "no NEON kernels in sweeps.o"
aarch64-linux-gnu-objdump -d sweeps.o >sweeps.dis
grep -q $'\tfmla\t' sweeps.dis || fail "no fused multiply-add in the NEON kernels"
! grep -qE $'\t(frecpe|frecps)\t' sweeps.dis || fail "approximate reciprocals in the kernels"
echo "aarch64 kernels: compiled, fused, exact divisions"
