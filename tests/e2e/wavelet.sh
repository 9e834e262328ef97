#!/usr/bin/env bash
# The wavelet from the data on 3 processes. The recorded data are made with a wavelet that is
# not the built-in one (make_wavelet: the Ricker wavelet of f0 turned by 60 degrees, 15 ms
# later, 2.5 times as strong); runs that only know the built-in wavelet estimate it:
#   - at the true model, with one source per bundle, time encoding and frequency selection:
#     the estimate matches the true wavelet (correlation >= 0.999, amplitude within 1 %; in
#     frequency selection its lines 1..nw); with one source per bundle the file does not depend
#     on the number of processes or threads, and --fit writes the same one;
#   - from the smoothed model: an inversion with estimate_wavelet ends near the one that knows
#     the true wavelet, while without the estimate it does clearly worse;
#   - recorded data that are all zero: the run stops with a line and writes nothing.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
PY=/usr/bin/python3
# nt = 600: every shot has died out before the end of its record, so the recorded traces hold
# all that the wavelet put in (with the 400 steps of the other tests the late arrivals of the
# delayed wavelet are cut off and the amplitude comes out 1-2 % low).
NT=600
"$BUILD/make_wavelet" --nt $NT --dt 0.001 --f0 12 --rotate 60 --delay 0.015 --scale 2.5 --out model/w.bin >/dev/null
win=("TOW=1" "slead=-30" "saptr=61" "nw=10")
small_par fwd.par "FWI=0" "nt=$NT" "srcwvlt_file=model/w.bin"
run_vornal fwd 3 par=fwd.par
small_par fwdw.par "FWI=0" "nt=$NT" "srcwvlt_file=model/w.bin" "${win[@]}"
run_vornal fwdw 3 par=fwdw.par

# ---- At the true model, from the built-in wavelet (maxIter=0: the estimate, then the
# gradient; the estimate is made in the model of iteration 0).
at_true=("FWI=1" "nt=$NT" "maxIter=0" "vel_ini_file=model/true.bin" "estimate_wavelet=1")
small_par one.par "${at_true[@]}" "nbundles=6" "vel_out_file=inv/one"
small_par te.par "${at_true[@]}" "nbundles=2" "seed=3" "vel_out_file=inv/te"
small_par fs.par "${at_true[@]}" "${win[@]}" "nbundles=2" "nclans_per_bundle=3" "MUTE=2" "Derr_mode=0" "seed=4" \
  "csgin_file=obs/csgS" "vel_out_file=inv/fs"
for m in one te fs; do run_vornal "$m" 3 "par=$m.par"; done
for m in one:6 te:2 fs:2; do
  f="inv/${m%:*}B${m#*:}_0_wavelet.bin"
  [ "$(stat -c %s "$f")" -eq $((4 * NT)) ] || fail "$f: $NT float32 expected"
  grep -q "^wavelet estimate in the model of iteration 0: correlation with the wavelet it replaces .*; written to $f\$" \
    "log/${m%:*}.out" || fail "${m%:*}: report line: $(grep wavelet "log/${m%:*}.out")"
done
# Catches an estimate that is not the least-squares filter (a conjugate on the wrong spectrum
# reverses the phase and the delay, a missing W(f) leaves the ratio alone), sums that miss the
# bundles of some process, data not encoded as the misfit sees them, and lines put at the wrong
# frequency. Tolerances: the issue's 0.999 and 1 %; measured 0.99998 and 0.05 %.
$PY - <<'EOF' || fail "the estimates do not match the true wavelet"
import numpy as np
nt, nw = 600, 10
true = np.fromfile("model/w.bin", "<f4").astype(np.float64)
lines = np.fft.rfft(true)
lines[0] = 0
lines[nw + 1:] = 0
band = np.fft.irfft(lines, nt)  # what frequency selection emits: lines 1..nw
for name, ref in (("one", true), ("te", true), ("fs", band)):
    est = np.fromfile(f"inv/{name}B{6 if name == 'one' else 2}_0_wavelet.bin", "<f4").astype(np.float64)
    corr = est @ ref / np.sqrt((est @ est) * (ref @ ref))
    amp = np.sqrt((est @ est) / (ref @ ref))
    print(f"wavelet estimate at the true model, {name}: correlation {corr:.6f}, amplitude {amp:.5f}")
    assert corr >= 0.999 and abs(amp - 1) <= 0.01, (name, corr, amp)
EOF

# One source per bundle: the sums reach rank 0 bundle by bundle and are added in bundle order,
# so the file is the same on 1 process, and with another thread count.
cp inv/oneB6_0_wavelet.bin one3.bin
OMP_NUM_THREADS=1 timeout 120 "${MPI[@]}" -np 1 -x OMP_NUM_THREADS "$BUILD/vornal" par=one.par >log/one1.out 2>&1 ||
  fail "one process: $(tail -n 3 log/one1.out)"
