#!/usr/bin/env bash
# A disk that fills during an inversion, on 3 processes: the run stops naming the file it
# could not write, no result file is torn, every history value has its complete model, and a
# run continued from the last complete iteration goes on. Needs a small tmpfs, so it runs
# as root only (skipped otherwise, exit 77); the tmpfs is unmounted whatever happens.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "full_disk: skipped (not root)"
  exit 77
fi
mkdir full
trap 'umount "$WORK/full" 2>/dev/null; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP # so that the EXIT trap also runs when the test is killed
# 64 KiB: iteration 0 takes 8 pages (model and gradient 3 each, a page per history), each
# later iteration 6 more, so the third model cannot be written.
if ! mount -t tmpfs -o size=64k vornal-full "$WORK/full" 2>/dev/null; then
  echo "full_disk: skipped (no tmpfs can be mounted here)"
  exit 77
fi
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward: $(tail -n 3 log/fwd.out)"
small_par inv.par "FWI=1" "nbundles=2" "maxIter=6" "vel_out_file=full/vel" "grd_ite_file=full/grd" \
  "dat_Err_file=full/derr" "vel_Err_file=full/verr"
rc=0
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=inv.par >log/full.out 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "a full disk must stop the run (status $rc): $(tail -n 3 log/full.out)"
grep -Eq "write error on [a-z ]*file full/" log/full.out || fail "the stop names no file: $(tail -n 5 log/full.out)"

# No torn file and no temporary left; the histories hold values only of complete iterations.
bytes=$((60 * 40 * 4))
! ls full | grep -q '\.tmp' || fail "temporary files left: $(ls full)"
for f in full/velB2_*.dat full/grdB2_*.dat; do
  [ "$(stat -c %s "$f")" -eq "$bytes" ] || fail "$f is torn: $(stat -c %s "$f") bytes"
done
n=$(($(stat -c %s full/derrB2.dat) / 4))
[ "$n" -ge 1 ] && [ "$n" -lt 7 ] || fail "$n history values"
for ((i = 0; i < n; i++)); do [ -s "full/velB2_$i.dat" ] || fail "history value $i lacks its model"; done
[ "$(stat -c %s full/verrB2.dat)" -eq $((4 * n)) ] || fail "the two histories differ in length"

# More room, and the run continues from the last iteration whose values were recorded.
mount -o remount,size=1m "$WORK/full" || fail "cannot enlarge the tmpfs"
last=$((n - 1))
with_cont() { { echo "extIter=$last"; echo "maxIter=$((last + 2))"; cat inv.par; } >cont.par; }
with_cont
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=cont.par >log/cont.out 2>&1 || fail "continued run: $(tail -n 5 log/cont.out)"
[ "$(stat -c %s full/derrB2.dat)" -eq $((4 * (n + 2))) ] || fail "the continued run appends two values"
for i in $((last + 1)) $((last + 2)); do
  [ "$(stat -c %s "full/velB2_$i.dat")" -eq "$bytes" ] || fail "continued run: model $i"
done
echo "full_disk: passed (stopped after $n recorded iterations: $(grep -h "write error" log/full.out | head -n 1))"
