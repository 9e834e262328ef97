#!/usr/bin/env bash
# tools/stages.sh when a stage ends early: started from the true model, the misfit cannot be
# lowered, so every stage stops after two failed line searches with status 0, its last model
# one iteration before the stop. The next stage must go on from that model.
# Catches: a next stage asked to continue from a model that was never written (it stops the run).
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"
small_par inv.par "FWI=1" "maxIter=6" "nbundles=2" "vel_ini_file=model/true.bin" "vel_out_file=inv/vel"
# -k with a value per stage: the second stage smooths its gradient.
MPIRUN="${MPI[*]} -np 2" VORNAL="$BUILD/vornal" bash "$SRC/tools/stages.sh" -k smooth_x=0,30 inv.par 6 0 \
  >log/stages.out 2>&1 || fail "stages.sh: $(tail -n 5 log/stages.out)"
stop1="$(sed -n 's/^inversion stopped at iteration \([0-9]*\):.*/\1/p' log/stages.out | head -n 1)"
[ -n "$stop1" ] || fail "the first stage did not stop early: $(grep -E 'Iter|stopped' log/stages.out)"
grep -q "^stages.sh: stage 1 stopped early at iteration $stop1; the next stage continues from iteration $((stop1 - 1))$" \
  log/stages.out || fail "no note of the early stop: $(grep stages.sh log/stages.out)"
[ "$(sed -n 2p inv.par.stage2)" = "extIter=$((stop1 - 1))" ] || fail "stage 2 reads $(sed -n 2p inv.par.stage2)"
[ "$(sed -n 4p inv.par.stage1)/$(sed -n 4p inv.par.stage2)" = "smooth_x=0/smooth_x=30" ] ||
  fail "-k smooth_x=0,30: $(sed -n 4p inv.par.stage1)/$(sed -n 4p inv.par.stage2)"
# The record: stage 2 appends from the iteration after the model it starts from.
[ "$(grep -v '^#' inv.par.stages | tr '\n' ' ')" = "1 6 0 2 0 $stop1 " ] || fail "stage record: $(cat inv.par.stages)"
[ -s "inv/velB2_$((stop1 - 1)).dat" ] || fail "the model stage 2 starts from is missing"
grep -q "^== stage 2 of 2: full band" log/stages.out || fail "stage 2 did not run: $(grep '==' log/stages.out)"
echo "stages_early_stop: passed"
