#!/usr/bin/env bash
# Which model forward modelling simulates is never silent: one line names it. With extIter it
# is an iteration's model, whose name carries ns bundles: that of a conventional inversion is
# modelled, while an encoded inversion's parameter file reused with FWI=0 stops with one line
# that names the missing file and says why, before anything is written.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
mkdir -p sim12
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"
[ "$(grep -c '^forward modelling of ' log/fwd.out)" -eq 1 ] || fail "one model line: $(grep 'forward modelling' log/fwd.out)"
grep -qx 'forward modelling of model/true.bin (vel_tru_file)' log/fwd.out || fail "model line: $(grep 'forward modelling' log/fwd.out)"

# One iteration of an encoded inversion (2 bundles); its parameter file reused with FWI=0
# looks for velB6_1.dat, which it never wrote.
small_par inv2.par "FWI=1" "nbundles=2" "maxIter=1" "vel_out_file=inv/vel" "csgout_file=sim/csg"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=inv2.par >log/inv2.out 2>&1 || fail "inversion: $(tail -n 3 log/inv2.out)"
[ -s inv/velB2_1.dat ] || fail "inv/velB2_1.dat missing"
{ echo "extIter=1"; cat inv2.par; } >cont2.par
if timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" par=cont2.par FWI=0 >log/cont2.out 2>&1; then
  fail "forward modelling of a missing iteration's model must fail"
fi
want="model file inv/velB6_1.dat does not exist: extIter = 1 selects the model saved after iteration 1, with ns = 6 bundles in its name in forward modelling"
grep -qxF "$want" log/cont2.out || fail "stop line: $(grep -v '^I am process' log/cont2.out | head -n 5)"
[ -z "$(ls sim12)" ] || fail "nothing may be written: $(ls sim12)"

# One iteration of a conventional inversion (one source per bundle) writes velB6_1.dat.
sed 's/^nbundles=2$/nbundles=6/' inv2.par >inv6.par
"${MPI[@]}" -np 3 "$BUILD/vornal" par=inv6.par >log/inv6.out 2>&1 || fail "inversion: $(tail -n 3 log/inv6.out)"
[ -s inv/velB6_1.dat ] || fail "inv/velB6_1.dat missing"

# The conventional inversion's model is modelled and named.
{ echo "extIter=1"; cat inv6.par; } >cont6.par
"${MPI[@]}" -np 3 "$BUILD/vornal" par=cont6.par FWI=0 >log/cont6.out 2>&1 || fail "forward of velB6_1: $(tail -n 3 log/cont6.out)"
grep -qxF "forward modelling of inv/velB6_1.dat, the model saved after iteration extIter = 1" log/cont6.out ||
  fail "model line: $(grep 'forward modelling' log/cont6.out)"
[ -s sim12/csg6.bin ] || fail "gathers of the modelled iteration missing"
echo "forward_continued: passed"
