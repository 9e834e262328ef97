#!/usr/bin/env bash
# The line search that starts with a parabola from the gradient's slope (LSEARCH=1) in a small
# encoded inversion on 2 processes: the same models and histories, bit for bit, with 1 and 3
# threads per process (rank 0 alone decides, from sums taken in a fixed order); the model
# error falls; every search reports its trial steps and the rule that decided, and on this
# smooth problem the parabola decides with at most two trials; --check counts 1 to 2 trials.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"

inv() { # name threads
  small_par "$1.par" "LSEARCH=1" "FWI=1" "nbundles=2" "maxIter=3" "PRECND=2" "z_fix_v=3" "seed=5" \
    "vel_out_file=inv/$1" "dat_Err_file=inv/$1derr" "vel_Err_file=inv/$1verr"
  OMP_NUM_THREADS="$2" timeout 120 "${MPI[@]}" --bind-to none -np 2 -x OMP_NUM_THREADS "$BUILD/vornal" "par=$1.par" \
    >"log/$1.out" 2>&1 || fail "$1: $(tail -n 5 "log/$1.out")"
}
inv t1 1
inv t3 3
for f in B2_1.dat B2_2.dat B2_3.dat derrB2.dat verrB2.dat; do
  cmp -s "inv/t1$f" "inv/t3$f" || fail "$f differs between 1 and 3 threads"
done

reports=$(grep -F 'N1,N2, Stp_ini,Stp_fin, ratio' log/t1.out)
[ "$(grep -c '  steps: .*  rule: ' <<<"$reports")" -eq 3 ] || fail "one report with steps and rule per iteration: $reports"
[ "$(grep -c 'rule: parabola (' <<<"$reports")" -eq 3 ] || fail "the parabola should decide every search here: $reports"
# N1 (the parabola's trials) at most 2, N2 (Brent's method) 0.
awk '{ if ($4 > 2 || $5 != 0) exit 1 }' <<<"$reports" || fail "more than two trials: $reports"
/usr/bin/python3 - <<'PY' || fail "model error did not fall: $(od -An -f inv/t1verrB2.dat)"
import struct
v = struct.unpack("4f", open("inv/t1verrB2.dat", "rb").read())
assert v[3] < v[0] and v[1] < v[0], v
PY

"$BUILD/vornal" --check par=t1.par >log/check.out 2>&1 || fail "--check: $(tail -n 3 log/check.out)"
# 2 bundles, iterations 1..3: 4 + 3*4 + 2*4 + 2 = 26 propagations with 2 trials, 3*2 fewer with 1.
grep -qF "per line-search trial (LSEARCH=1): 1 when the parabola" log/check.out || fail "--check: $(grep -F 'per iteration' log/check.out)"
grep -qF "this run, iterations 1..3, with 1 to 2 trials per iteration: 20 to 26; each further trial adds 2" log/check.out ||
  fail "--check counts: $(grep -F 'this run' log/check.out)"
echo "parabola_search: passed"
