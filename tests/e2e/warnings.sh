#!/usr/bin/env bash
# The start-up warnings on 3 processes: a run that provokes every one of them prints each
# once (rank 0) and goes on to the end; a sound run prints none.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
export OMP_NUM_THREADS=2

# The sound run: forward modelling, then one iteration; nothing to warn about.
small_par fwd.par "FWI=0"
"${MPI[@]}" --bind-to none -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward: $(tail -n 3 log/fwd.out)"
small_par inv.par "FWI=1" "nbundles=2" "maxIter=1" "vel_out_file=inv/vel" "grd_ite_file=inv/grd" \
  "dat_Err_file=inv/derr" "vel_Err_file=inv/verr"
"${MPI[@]}" --bind-to none -np 3 "$BUILD/vornal" par=inv.par >log/clean.out 2>&1 ||
  fail "sound run: $(tail -n 3 log/clean.out)"
# (On a machine of one core even an unbound process would share it between its two threads.)
sound=$(grep "warning" log/clean.out || true)
[ "$(nproc)" -ge 2 ] || sound=$(echo "$sound" | grep -v "CPU affinity" || true)
[ -z "$sound" ] || fail "a sound run warns: $sound"

# The faulty run: a misspelt key, histories holding the two values of the sound run, a
# starting model below vmin, too coarse a grid for the fourth-order stencil (1800/30/15 = 4
# points per wavelength), a model file (three columns more) and a gather longer than the run
# needs, Derr_mode beside misfit, and each process bound to one core for its two threads.
{ cat model/start.bin; head -c 480 model/true.bin; } >model/long.bin
cat obs12/csg2.bin obs12/csg2.bin >obs12/long2.bin && mv obs12/long2.bin obs12/csg2.bin
small_par bad.par "maxiter=5" "vmin=2000" "FDhalfw=2" "dx=15" "vel_ini_file=model/long.bin" "misfit=gain" "Derr_mode=1" \
  "FWI=1" "nbundles=2" "maxIter=1" "vel_out_file=inv/vel" "grd_ite_file=inv/grd" \
  "dat_Err_file=inv/derr" "vel_Err_file=inv/verr"
"${MPI[@]}" --bind-to core:overload-allowed -np 3 "$BUILD/vornal" par=bad.par >log/bad.out 2>&1 ||
  fail "the warnings must not stop the run: $(tail -n 5 log/bad.out)"
[ -s inv/velB2_1.dat ] || fail "the run did not go on to iteration 1"
expect_once() { # fragment
  [ "$(grep -c -F -- "$1" log/bad.out)" -eq 1 ] || fail "expected one line with '$1': $(grep warning log/bad.out)"
}
# The misspelt key is named among the start-up reports and once more last before the first
# propagation (after rank 0's set-up lines, before the results of iteration 0; the lines of
# the other processes reach the merged output in any order).
typo="warning: parameter file bad.par, line 1: maxiter is not a key (did you mean maxIter?)"
[ "$(grep -c -F -- "$typo" log/bad.out)" -eq 2 ] || fail "expected the misspelt key twice: $(grep warning log/bad.out)"
again=$(grep -n -F -- "$typo" log/bad.out | tail -n 1 | cut -d: -f1)
[ "$again" -gt "$(grep -n '^I am process 0,' log/bad.out | tail -n 1 | cut -d: -f1)" ] &&
  [ "$again" -lt "$(grep -n '^Iter, ' log/bad.out | head -n 1 | cut -d: -f1)" ] ||
  fail "the misspelt key is not repeated last before the first iteration: $(grep -n -E 'warning|^I am|^Iter' log/bad.out)"
expect_once "warning: extIter = 0 starts a fresh run, but the history files already hold values: inv/derrB2.dat (2 values), inv/verrB2.dat (2 values)"
expect_once "warning: the starting model model/long.bin holds velocities from 1800 to 3000, outside [vmin, vmax] = [2000, 3500]"
expect_once "warning: numerical dispersion: 4 grid points per shortest wavelength (slowest velocity 1800 of the models, highest frequency 30 Hz of the wavelet, dx = 15), fewer than the 5 that the fourth-order stencil needs; dx <= 12 would satisfy it"
expect_once "warning: misfit = gain is given, so Derr_mode = 1 is ignored"
expect_once "warning: model file model/long.bin is longer than the run needs: 9600 bytes expected, 10080 found"
expect_once "warning: recorded gather obs12/csg2.bin is longer than the run needs: 89600 bytes expected, 179200 found"
expect_once "warning: 3 of 3 processes run more OpenMP threads than their CPU affinity holds cores (rank 0: 2 threads on 1 core)"
[ "$(grep -c '^warning: ' log/bad.out)" -eq 9 ] || fail "eight warnings expected, one of them twice: $(grep warning log/bad.out)"
echo "warnings: passed"
