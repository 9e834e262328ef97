#!/usr/bin/env bash
# A small inversion end to end: recorded data from the true model, three iterations with
# encoded bundles on 2 processes from the smoothed model, then a continued run that picks up
# the model the first run wrote after its last iteration.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"

small_par inv.par "FWI=1" "nbundles=2" "maxIter=3" "PRECND=2" "z_fix_v=3" \
  "vel_out_file=inv/vel" "grd_ite_file=inv/grd" "dat_Err_file=inv/derr" "vel_Err_file=inv/verr"
start=$(date +%s.%N)
OMP_NUM_THREADS=4 "${MPI[@]}" --bind-to none -np 2 "$BUILD/vornal" par=inv.par >log/inv.out 2>&1 || fail "inversion: $(tail -n 5 log/inv.out)"
end=$(date +%s.%N)
for i in 0 1 2 3; do [ -s "inv/velB2_$i.dat" ] || fail "model of iteration $i missing"; done
[ "$(stat -c %s inv/verrB2.dat)" -eq 16 ] || fail "four model-error values expected"
grep -q "Runtime / Iter = " log/inv.out || fail "no runtime report"
# The times reported are wall-clock minutes, within the run's own: the processor time of its
# four threads each would come out longer.
spent=$(grep "Time  spent  &  left" log/inv.out | tail -n 1 | awk '{print $5}')
per_iter=$(grep "Runtime / Iter = " log/inv.out | awk '{print $5}')
/usr/bin/python3 -c "import sys; s, p, t0, t1 = map(float, sys.argv[1:]); e = t1 - t0; assert 0 < s * 60 <= e and abs(p * 3 - s) <= 1e-3 * s, (s, p, e)" \
  "$spent" "$per_iter" "$start" "$end" || fail "time spent $spent min, per iteration $per_iter min, run from $start to $end s"
[ "$(grep -c 'N1,N2, Stp_ini,Stp_fin, ratio' log/inv.out)" -eq 3 ] || fail "one line-search report per iteration"

# The model error falls; the data error of the encoded supergathers too.
/usr/bin/python3 - <<'PY' || fail "errors did not decrease: $(od -An -f inv/verrB2.dat) / $(od -An -f inv/derrB2.dat)"
import struct
v = struct.unpack("4f", open("inv/verrB2.dat", "rb").read())
d = struct.unpack("4f", open("inv/derrB2.dat", "rb").read())
assert v[3] < v[0], v
assert min(d[1:]) < d[0], d
PY

# Continue for one more iteration: the run starts from velB2_3.dat and writes iteration 4.
sed -i 's/^maxIter=.*/maxIter=4/' inv.par
echo "extIter=3" >>inv.par
"${MPI[@]}" -np 2 "$BUILD/vornal" par=inv.par >log/cont.out 2>&1 || fail "continued run: $(tail -n 5 log/cont.out)"
[ -s inv/velB2_4.dat ] || fail "continued run wrote no iteration 4"
grep -q "^Iter, WvfrmErr, VeloErr   4" log/cont.out || fail "continued run reports iteration 4: $(grep Iter log/cont.out)"
[ "$(stat -c %s inv/verrB2.dat)" -eq 20 ] || fail "the continued run appends one value"
echo "inversion: passed"
