#!/usr/bin/env bash
# The misfit kinds on recorded data whose amplitude is not the modelled one: the example's
# survey (and a larger model of the same kind), its recorded gathers made with the built-in
# wavelet and multiplied by 3, and once more field-like (a coupling gain per receiver and a
# strength per shot, each drawn from 0.7..1.4, and band-limited noise at 5 % of each gather's
# RMS), inverted as the example is (tools/stages.sh, fmax = 3, 5, 8 Hz and the full band,
# LSEARCH=1, a fixed seed) from its 1-D starting model with the built-in wavelet, time-encoded
# and with one source per bundle, for every misfit: Derr_mode=1 as written, gain, difference
# (without and with estimate_wavelet=2) and correlation; the stabiliser eps_misfit of gain
# and correlation at 0, 0.001, 0.01 and 0.1 on the field-like data; and envelope against
# difference in one full-band stage, from a starting model too far for the full band. Prints
# the tables that docs/studies.md gives: the model error after the last iteration in percent of the
# starting model's, and how many line searches the parabola decided.
#
#   bash examples/misfit_study.sh [RUN_DIR]     (default: run-misfit/ at the project root)
#
# Needs the build (bash tools/build.sh). Environment:
#   VORNAL_BUILD_DIR=DIR  where vornal and the tools are (default: build/ at the project root)
#   VORNAL_NP=N           MPI processes per inversion (default 2)
#   JOBS=N                inversions run at the same time (default 1)
#   MODELS="..."          example and/or larger (default "example larger"); the larger model is
#                         480 x 150 cells, 40 shots every 120 m, 476 receivers, 3000 steps
#   PARTS="..."           main (the kinds), eps (the stabiliser), envelope (one full-band stage)
#                         (default "main eps envelope"; envelope on the example only)
#   ONLY=REGEX            run only the inversions whose <model>/<data>/<bundles>_<case> matches
#   TABLE_ONLY=1          print the tables from the runs already in RUN_DIR
#
# Every model has its directory RUN_DIR/<model> with the true and starting models and the
# data sets x3 and field (RUN_DIR/<model>/<data>/obs10), and every inversion runs in
# RUN_DIR/<model>/<data>/<bundles>_<case>/ with the example's parameter files and seed=1, so
# that the runs of one bundle count draw the same encoders.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/run-misfit}"
MODELS="${MODELS:-example larger}"
PARTS="${PARTS:-main eps envelope}"

STUDY=misfit_study.sh
TOOLS="vornal make_quasi_table make_example_models"
# shellcheck source=examples/study_common.sh
source "$ROOT/examples/study_common.sh"

# The models: size lines for both parameter files, bundle counts (encoded, one per source), the
# iterations of the four stages.
model_lines() {
  case "$1" in
    example) echo "" ;;
    larger) echo "nx=480 nz=150 ns=40 ds=12 ng=476 nt=3000" ;;
  esac
}
model_bundles() { case "$1" in example) echo "4 24" ;; larger) echo "8 40" ;; esac }
model_iters() { case "$1" in example) echo "3,4,4,4" ;; larger) echo "5,5,5,5" ;; esac }

# The cases: NAME|KEY=VALUE,...|STAGES|ITERATIONS (empty: the model's) |DATA SETS
cases_of() { # part model
  case "$1" in
    main)
      for d in x3 field; do
        echo "derr1|Derr_mode=1,estimate_wavelet=0|3 5 8 0||$d"
        echo "gain|misfit=gain,estimate_wavelet=0|3 5 8 0||$d"
        echo "difference|misfit=difference,estimate_wavelet=0|3 5 8 0||$d"
        echo "difference_w|misfit=difference,estimate_wavelet=2|3 5 8 0||$d"
        echo "correlation|misfit=correlation,estimate_wavelet=0|3 5 8 0||$d"
      done
      ;;
    eps)
      for e in 0 0.001 0.1; do
        echo "gain_eps$e|misfit=gain,estimate_wavelet=0,eps_misfit=$e|3 5 8 0||field"
        echo "correlation_eps$e|misfit=correlation,estimate_wavelet=0,eps_misfit=$e|3 5 8 0||field"
      done
      ;;
    envelope)
      [ "$2" = example ] || return 0
      echo "difference_w_1stage|misfit=difference,estimate_wavelet=2|0|15|x3"
      echo "envelope_w_1stage|misfit=envelope,estimate_wavelet=2|0|15|x3"
      echo "envelope_w|misfit=envelope,estimate_wavelet=2|3 5 8 0||x3"
      ;;
  esac
}

