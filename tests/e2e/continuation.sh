#!/usr/bin/env bash
# Frequency continuation pays: from a 1-D starting model far enough from the layered, faulted
# true model that one full-band inversion cycle-skips (its model error grows), the same 12
# iterations run in stages of fmax = 3, 5, 8 Hz and the full band (tools/stages.sh) bring the
# model error well below both the start and the single stage's result.
# Catches: continuation that does not help (fmax filtering nothing or wavelet and data unalike, stages not chained).
# The grid is the example's survey (2.4 km x 1 km, 10 Hz Ricker wavelet) at 20 m, 8 shots in 2
# time-encoded bundles, 2 s of record: room for the 0.74 s delay of the filter at 3 Hz.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
mkdir -p obs10
"$BUILD/make_example_models" --nx 120 --nz 50 --dx 20 --true model/true.bin --start model/start.bin \
  --linear 1800,3000 >/dev/null
"$BUILD/make_quasi_table" rand_5003.bin >/dev/null
geometry=("nx=120" "nz=50" "dx=20" "f0=10" "nt=1000" "dt=0.002" "ns=8" "s1=8" "ds=15" "ng=116" "g1=3"
  "PRECND=2" "z_fix_v=2" "nbundles=2" "seed=1")
small_par fwd.par "FWI=0" "${geometry[@]}"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"

# inv_par NAME: 12 iterations writing inv/NAME*.
inv_par() {
  small_par "$1.par" "FWI=1" "maxIter=12" "${geometry[@]}" \
    "vel_out_file=inv/$1" "dat_Err_file=inv/$1derr" "vel_Err_file=inv/$1verr"
}
inv_par one
"${MPI[@]}" --bind-to none -np 2 "$BUILD/vornal" par=one.par >log/one.out 2>&1 || fail "one stage: $(tail -n 5 log/one.out)"
inv_par staged
# -k sets a key per stage (here one value for all, the file's own z_fix_v, so nothing changes).
MPIRUN="${MPI[*]} --bind-to none -np 2" VORNAL="$BUILD/vornal" bash "$SRC/tools/stages.sh" -k z_fix_v=2 staged.par \
  3 5 8 0 >log/staged.out 2>&1 || fail "stages: $(tail -n 5 log/staged.out)"
# 12 iterations over 4 stages, 3 each, every stage continuing where the one before stopped.
for k in 1 2 3 4; do
  f=(3 5 8 0)
  want="fmax=${f[k - 1]} extIter=$((3 * k - 3)) maxIter=$((3 * k)) z_fix_v=2"
  [ "$(head -n 4 "staged.par.stage$k" | tr '\n' ' ')" = "$want " ] || fail "stage $k: $(head -n 4 "staged.par.stage$k" | tr '\n' ' '), not $want"
done
# The stage record: the first iteration each stage appends to the histories (0: the starting model).
[ "$(grep -v '^#' staged.par.stages | tr '\n' ' ')" = "1 3 0 2 5 4 3 8 7 4 0 10 " ] ||
  fail "stage record: $(cat staged.par.stages)"
/usr/bin/python3 "$SRC/tools/vornal_plot.py" errors inv/stagedderrB2.dat inv/stagedverrB2.dat log/errors.png \
  --stages staged.par.stages >/dev/null || fail "the error picture of the stages"
grep -q '^== stage 4 of 4: full band' log/staged.out || fail "the last stage is not named the full band: $(grep '== stage' log/staged.out)"

# The single stage cycle-skips: its model error climbs well above the start (by a quarter in
# the runs made for this test; 10 % asked). The staged run ends at two thirds of the single
# stage's error or less (0.61 and 0.67 with seeds 1 and 5; 0.8 asked) and a third below the start.
/usr/bin/python3 - <<'PY' || fail "continuation did not pay: one stage $(od -An -f inv/oneverrB2.dat), staged $(od -An -f inv/stagedverrB2.dat)"
import struct
def hist(name):
    b = open(f"inv/{name}verrB2.dat", "rb").read()
    assert len(b) == 13 * 4, (name, len(b))
    return struct.unpack("13f", b)
one, staged = hist("one"), hist("staged")
assert one[0] == staged[0], (one[0], staged[0])
assert max(one) > 1.1 * one[0], one
assert staged[-1] < 0.8 * one[-1] and staged[-1] < 0.75 * staged[0], (one, staged)
PY
echo "continuation: passed"
