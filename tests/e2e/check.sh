#!/usr/bin/env bash
# vornal --check on the example's parameter files, with the inputs made as examples/run.sh
# makes them: exit 0 with the resolved file names, the layout, the memory of the run's own
# memory line and the propagation counts, and not one file created, changed or touched.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
cp "$SRC/examples/forward.par" "$SRC/examples/invert.par" .
"$BUILD/make_example_models" --nx 240 --nz 100 --dx 10 --true model/true.bin --start model/start.bin >/dev/null
"$BUILD/make_quasi_table" rand_5003.bin >/dev/null
"$BUILD/make_wavelet" --nt 2000 --dt 0.001 --f0 10 --rotate 60 --delay 0.02 --scale 3 --out model/wavelet.bin >/dev/null
mkdir -p obs10

# The check's output goes outside the run directory, whose listing must not change.
OUT="$(mktemp -d)"
trap 'rm -rf "$WORK" "$OUT"' EXIT
listing() { find . -printf '%p %s %T@ %m\n' | sort; }

check() { # out np args...: the dry run on np processes (0: alone, the flag after the arguments)
  local out="$1" np="$2"
  shift 2
  if [ "$np" -eq 0 ]; then
    timeout 120 "$BUILD/vornal" "$@" --check >"$out" 2>&1
  else
    timeout 120 "${MPI[@]}" -np "$np" "$BUILD/vornal" --check "$@" >"$out" 2>&1
  fi
}

has() { # file fragments...: every fragment on a line of the file
  local f="$1" frag
  shift
  for frag in "$@"; do grep -qF -- "$frag" "$f" || fail "$f: no line with '$frag': $(head -c 1500 "$f")"; done
}

unchanged() { # what: the listing of the run directory is the one taken before
  listing >"$OUT/after"
  diff "$OUT/before" "$OUT/after" >&2 || fail "$1 changed the run directory"
}

# ---- Forward modelling, alone and on 3 processes: nothing to read but the model.
listing >"$OUT/before"
check "$OUT/cf1.out" 0 par=forward.par || fail "check of forward.par: $(tail -n 5 "$OUT/cf1.out")"
has "$OUT/cf1.out" "model simulated       model/true.bin (240 x 100 float32, XFAST=F)" \
  "wavelet               model/wavelet.bin (up to 2000 float32)" "wavelet               obs10/csg_SrcWvlt.bin" \
  "gathers               obs10/csg1.bin .. obs10/csg24.bin (24 files)" "log/vornal.log, log/vornal0.log (appended to)" \
  "rank 0: bundles 1..24, sources 1..24" "forward modelling: 24, one per source" "node " \
  "expected wall-clock time on this machine: " "writing the gathers not counted" "check passed"
check "$OUT/cf3.out" 3 par=forward.par || fail "check of forward.par on 3: $(tail -n 5 "$OUT/cf3.out")"
has "$OUT/cf3.out" "rank 0: bundles 1..8, sources 1..8" "rank 2: bundles 17..24, sources 17..24" \
  "log/vornal0.log .. log/vornal2.log"
# Before forward modelling the inversion's recorded data are missing: the run's own stop.
check "$OUT/ci0.out" 3 par=invert.par && fail "check of invert.par without data must fail"
has "$OUT/ci0.out" "read error read_binfile_r2" "cannot open gather file obs10/csg"
unchanged "--check"

# ---- The forward run itself; its memory line is what the check announced, process by process.
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" par=forward.par >log/fwd.out 2>&1 || fail "forward: $(tail -n 5 log/fwd.out)"
for r in 0 1 2; do
  run=$(sed -n "s/^Proc id, memory(MB) for \[csg, fwi_optim, pml, fdtd\] & total: $r //p" log/fwd.out)
  dry=$(sed -n "s/^  rank $r: \([0-9. ]*\) total /\1/p" "$OUT/cf3.out")
  [ -n "$run" ] && [ -n "$dry" ] || fail "memory of rank $r: run '$run', check '$dry'"
  # %g against %.3f of the same MB figures: equal to the last printed digit.
  awk -v a="$run" -v b="$dry" 'BEGIN { n = split(a, x, " "); split(b, y, " ");
    for (i = 1; i <= n; ++i) if (x[i] - y[i] > 0.0006 || y[i] - x[i] > 0.0006) exit 1 }' ||
    fail "memory of rank $r: the run says '$run', the check said '$dry'"
done