# ---- models and data
make_data() { # model
  local m="$1" dir="$RUN/$1"
  [ -s "$dir/field/obs10/csg1.bin" ] && return 0
  mkdir -p "$dir/log" "$dir/model" "$dir/clean/obs10" "$dir/x3/obs10" "$dir/field/obs10"
  cd "$dir"
  # Data made with the built-in wavelet, which the inversions start from (the first line of a
  # key wins).
  { echo "srcwvlt_file=n/a"; tr ' ' '\n' <<<"$(model_lines "$m")"; cat "$ROOT/examples/forward.par"; } >forward.par
  local nx nz
  nx="$(sed -n 's/^nx=//p' forward.par | head -n 1)"
  nz="$(sed -n 's/^nz=//p' forward.par | head -n 1)"
  "$BUILD/make_example_models" --nx "$nx" --nz "$nz" --dx 10 --true model/true.bin --start model/start.bin \
    --linear 1800,3000 >/dev/null
  "$BUILD/make_quasi_table" rand_5003.bin >/dev/null
  echo "forward modelling of the $m model"
  (cd clean && ln -sf ../model ../rand_5003.bin . && mkdir -p log &&
    "${mpi[@]}" "$BUILD/vornal" par=../forward.par FWI=0 </dev/null >log/forward.out 2>&1) ||
    die "forward modelling, see $dir/clean/log/forward.out"
  # x3: the gathers times 3. field: times 3, a gain per receiver and a strength per shot in
  # 0.7..1.4, and Gaussian noise band-limited to 2..25 Hz at 5 % of each gather's RMS; seeded.
  "$PY" - "$dir" "$(sed -n 's/^ns=//p' forward.par | head -n 1)" "$(sed -n 's/^ng=//p' forward.par | head -n 1)" \
    "$(sed -n 's/^nt=//p' forward.par | head -n 1)" <<'PY'
import sys
import numpy as np
d, ns, ng, nt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
dt = 0.001
rng = np.random.default_rng(23)
coupling = rng.uniform(0.7, 1.4, ng)
strength = rng.uniform(0.7, 1.4, ns)
f = np.fft.rfftfreq(nt, dt)
band = np.clip(np.minimum((f - 2.0) / 2.0, (25.0 - f) / 5.0), 0, 1)
band = 0.5 - 0.5 * np.cos(np.pi * band)
for i in range(1, ns + 1):
    g = np.fromfile(f"{d}/clean/obs10/csg{i}.bin", "<f4").reshape(ng, nt).astype(np.float64)
    (3.0 * g).astype("<f4").tofile(f"{d}/x3/obs10/csg{i}.bin")
    g = 3.0 * strength[i - 1] * coupling[:, None] * g
    n = np.fft.irfft(np.fft.rfft(rng.standard_normal((ng, nt)), axis=1) * band, nt, axis=1)
    n *= 0.05 * np.sqrt(np.mean(g * g)) / np.sqrt(np.mean(n * n))
    (g + n).astype("<f4").tofile(f"{d}/field/obs10/csg{i}.bin")
print(f"data x3 and field-like: {ns} gathers of {ng} x {nt}")
PY
}

