#!/usr/bin/env bash
# A line search that cannot decrease the misfit does not end the inversion; two in a row do.
# An inversion with encoded bundles on 3 processes started at the true model: the misfit there
# is rounding noise of the encoded simulation, so no step along any direction lowers it. The
# first search ends at step 0, the iteration goes on with new encoders (iteration 1 is written,
# with the same model), the next direction restarts the conjugate gradient with the first
# initial-step rule, and the second failure ends the run with exit 0 and one line. Every process
# takes part in every evaluation: a process out of step would deadlock the collective calls
# (the timeout) or end with a different number of them (an MPI error). Both line searches:
# the bracketing (LSEARCH=0) and the parabola from the slope (LSEARCH=1), whose failure must
# take the same path.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"

for ls in 0 1; do
  rm -rf inv && mkdir inv
  small_par inv.par "LSEARCH=$ls" "FWI=1" "nbundles=2" "maxIter=5" "PRECND=0" "vel_ini_file=model/true.bin" \
    "vel_out_file=inv/vel" "grd_ite_file=inv/grd" "dat_Err_file=inv/derr"
  timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=inv.par >log/inv.out 2>&1 ||
    fail "LSEARCH=$ls: the inversion must end normally (exit 0): $(tail -n 5 log/inv.out)"

  failed="line search: the misfit did not decrease along the search direction; step 0 taken"
  [ "$(grep -cF "$failed" log/inv.out)" -eq 2 ] || fail "LSEARCH=$ls: two failed searches expected: $(grep -F 'line search' log/inv.out)"
  stop="inversion stopped at iteration 2: the misfit could not be decreased (two line searches in a row ended at step 0); the results of iteration 1 are the last ones written"
  [ "$(grep -cxF "$stop" log/inv.out)" -eq 1 ] || fail "LSEARCH=$ls: stop line: $(grep -F 'inversion stopped' log/inv.out)"
  if [ "$ls" -eq 1 ]; then
    [ "$(grep -c 'rule: bracketing, no decrease (' log/inv.out)" -eq 2 ] ||
      fail "LSEARCH=1: both reports must say the bracketing found no decrease: $(grep -F 'N1,N2' log/inv.out)"
  fi
  grep -q "^Iter, WvfrmErr *2 " log/inv.out && fail "LSEARCH=$ls: iteration 2 must not be reported"
  grep -q "zero or not finite" log/inv.out && fail "LSEARCH=$ls: blamed the direction: $(grep 'zero or not' log/inv.out)"
  [ -s inv/velB2_1.dat ] && [ -s inv/grdB2_1.dat ] || fail "LSEARCH=$ls: iteration 1 not written"
  [ ! -e inv/velB2_2.dat ] || fail "LSEARCH=$ls: iteration 2 must not be written"
  [ "$(stat -c %s inv/derrB2.dat)" -eq 8 ] || fail "LSEARCH=$ls: two data-error values expected"

  # New encoders after the failure: the same model, another data error (other rounding noise).
  # Both initial steps follow the first rule (2/(iter+1))*(0.02/vmin)/mean|dir| with dir the
  # preconditioned gradient grad/vel^2 (PRECND=0) of the iteration's starting gradient: the
  # second is not the geometric mean with step 0 (which was 0) and not a conjugate direction.
  grep -F 'N1,N2, Stp_ini' log/inv.out | awk '{print $6}' >steps.txt
  /usr/bin/python3 - <<'PY' || fail "LSEARCH=$ls: model, data errors or initial steps: $(od -An -f inv/derrB2.dat) / $(cat steps.txt)"
import struct
n = 60 * 40
v = struct.unpack(f"{n}f", open("model/true.bin", "rb").read())
d = struct.unpack("2f", open("inv/derrB2.dat", "rb").read())
assert d[0] != d[1], d
# The model of iteration 1 is the starting model, up to the rounding of 1/(1/v).
v1 = struct.unpack(f"{n}f", open("inv/velB2_1.dat", "rb").read())
assert max(abs(a - b) / b for a, b in zip(v1, v)) <= 2.4e-7, "the failed search moved the model"
steps = [float(s) for s in open("steps.txt").read().split()]
assert len(steps) == 2, steps
for it, s in zip((1, 2), steps):
    g = struct.unpack(f"{n}f", open(f"inv/grdB2_{it - 1}.dat", "rb").read())
    m = sum(abs(gi / (vi * vi)) for gi, vi in zip(g, v)) / n
    want = (2.0 / (it + 1)) * (0.02 / 1450) / m
    # The report shows four digits.
    assert abs(s - want) <= 1e-3 * want, (it, s, want)
PY
done
echo "search_restart: passed"