# ---- The inversion, on 3 processes (its layout) and alone, with a command-line override.
listing >"$OUT/before"
check "$OUT/ci3.out" 3 par=invert.par || fail "check of invert.par: $(tail -n 5 "$OUT/ci3.out")"
has "$OUT/ci3.out" "inversion, iterations 1..15, 4 bundles of 24 sources, time encoding" \
  "starting model        model/start.bin" "true model            model/true.bin" "/rand_5003.bin" \
  "recorded gathers      obs10/csg1.bin .. obs10/csg24.bin (24 files), 2000 samples x 236 traces" \
  "models                inv/velB4_0.dat .. inv/velB4_15.dat (16 files)" \
  "gradients             inv/grdB4_0.dat .. inv/grdB4_15.dat (16 files)" \
  "data error history    inv/dat_errB4.dat (appended to; new)" "model error history   inv/vel_errB4.dat" \
  "rank 0: bundle 1, sources 1..6" "rank 1: bundle 2, sources 7..12" "rank 2: bundles 3..4, sources 13..24" \
  "misfit (one line-search trial): 4," "misfit and gradient: 8," \
  "per line-search trial (LSEARCH=1): 1 when the parabola" \
  "with 1 to 2 trials per iteration: 184 to 244; each further trial adds 4" "(ranks 0..2): " \
  "wavelet estimates: 8, in the models of iterations 0 .. 14 (every 2), written to inv/velB4_0_wavelet.bin .. inv/velB4_14_wavelet.bin (8 files); each adds one forward modelling of the bundles, 4 propagations, 32 in this run" \
  "expected wall-clock time on this machine: " " with 2 trials per iteration (the parabola's first step" \
  ", the wavelet estimates included" "check passed"
check "$OUT/ci1.out" 0 par=invert.par nbundles=8 || fail "check with nbundles=8: $(tail -n 5 "$OUT/ci1.out")"
has "$OUT/ci1.out" "8 bundles of 24 sources" "inv/velB8_0.dat .. inv/velB8_15.dat" "rank 0: bundles 1..8, sources 1..24" \
  "with 1 to 2 trials per iteration: 368 to 488;"
# The bracketing's search (LSEARCH=0) counts at least 2 trials per iteration.
{ echo "LSEARCH=0"; cat invert.par; } >"$OUT/invert0.par"
check "$OUT/cb.out" 0 "par=$OUT/invert0.par" || fail "check with LSEARCH=0: $(tail -n 5 "$OUT/cb.out")"
has "$OUT/cb.out" "per line-search trial; the trials are not known in advance: at least 2 to bracket" \
  "with 2 trials per iteration: 244; each further trial adds 4" \
  " with 5 trials per iteration (2 to bracket the step and 3 of Brent's method"
unchanged "--check of invert.par"

# ---- Output and log directories are checked, not created; a history's values are counted.
rmdir inv
check "$OUT/cn.out" 0 par=invert.par && fail "check without inv/ must fail"
has "$OUT/cn.out" "the directory inv of vel_out_file = inv/velB4_ does not exist"
[ ! -e inv ] || fail "the check created inv/"
mkdir inv
printf '\0\0\200?\0\0\0@' >inv/dat_errB4.dat
check "$OUT/ch.out" 0 par=invert.par || fail "check with a history: $(tail -n 5 "$OUT/ch.out")"
has "$OUT/ch.out" "inv/dat_errB4.dat (appended to; holds 2 values now)"
mv log log.keep
check "$OUT/cl.out" 0 par=invert.par && fail "check without log/ must fail"
has "$OUT/cl.out" "cannot open report file log/vornal.log for appending"
[ ! -e log ] || fail "the check created log/"

# ---- A line that names no key: the check passes, says so in its last line and ends with
# status 2, alone and on 3 processes. The data selection in force is named in one line.
mv log.keep log
{ echo "estimate_wavlet=2"; echo "nbundles=24"; echo "offset_max=1000"; cat invert.par; } >"$OUT/typo.par"
for np in 0 3; do
  rc=0
  # Standard output alone: mpirun adds a notice of the status on standard error.
  if [ "$np" -eq 0 ]; then
    timeout 120 "$BUILD/vornal" "par=$OUT/typo.par" --check >"$OUT/ct$np.out" 2>/dev/null || rc=$?
  else
    timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" --check "par=$OUT/typo.par" >"$OUT/ct$np.out" 2>/dev/null || rc=$?
  fi
  [ "$rc" -eq 2 ] || fail "check with a misspelt key on $np: status $rc: $(tail -n 3 "$OUT/ct$np.out")"
  has "$OUT/ct$np.out" "warning: parameter file $OUT/typo.par, line 1: estimate_wavlet is not a key (did you mean estimate_wavelet?)" \
    "data selection: offsets 0 to 1000 (length unit); dead traces weigh 0" "check passed"
  [ "$(tail -n 1 "$OUT/ct$np.out")" = "check: 1 line of parameter file $OUT/typo.par names no key (see the warnings above): the run would take it for remarks and keep the defaults. Exit status 2." ] ||
    fail "the last line of the check: $(tail -n 3 "$OUT/ct$np.out")"
done
echo "check: passed"
