#!/usr/bin/env bash
# Forward modelling gives the same gathers, bit for bit, whatever the number of processes and
# threads: each bundle is simulated by one process from rest, and the stencil sweeps split
# rows among threads without changing any arithmetic.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"

run() { # name np threads
  rm -f obs12/*.bin
  OMP_NUM_THREADS="$3" "${MPI[@]}" -np "$2" -x OMP_NUM_THREADS "$BUILD/vornal" par=fwd.par >"log/$1.out" 2>&1 ||
    fail "$1: vornal exited with $?: $(tail -n 3 "log/$1.out")"
  mkdir -p "$1"
  cp obs12/*.bin "$1/"
}
run p1t1 1 1
run p3t1 3 1
run p2t4 2 4
[ "$(ls p1t1 | wc -l)" -eq 7 ] || fail "expected 6 gathers and the wavelet, got $(ls p1t1)"
for f in p1t1/*.bin; do
  cmp -s "$f" "p3t1/$(basename "$f")" || fail "$(basename "$f") differs between 1 and 3 processes"
  cmp -s "$f" "p2t4/$(basename "$f")" || fail "$(basename "$f") differs between 1 thread and 4 threads"
done
# 400 samples x 56 traces of float32 per gather
[ "$(stat -c %s p1t1/csg3.bin)" -eq $((400 * 56 * 4)) ] || fail "unexpected gather size"
grep -q "Time spent forward modeling: " log/p3t1.out || fail "no timing report"

# With receiver windows, the M and S files replace the plain ones.
small_par win.par "FWI=0" "TOW=1" "slead=-20" "saptr=41" "nw=10" "FWD_sbsmp=3"
rm -f obs12/*.bin
"${MPI[@]}" -np 2 "$BUILD/vornal" par=win.par >log/win.out 2>&1 || fail "windowed forward run: $(tail -n 3 log/win.out)"
[ -s obs12/csgM1.bin ] && [ -s obs12/csgS1.bin ] || fail "no M and S files"
[ ! -e obs12/csg1.bin ] || fail "plain gather written with TOW=1"
# ceil(400/3) = 134 samples per trace; source 1 at column 6 has its window start at column
# -14, so at receiver 1, and it holds 41 receivers; the S file holds 2*nw values per trace.
[ "$(stat -c %s obs12/csgM1.bin)" -eq $((134 * 41 * 4)) ] || fail "M file size $(stat -c %s obs12/csgM1.bin)"
[ "$(stat -c %s obs12/csgS1.bin)" -eq $((20 * 41 * 4)) ] || fail "S file size $(stat -c %s obs12/csgS1.bin)"
[ "$(stat -c %s obs12/csg_SrcWvlt.bin)" -eq $((134 * 4)) ] || fail "wavelet size"
echo "forward invariance: passed"
