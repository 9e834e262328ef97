#!/usr/bin/env bash
# Gradient smoothing in an inversion (one source per bundle, so that a gradient depends on the
# model alone): the gradient file keeps the unsmoothed gradient, the update is the smoothed
# one, and the rows cleared by z_fix_v receive nothing.
# Catches: the smoothed field written as the gradient; smoothing not applied to the direction;
# smoothing that leaks into the cleared rows; smoothing in a run that does not ask for it.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"

# inv NAME [lines]: two iterations (the last one evaluates the misfit only, so iteration 1 is
# the one with a new gradient), 6 bundles of one source, results inv/NAME*.
inv() {
  local name="$1"
  shift
  small_par "$name.par" "$@" "FWI=1" "nbundles=6" "maxIter=2" "PRECND=2" "z_fix_v=3" \
    "vel_out_file=inv/$name" "grd_ite_file=inv/${name}g"
  "${MPI[@]}" --bind-to none -np 2 "$BUILD/vornal" par="$name.par" >"log/$name.out" 2>&1 ||
    fail "$name: $(tail -n 5 "log/$name.out")"
}
inv plain
inv smooth "smooth_x=40" "smooth_z=25"
[ "$(grep -c '^ /smooth_x, smooth_z:' log/vornal.log)" -eq 1 ] ||
  fail "the run log shows the smoothing lengths $(grep -c '^ /smooth_x' log/vornal.log) times, not once"

# The gradient of iteration 1 as a fresh gradient-only run computes it in the model that the
# smoothed run saved after iteration 1.
small_par again.par "FWI=1" "nbundles=6" "maxIter=0" "PRECND=2" "z_fix_v=3" "smooth_x=40" "smooth_z=25" \
  "vel_ini_file=inv/smoothB6_1.dat" "grd_ite_file=inv/againg"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=again.par >log/again.out 2>&1 || fail "gradient run: $(tail -n 5 log/again.out)"
cmp -s inv/smoothgB6_1.dat inv/againgB6_0.dat || fail "the gradient file of iteration 1 is not the gradient of its model"
cmp -s inv/smoothgB6_0.dat inv/plaingB6_0.dat || fail "the starting gradient depends on the smoothing"

# The first direction of both runs is their preconditioned gradient at the same starting model,
# so the smoothed run's update (slowness after iteration 1 minus before) is, up to the step, the
# plain run's update smoothed by the stated Gaussian (standard deviations of 4 and 2.5 cells,
# taps up to 3 of them, normalised over rows 4..40), made here independently. Rows 1..3 of the
# two models are equal (no update in either, so both are 1/(1/v) there). Tolerance: the updates
# are read back from velocities, 1/(s + ds) rounded to single precision (3e-6 in relative L2 in
# the runs made for this test); 1e-4 asked, well below what a normalisation over the cleared
# rows or another width would leave.
/usr/bin/python3 - <<'PY' || fail "smoothed update"
import numpy as np
shape = (60, 40)  # XFAST=F: one column of 40 depths after another
def model(f): return np.fromfile(f, "<f4").reshape(shape).T.astype(np.float64)  # [z, x]
v0 = model("model/start.bin")
plain, smooth = model("inv/plainB6_1.dat"), model("inv/smoothB6_1.dat")
assert np.array_equal(plain[:3], smooth[:3]), "rows 1..3 differ"
dp, ds = 1 / plain - 1 / v0, 1 / smooth - 1 / v0
keep = np.ones_like(dp)
keep[:3] = 0
def conv(a, sigma, axis):
    r = int(np.floor(3 * sigma))
    out = np.zeros_like(a)
    n = a.shape[axis]
    for k in range(-r, r + 1):
        w = np.exp(-0.5 * (k / sigma) ** 2)
        src = [slice(None)] * 2
        dst = [slice(None)] * 2
        src[axis] = slice(max(0, k), n + min(0, k))
        dst[axis] = slice(max(0, -k), n - max(0, k))
        out[tuple(dst)] += w * a[tuple(src)]
    return out
def gauss(a): return conv(conv(a, 4.0, 1), 2.5, 0)
want = np.where(keep > 0, gauss(keep * dp) / np.where(keep > 0, gauss(keep), 1), 0)
scale = np.sum(want * ds) / np.sum(want * want)
err = np.linalg.norm(ds - scale * want) / np.linalg.norm(ds)
print(f"smoothed update against the plain update smoothed here: relative L2 {err:.2e}")
assert err < 1e-4, err
assert np.linalg.norm(ds - dp * np.sum(dp * ds) / np.sum(dp * dp)) > 0.1 * np.linalg.norm(ds), "not smoothed"
PY
echo "smoothing: passed"
