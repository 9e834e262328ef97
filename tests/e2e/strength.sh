#!/usr/bin/env bash
# The strength of every source, on 3 processes. The recorded data are made with a strength per
# source drawn in [0.5, 2] (forward modelling with source_strength_file); then
#   - at the true model, with one source per bundle, time encoding and frequency selection:
#     the estimate matches the strengths within 0.5 %; one source per bundle and time encoding
#     write the same file (each source alone against its own gather), which does not depend on
#     the number of processes or threads; the dry run lists the estimates;
#   - told the true strengths (source_strength_file): the fit's modelled gathers are the
#     recorded ones bit for bit, and an encoded bundle's misfit at the true model vanishes;
#   - from the smoothed model, time-encoded with the gain misfit: the inversion with the
#     estimate ends within a point of the same inversion of data of equal strengths, and of the
#     one told the true strengths, while without it the inversion does clearly worse;
#   - a dead shot: an encoded run stops naming it before it writes anything; with one source
#     per bundle a source without a strength (here of the wrong polarity) weighs 0 in the misfit,
#     with a warning, and the run goes on.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
PY=/usr/bin/python3
NT=400
# Strengths spread evenly in log between 0.5 and 2, shuffled (the extremes included).
$PY -c "
import numpy as np
np.array([1.41, 0.5, 1.0, 2.0, 0.71, 1.19], '<f4').tofile('model/h.bin')"
small_par fwd.par "FWI=0" "nt=$NT" "source_strength_file=model/h.bin"
run_vornal fwd 3 par=fwd.par
grep -q "^forward modelling: every source fires the wavelet times its strength of source_strength_file model/h.bin$" \
  log/fwd.out || fail "forward modelling does not name the strengths: $(grep '^forward' log/fwd.out)"
mkdir -p eq12
small_par fwdeq.par "FWI=0" "nt=$NT" "csgout_file=eq/csg"
run_vornal fwdeq 3 par=fwdeq.par
# Frequency selection reads spectra of records long enough to die out (see wavelet.sh).
win=("TOW=1" "slead=-30" "saptr=61" "nw=10")
small_par fwdw.par "FWI=0" "nt=600" "source_strength_file=model/h.bin" "${win[@]}"
run_vornal fwdw 3 par=fwdw.par

# ---- At the true model (maxIter=0: the estimate in the model of iteration 0, then the
# gradient).
at_true=("FWI=1" "nt=$NT" "maxIter=0" "vel_ini_file=model/true.bin" "estimate_source_strength=1" "misfit=gain")
small_par one.par "${at_true[@]}" "nbundles=6" "vel_out_file=inv/one"
small_par te.par "${at_true[@]}" "nbundles=2" "seed=3" "vel_out_file=inv/te"
small_par fs.par "nt=600" "${at_true[@]}" "${win[@]}" "nbundles=2" "nclans_per_bundle=3" "MUTE=2" "seed=4" \
  "csgin_file=obs/csgS" "vel_out_file=inv/fs"
for m in one te fs; do run_vornal "$m" 3 "par=$m.par"; done
for m in one:6 te:2 fs:2; do
  f="inv/${m%:*}B${m#*:}_0_strength.bin"
  [ "$(stat -c %s "$f")" -eq 24 ] || fail "$f: 6 float32 expected"
  grep -q "^source strength estimate in the model of iteration 0: smallest 0\.[0-9]* (source 2), median 1\.[0-9]*, largest [12]\.[0-9]* (source 4); largest change since the last estimate .* % (source 4); written to $f\$" \
    "log/${m%:*}.out" || fail "${m%:*}: report line: $(grep strength "log/${m%:*}.out")"
done
# Catches strengths applied to the wrong source or not at all in one encoding, a scale that
# is not the least-squares one, and sums that miss a process's sources. Tolerance: the issue's
# 0.5 %; measured 0.02 % (the stabiliser's 0.01/56) and 0.1 % in frequency selection.
$PY - <<'EOF' || fail "the estimates do not match the strengths of the data"
import numpy as np
h = np.fromfile("model/h.bin", "<f4").astype(np.float64)
for name in ("oneB6", "teB2", "fsB2"):
    e = np.fromfile(f"inv/{name}_0_strength.bin", "<f4")
    err = np.abs(e / h - 1).max()
    print(f"strength estimate at the true model, {name}: largest error {100 * err:.3f} %")
    assert err <= 0.005, (name, e, h)