# One inversion: model, bundles, case line.
invert() {
  local m="$1" nb="$2" c="$3"
  local name lines stages iters data
  IFS='|' read -r name lines stages iters data <<<"$c"
  [ -n "$iters" ] || iters="$(model_iters "$m")"
  local dir="$RUN/$m/$data/${nb}_$name"
  rm -rf "$dir"
  mkdir -p "$dir/log" "$dir/inv"
  ln -s "$RUN/$m/model" "$RUN/$m/rand_5003.bin" "$RUN/$m/$data/obs10" "$dir/"
  {
    printf 'nbundles=%s\nseed=1\nLSEARCH=1\n' "$nb"
    tr ',' '\n' <<<"$lines"
    tr ' ' '\n' <<<"$(model_lines "$m")"
    cat "$ROOT/examples/invert.par"
  } | sed '/^$/d' >"$dir/invert.par"
  local t0=$SECONDS
  # shellcheck disable=SC2086  # the stages are words
  (cd "$dir" && MPIRUN="${mpi[*]}" VORNAL="$BUILD/vornal" bash "$ROOT/tools/stages.sh" -i "$iters" invert.par \
    $stages >log/invert.out 2>&1) || die "inversion $dir failed, see $dir/log/invert.out"
  echo $((SECONDS - t0)) >"$dir/seconds"
  echo "done: $m, $data, $nb bundles, $name ($((SECONDS - t0)) s)"
}

if [ "${TABLE_ONLY:-0}" != 1 ]; then
  for m in $MODELS; do make_data "$m"; done
  t0=$SECONDS
  for part in $PARTS; do
    for m in $MODELS; do
      for nb in $(model_bundles "$m"); do
        while IFS= read -r c; do
          [ -n "$c" ] || continue
          IFS='|' read -r cname _ _ _ cdata <<<"$c"
          [[ "$m/$cdata/${nb}_$cname" =~ ${ONLY:-.} ]] || continue
          in_background invert "$m" "$nb" "$c"
        done < <(cases_of "$part" "$m")
      done
    done
  done
  wait
  echo "inversions: $((SECONDS - t0)) s"
fi

# The tables: model error after the last iteration in percent of the starting model's; the
# line searches that the parabola decided, of all; the wall-clock time.
"$PY" - "$RUN" "$MODELS" <<'PY'
import glob, os, re, sys
import numpy as np
run, models = sys.argv[1], sys.argv[2].split()
rows = {}
for d in sorted(glob.glob(f"{run}/*/*/*_*/")):
    model, data, tail = d.rstrip("/").split("/")[-3:]
    nb, case = tail.split("_", 1)
    errs = glob.glob(f"{d}inv/vel_errB*.dat")
    if model not in models or not errs or not os.path.exists(f"{d}seconds"):
        continue
    e = np.fromfile(errs[0], "<f4")
    out = open(f"{d}log/invert.out").read()
    searches = len(re.findall(r"^N1,N2", out, re.M))
    parabola = len(re.findall(r"rule: parabola", out))
    rows[(model, data, int(nb), case)] = (100 * e[-1] / e[0], len(e) - 1, parabola, searches,
                                          int(open(f"{d}seconds").read()))
names = {"derr1": "Derr_mode=1 as written", "gain": "gain", "difference": "difference",
         "difference_w": "difference, estimate_wavelet=2", "correlation": "correlation"}
for model in models:
    cols = sorted({(d, nb) for (m, d, nb, c) in rows if m == model and d in ("x3", "field")},
                  key=lambda k: (k[0] != "x3", k[1] != min(nb for (m, _, nb, _) in rows if m == model)))
    if not cols:
        continue
    enc = lambda nb: "time-encoded" if nb == min(n for (m, _, n, _) in rows if m == model) else "one source per bundle"
    print(f"\n{model}: model error after the last iteration, % of the starting model's "
          "(searches decided by the parabola / all; seconds)")
    print("| misfit | " + " | ".join(f"{'data x3' if d == 'x3' else 'field-like'}, {enc(nb)} ({nb})" for d, nb in cols) + " |")
    print("|---|" + "---|" * len(cols))
    cases = sorted({c for (m, d, nb, c) in rows if m == model}, key=lambda c: (list(names) + [c]).index(c)
                   if c in names else 100 + hash(c) % 1000)
    for c in cases:
        cells = []
        for d, nb in cols:
            r = rows.get((model, d, nb, c))
            cells.append("" if r is None else f"{r[0]:.1f} ({r[2]}/{r[3]}; {r[4]} s)")
        if any(cells):
            print(f"| {names.get(c, c)} | " + " | ".join(cells) + " |")
PY
