#!/usr/bin/env bash
# Start-up and shutdown on 3 processes where rank 0 owns no bundle, and the stops on bad input.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par inv.par "FWI=1" "nbundles=2" "maxIter=0" "vel_out_file=inv/vel" "grd_ite_file=inv/grd" \
  "dat_Err_file=inv/derr" "vel_Err_file=inv/verr"

# Recorded data from the true model; maxIter=0 evaluates the starting model only and records it
# as iteration 0, saying so in one line with the gradient file and the time it took.
small_par fwd.par "FWI=0"
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 5 log/fwd.out)"
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=inv.par >log/run.out 2>&1 || fail "start-up run: $(tail -n 5 log/run.out)"
[ "$(grep -Ec '^no iteration to run \(maxIter = 0, extIter = 0\): the gradient of the starting model is written to inv/grdB2_0.dat; it took [0-9.]+ s wall-clock$' log/run.out)" -eq 1 ] ||
  fail "the gradient-only run says what it wrote: $(grep -v '^I am' log/run.out)"
for r in 0 1 2; do [ -s "log/vornal$r.log" ] || fail "log/vornal$r.log missing"; done
[ -s log/vornal.log ] || fail "run log missing"
grep -q "^ /rank,  bi1, bi2 (on this PROC):" log/vornal0.log || fail "layout report of rank 0"
grep -A1 "bi1, bi2" log/vornal0.log | tail -n 1 | grep -Eq '^ +0 +1 +0$' || fail "rank 0 should own bundles 1..0"
[ "$(grep -c 'Proc id, memory(MB)' log/run.out)" -eq 3 ] || fail "memory line per rank"
[ "$(grep -c 'preproc. time: ' log/run.out)" -eq 1 ] || fail "preproc. time once"
[ -s inv/velB2_0.dat ] && [ -s inv/grdB2_0.dat ] || fail "iteration 0 files"
[ "$(stat -c %s inv/derrB2.dat)" -eq 4 ] || fail "one data error value"
grep -q "Iter, WvfrmErr" log/run.out || fail "iteration report"

# A missing parameter file stops every process quickly with one clear line.
start=$SECONDS
if timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" par=nonexistent.par >log/bad.out 2>&1; then
  fail "a missing parameter file must fail"
fi
[ $((SECONDS - start)) -lt 30 ] || fail "the failing run took too long"
grep -q "nonexistent.par" log/bad.out || fail "the message must name the file: $(cat log/bad.out)"
# The help lists every key with the defaults the readers give, and needs no MPI launch.
"$BUILD/vornal" --help >log/help.out || fail "--help must exit 0"
grep -Eq '^  CGreset, CGresetBlock +3, 4 ' log/help.out || fail "help: $(head -n 3 log/help.out)"
grep -Eq '^  npml +25 ' log/help.out || fail "help lacks npml"
echo "startup: passed"