EOF
# Each source alone against its own gather, whatever the bundles of the run.
cmp -s inv/oneB6_0_strength.bin inv/teB2_0_strength.bin ||
  fail "one source per bundle and time encoding estimate different strengths"
# Each source has one owner and its own slot in the reduction: the same file on 1 process of
# one thread.
cp inv/teB2_0_strength.bin te3.bin
OMP_NUM_THREADS=1 timeout 120 "${MPI[@]}" -np 1 -x OMP_NUM_THREADS "$BUILD/vornal" par=te.par >log/te1.out 2>&1 ||
  fail "one process: $(tail -n 3 log/te1.out)"
cmp -s te3.bin inv/teB2_0_strength.bin || fail "the estimate differs between 3 processes and 1"
# The dry run counts the estimates and their propagations.
small_par check.par "FWI=1" "nt=$NT" "maxIter=6" "estimate_source_strength=2" "nbundles=2" "vel_out_file=inv/ck"
run_vornal check 3 --check par=check.par
grep -q "^source strength estimates: 3, in the models of iterations 0 .. 4 (every 2), written to inv/ckB2_0_strength.bin .. inv/ckB2_4_strength.bin (3 files); each adds one propagation per source, 6 propagations, 18 in this run$" \
  log/check.out || fail "dry run: $(grep -i strength log/check.out)"

# ---- Told the true strengths. The fit models every source alone with them: its gathers are
# those of forward modelling bit for bit (the same propagation). An encoded bundle fires each
# source with its strength beside its polarity and delay: at the true model its misfit is the
# rounding of the encoding, a tiny part of the one without the strengths.
small_par told.par "FWI=1" "nt=$NT" "maxIter=0" "vel_ini_file=model/true.bin" "nbundles=2" "seed=3" \
  "misfit=difference" "source_strength_file=model/h.bin" "dat_Err_file=inv/dtold"
run_vornal fit 2 --fit par=told.par fit_model=model/true.bin
grep -q "^fit: source strengths: source_strength_file model/h.bin$" log/fit.out || fail "fit: $(grep '^fit: source' log/fit.out)"
for s in 1 2 3 4 5 6; do
  cmp -s "model/true_mod$s.bin" "obs12/csg$s.bin" || fail "fit: the modelled gather of source $s is not the recorded one"
done
grep -v '^source_strength_file=' told.par | sed 's|^dat_Err_file=.*|dat_Err_file=inv/dblind|' >blind.par
run_vornal told 3 par=told.par
run_vornal blind 3 par=blind.par
$PY - <<'EOF' || fail "an encoded bundle told the true strengths does not fit the data at the true model"
import numpy as np
told, blind = np.fromfile("inv/dtoldB2.dat", "<f4")[0], np.fromfile("inv/dblindB2.dat", "<f4")[0]
print(f"data error at the true model, time-encoded: {told:.3e} told the strengths, {blind:.3e} without")
assert told < 1e-3 * blind, (told, blind)
EOF

# ---- From the smoothed model, 8 iterations of time encoding with the gain misfit: data of
# equal strengths; the data of the strengths with the estimate in the model of iteration 0,
# without it, and told the true strengths.
inv=("FWI=1" "nt=$NT" "nbundles=2" "maxIter=8" "z_fix_v=3" "seed=7" "misfit=gain" "LSEARCH=1")
small_par a.par "${inv[@]}" "csgin_file=eq/csg" "vel_out_file=inv/a" "vel_Err_file=inv/ea"
small_par b.par "${inv[@]}" "estimate_source_strength=8" "vel_out_file=inv/b" "vel_Err_file=inv/eb"
small_par c.par "${inv[@]}" "vel_out_file=inv/c" "vel_Err_file=inv/ec"
small_par d.par "${inv[@]}" "source_strength_file=model/h.bin" "vel_out_file=inv/d" "vel_Err_file=inv/ed"
for r in a b c d; do run_vornal "$r" 3 "par=$r.par"; done
# Catches strengths that are not used from then on, and an encoded source term without them.
# Measured (% of the starting model's error): 70.1 equal strengths, 69.9 told the strengths,
# 69.9 estimated, 172.5 without (diverging). Bounds: the issue's point, and 10 points.
$PY - <<'EOF' || fail "the estimated strengths did not bring the encoded inversion near the one of equal strengths"
import numpy as np
e = {r: np.fromfile(f"inv/e{r}B2.dat", "<f4") for r in "abcd"}
pct = {r: 100 * e[r][-1] / e[r][0] for r in e}
print("model error after 8 iterations in percent of the start: equal strengths {:.1f}, estimated {:.1f}, "
      "told {:.1f}, without {:.1f}".format(*(pct[r] for r in "abdc")))