cmp -s one3.bin inv/oneB6_0_wavelet.bin || fail "the estimate differs between 3 processes and 1"
# The look at the fit in the same model, from the same built-in wavelet (the run's file
# without estimate_wavelet): the same formula over the same traces.
grep -v '^estimate_wavelet=' one.par >one_builtin.par
run_vornal fit 2 --fit par=one_builtin.par fit_model=model/true.bin
grep -q "^fit: wavelet: the built-in Ricker wavelet of f0 = 12 Hz$" log/fit.out || fail "fit: $(grep 'fit: wavelet' log/fit.out)"
grep -q "^fit: least-squares wavelet of model/true.bin against the recorded gathers of the 6 sources: correlation with the run's wavelet" log/fit.out ||
  fail "fit: no wavelet line: $(grep wavelet log/fit.out)"
cmp -s one3.bin inv/true_fit_wavelet.bin || fail "the fit's wavelet differs from the inversion's estimate in the same model"
# With estimate_wavelet the fit fires the run's estimate, and the least-squares wavelet of the
# same model is then that estimate again.
run_vornal fitest 2 --fit par=one.par fit_model=model/true.bin
grep -q "^fit: wavelet: the run's estimate inv/oneB6_0_wavelet.bin$" log/fitest.out ||
  fail "fit with the estimate: $(grep 'fit: wavelet' log/fitest.out)"
grep -q "^fit: least-squares wavelet .*: correlation with the run's wavelet 1.0000, amplitude ratio 1.000" log/fitest.out ||
  fail "fit with the estimate: $(grep 'least-squares' log/fitest.out)"

# ---- From the smoothed model, 8 iterations of time encoding: with the true wavelet given,
# with the built-in one and an estimate every 2 iterations (in two stages of 4 iterations, as
# tools/stages.sh runs them), with the built-in one alone.
inv=("FWI=1" "nt=$NT" "nbundles=2" "maxIter=8" "z_fix_v=3" "seed=7")
small_par a.par "${inv[@]}" "srcwvlt_file=model/w.bin" "vel_out_file=inv/a" "vel_Err_file=inv/ea"
small_par b.par "${inv[@]}" "estimate_wavelet=2" "vel_out_file=inv/b" "vel_Err_file=inv/eb"
small_par c.par "${inv[@]}" "vel_out_file=inv/c" "vel_Err_file=inv/ec"
for r in a c; do run_vornal "$r" 3 "par=$r.par"; done
MPIRUN="${MPI[*]} -np 3" VORNAL="$BUILD/vornal" bash "$SRC/tools/stages.sh" -i 4,4 b.par 0 0 >log/b.out 2>&1 ||
  fail "b: $(tail -n 5 log/b.out)"
# One estimate per model: in the first model of each stage and every 2 iterations after, but
# not in the last model of the first stage (4), which the second stage estimates in, nor in
# the last one of the run (8). Catches a model estimated twice at a stage change.
[ "$(grep '^wavelet estimate in the model of iteration ' log/b.out | cut -d: -f1 | tr '\n' ,)" = \
  "$(printf 'wavelet estimate in the model of iteration %s,' 0 2 4 6)" ] ||
  fail "estimates in the models of iterations 0, 2, 4, 6 expected, once each: $(grep '^wavelet estimate' log/b.out)"
for it in 0 2 4 6; do [ -s "inv/bB2_${it}_wavelet.bin" ] || fail "inv/bB2_${it}_wavelet.bin missing"; done
for it in 1 8; do [ -e "inv/bB2_${it}_wavelet.bin" ] && fail "an estimate written at iteration $it"; done
# Catches an estimate that is not used from then on, or that the line search compares against
# misfits of another wavelet. Measured: 6790 -> 4687 (true wavelet), 4834 (estimated), 13855
# (built-in): the bounds leave the estimate 5 % and the built-in wavelet a factor 1.5.
$PY - <<'EOF' || fail "the estimated wavelet did not bring the inversion near the one with the true wavelet"
import numpy as np
e = {r: np.fromfile(f"inv/e{r}B2.dat", "<f4") for r in "abc"}
print("model error from the smoothed model, true wavelet / estimated / built-in:",
      " / ".join(f"{e[r][0]:.0f} -> {e[r][-1]:.0f}" for r in "abc"))
assert e["b"][-1] < 1.05 * e["a"][-1], e["b"]
assert e["c"][-1] > 1.5 * e["b"][-1], e["c"]
EOF

# ---- Recorded data that are all zero: the estimate is zero, the run stops before writing.
mkdir -p zero12
for i in 1 2 3 4 5 6; do head -c $((4 * NT * 56)) /dev/zero >"zero12/csg$i.bin"; done
small_par z.par "${inv[@]}" "estimate_wavelet=1" "csgin_file=zero/csg" "vel_out_file=inv/z" "dat_Err_file=inv/dz"
if timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=z.par >log/z.out 2>&1; then fail "a zero estimate was accepted"; fi
grep -q "^wavelet estimate in the model of iteration 0: the estimated wavelet is zero" log/z.out ||
  fail "zero estimate: $(grep -v '^I am' log/z.out | tail -n 3)"
ls inv/zB2_* inv/dzB2.dat >/dev/null 2>&1 && fail "the stopped run wrote $(ls inv/zB2_* inv/dzB2.dat 2>/dev/null)"
echo "wavelet: passed"