assert abs(pct["b"] - pct["a"]) <= 1.0 and abs(pct["b"] - pct["d"]) <= 1.0, pct
assert pct["c"] > pct["a"] + 10.0, pct
EOF
# In two stages of 2 and 3 iterations (tools/stages.sh), every 2 iterations: one estimate per
# model, in the first model of each stage and every 2 iterations after, not in the last model
# of a stage (the next stage estimates in it) nor of the run. Catches a model estimated twice
# at a stage change, and an estimate that the last model's misfit would not use.
small_par e.par "${inv[@]}" "maxIter=5" "estimate_source_strength=2" "vel_out_file=inv/e"
MPIRUN="${MPI[*]} -np 3" VORNAL="$BUILD/vornal" bash "$SRC/tools/stages.sh" -i 2,3 e.par 0 0 >log/e.out 2>&1 ||
  fail "e: $(tail -n 5 log/e.out)"
[ "$(grep '^source strength estimate in the model of iteration ' log/e.out | cut -d: -f1 | tr '\n' ,)" = \
  "$(printf 'source strength estimate in the model of iteration %s,' 0 2 4)" ] ||
  fail "estimates in the models of iterations 0, 2, 4 expected, once each: $(grep '^source strength' log/e.out)"
for it in 0 2 4; do [ -s "inv/eB2_${it}_strength.bin" ] || fail "inv/eB2_${it}_strength.bin missing"; done
for it in 1 3 5; do [ -e "inv/eB2_${it}_strength.bin" ] && fail "an estimate written at iteration $it"; done

# ---- A dead shot: the recorded gather of source 3 all zero. An encoded run stops naming it.
mkdir -p dead12
cp obs12/csg?.bin dead12/
head -c $((4 * NT * 56)) /dev/zero >dead12/csg3.bin
small_par dte.par "${at_true[@]}" "nbundles=2" "csgin_file=dead/csg" "vel_out_file=inv/dte" "dat_Err_file=inv/ddte"
if timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=dte.par >log/dte.out 2>&1; then fail "a dead shot was given a strength"; fi
grep -q "^source strength estimate in the model of iteration 0: source 3: its recorded gather holds no energy (a dead shot); leave the source out" \
  log/dte.out || fail "dead shot, encoded: $(grep -v '^I am' log/dte.out | tail -n 3)"
ls inv/dteB2_* inv/ddteB2.dat >/dev/null 2>&1 && fail "the stopped run wrote $(ls inv/dteB2_* inv/ddteB2.dat 2>/dev/null)"
# With one source per bundle the data selection weighs such a source out: here source 3 of the
# wrong polarity, at the true model with the plain difference, whose misfit is then what the
# other five leave (the stabiliser's 0.02 % of their amplitude) rather than twice source 3's
# gather. Catches a source weighed out of the estimate but not of the misfit.
mkdir -p neg12
cp obs12/csg?.bin neg12/
$PY -c "
import numpy as np
(-np.fromfile('obs12/csg3.bin', '<f4')).astype('<f4').tofile('neg12/csg3.bin')"
small_par neg.par "misfit=difference" "${at_true[@]}" "nbundles=6" "csgin_file=neg/csg" "vel_out_file=inv/neg" \
  "dat_Err_file=inv/dneg"
run_vornal neg 3 par=neg.par
grep -q "^warning: source strength estimate in the model of iteration 0: source 3: its modelled and recorded gathers are not positively correlated within the data selection, so its least-squares strength is -0.99.*; it weighs 0 in the misfit for the rest of this run and keeps its strength 1.0000$" \
  log/neg.out || fail "source of the wrong polarity, one source per bundle: $(grep -i 'strength' log/neg.out)"
$PY - <<'EOF' || fail "the source weighed out still enters the misfit"
import numpy as np
err = np.fromfile("inv/dnegB6.dat", "<f4")[0]
norm = np.sqrt(sum(np.sum(np.fromfile(f"obs12/csg{s}.bin", "<f4").astype(np.float64) ** 2) for s in range(1, 7)))
print(f"data error at the true model with source 3 weighed out: {err / norm:.2e} of the data")
assert err < 1e-3 * norm, (err, norm)
EOF
echo "strength: passed"
