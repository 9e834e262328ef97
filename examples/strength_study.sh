#!/usr/bin/env bash
# Each source its own strength, measured. A layered model of the example's kind, larger (600 x
# 150 cells, 30 shots every 200 m, 596 receivers, 3000 steps), its recorded gathers made with
# the built-in wavelet, three times the modelled amplitude and a coupling gain per receiver
# (0.7..1.4), once with 5 % band-limited noise and every shot equally strong, once with a
# strength per shot (0.7..1.4) and no noise, once with both; inverted from the 1-D starting
# model in four stages of frequency continuation (fmax = 3, 5, 8 Hz and the full band, 15
# iterations a stage, LSEARCH=1, seed=1), time-encoded (6 bundles of 5 shots, misfit=gain) and
# with one source per bundle (30 bundles, 8 iterations a stage, the gain as written,
# Derr_mode=1, and misfit=gain), each without and with the strength estimate at the start of
# every stage and every 5 iterations (estimate_source_strength=5), time-encoded also at the
# start of every stage only (15). Then the cost of an estimate
# against one iteration, and the example (examples/*.par, unchanged but for the keys named)
# with recorded data of a strength per shot, with and without the estimate. Prints the tables
# that docs/studies.md gives: the model error after the last iteration in percent of the starting
# model's.
#
#   bash examples/strength_study.sh [RUN_DIR]     (default: run-strength/ at the project root)
#
# Needs the build (bash tools/build.sh). Environment:
#   VORNAL_BUILD_DIR=DIR  where vornal and the tools are (default: build/ at the project root)
#   VORNAL_NP=N           MPI processes per inversion (default 2)
#   JOBS=N                inversions run at the same time (default 1)
#   PARTS="..."           larger (the table), cost (an estimate against an iteration), example
#                         (default "larger cost example")
#   ONLY=REGEX            run only the inversions whose <part>/<data>/<bundles>_<case> matches
#   TABLE_ONLY=1          print the tables from the runs already in RUN_DIR
#
# Every part has its directory RUN_DIR/<part> with the true and starting models and the data
# sets (RUN_DIR/<part>/<data>/obs10), and every inversion runs in
# RUN_DIR/<part>/<data>/<bundles>_<case>/ with seed=1, so that the runs of one bundle count
# draw the same encoders.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/run-strength}"
PARTS="${PARTS:-larger cost example}"

STUDY=strength_study.sh
TOOLS="vornal make_quasi_table make_example_models make_wavelet"
# shellcheck source=examples/study_common.sh
source "$ROOT/examples/study_common.sh"
parval() { sed -n "s/^$1.//p" "$2" | head -n 1; }

# The larger model's lines over both parameter files of the example (the first line of a key
# wins): data made with the built-in wavelet, no wavelet estimate.
larger_lines() {
  printf '%s\n' "nx=600" "nz=150" "ns=30" "s1=5" "ds=20" "ng=596" "g1=3" "dg=1" "nt=3000" "srcwvlt_file=n/a" \
    "estimate_wavelet=0"
}

# ---- models and data. larger: clean gathers of the built-in wavelet, then the three data sets
# (Python, seeded). example: the example's forward modelling, with and without a strength per
# shot (source_strength_file).
make_larger() {
  local dir="$RUN/larger"
  [ -s "$dir/strengths_noise/obs10/csg30.bin" ] && return 0
  mkdir -p "$dir/log" "$dir/model" "$dir/clean/obs10" "$dir/clean/log"
  cd "$dir"
  { larger_lines; cat "$ROOT/examples/forward.par"; } >forward.par
  "$BUILD/make_example_models" --nx 600 --nz 150 --dx 10 --true model/true.bin --start model/start.bin \
    --linear 1800,3000 >/dev/null
  "$BUILD/make_quasi_table" rand_5003.bin >/dev/null
  echo "forward modelling of the larger model"
  (cd clean && ln -sf ../model ../rand_5003.bin . &&
    "${mpi[@]}" "$BUILD/vornal" par=../forward.par FWI=0 </dev/null >log/forward.out 2>&1) ||
    die "forward modelling, see $dir/clean/log/forward.out"
  "$PY" - "$dir" <<'PY'
import os, sys
import numpy as np
d = sys.argv[1]
ns, ng, nt, dt = 30, 596, 3000, 0.001
rng = np.random.default_rng(23)
coupling = rng.uniform(0.7, 1.4, ng)
strength = rng.uniform(0.7, 1.4, ns)
strength.astype("<f4").tofile(f"{d}/model/strength.bin")
f = np.fft.rfftfreq(nt, dt)
band = np.clip(np.minimum((f - 2.0) / 2.0, (25.0 - f) / 5.0), 0, 1)
band = 0.5 - 0.5 * np.cos(np.pi * band)
for s in ("gains_noise", "strengths", "strengths_noise"):
    os.makedirs(f"{d}/{s}/obs10", exist_ok=True)
for i in range(1, ns + 1):
    g = 3.0 * coupling[:, None] * np.fromfile(f"{d}/clean/obs10/csg{i}.bin", "<f4").reshape(ng, nt).astype(np.float64)
    n = np.fft.irfft(np.fft.rfft(rng.standard_normal((ng, nt)), axis=1) * band, nt, axis=1)
    n /= np.sqrt(np.mean(n * n))
    h = strength[i - 1]
    for name, data in (("gains_noise", g + 0.05 * np.sqrt(np.mean(g * g)) * n), ("strengths", h * g),
                       ("strengths_noise", h * g + 0.05 * np.sqrt(np.mean((h * g) ** 2)) * n)):
        data.astype("<f4").tofile(f"{d}/{name}/obs10/csg{i}.bin")
print(f"larger model: {ns} shots, strengths {strength.min():.3f}..{strength.max():.3f}")
PY
}

make_example() {
  local dir="$RUN/example"
  [ -s "$dir/strengths/obs10/csg24.bin" ] && return 0
  mkdir -p "$dir/model" "$dir/equal/obs10" "$dir/strengths/obs10" "$dir/equal/log" "$dir/strengths/log"
  cd "$dir"
  cp "$ROOT/examples/forward.par" forward.par
  "$BUILD/make_example_models" --nx 240 --nz 100 --dx 10 --true model/true.bin --start model/start.bin \
    --linear 1800,3000 >/dev/null
  "$BUILD/make_quasi_table" rand_5003.bin >/dev/null
  "$BUILD/make_wavelet" --nt 2000 --dt 0.001 --f0 10 --rotate 60 --delay 0.02 --scale 3 --out model/wavelet.bin \
    >/dev/null
  "$PY" -c "
import numpy as np
np.random.default_rng(29).uniform(0.7, 1.4, 24).astype('<f4').tofile('model/strength.bin')"
  echo "forward modelling of the example, with and without a strength per shot"
  for s in equal strengths; do
    local extra=()
    [ "$s" = strengths ] && extra=("source_strength_file=model/strength.bin")
    { printf '%s\n' "${extra[@]}"; cat forward.par; } | sed '/^$/d' >"$s/forward.par"
    (cd "$s" && ln -sf ../model ../rand_5003.bin . &&
      "${mpi[@]}" "$BUILD/vornal" par=forward.par FWI=0 </dev/null >log/forward.out 2>&1) ||
      die "forward modelling, see $dir/$s/log/forward.out"
  done
}

# The cases: PART|DATA|BUNDLES|NAME|KEY=VALUE,...|ITERATIONS PER STAGE
cases_of() {
  case "$1" in
    larger)
      for d in gains_noise strengths strengths_noise; do
        echo "larger|$d|6|plain|misfit=gain|15,15,15,15"
        echo "larger|$d|6|estimate|misfit=gain,estimate_source_strength=5|15,15,15,15"
        echo "larger|$d|6|stage_estimate|misfit=gain,estimate_source_strength=15|15,15,15,15"
      done
      echo "larger|strengths_noise|6|plain100|misfit=gain|25,25,25,25"
      echo "larger|strengths_noise|6|estimate100|misfit=gain,estimate_source_strength=5|25,25,25,25"
      echo "larger|strengths_noise|30|derr1|Derr_mode=1|8,8,8,8"
      echo "larger|strengths_noise|30|derr1_estimate|Derr_mode=1,estimate_source_strength=5|8,8,8,8"
      echo "larger|strengths_noise|30|gain|misfit=gain|8,8,8,8"
      echo "larger|strengths_noise|30|gain_estimate|misfit=gain,estimate_source_strength=5|8,8,8,8"
      ;;
    example)
      # The example as it is (difference, estimate_wavelet=2), on its data and on data of a
      # strength per shot, without and with the strength estimate.
      echo "example|equal|4|as_is||"
      echo "example|equal|4|estimate2|estimate_source_strength=2|"
      echo "example|strengths|4|as_is||"
      echo "example|strengths|4|estimate2|estimate_source_strength=2|"
      echo "example|strengths|4|estimate4|estimate_source_strength=4|"
      echo "example|strengths|4|gain_estimate2|misfit=gain,estimate_source_strength=2|"
      echo "example|strengths|24|as_is||"
      echo "example|strengths|24|estimate2|estimate_source_strength=2|"
      ;;
  esac
}

invert() { # case line
  local part data nb name lines iters
  IFS='|' read -r part data nb name lines iters <<<"$1"
  local dir="$RUN/$part/$data/${nb}_$name"
  rm -rf "$dir"
  mkdir -p "$dir/log" "$dir/inv"
  ln -s "$RUN/$part/model" "$RUN/$part/rand_5003.bin" "$RUN/$part/$data/obs10" "$dir/"
  {
    printf 'nbundles=%s\nseed=1\nLSEARCH=1\n' "$nb"
    tr ',' '\n' <<<"$lines"
    [ "$part" = larger ] && larger_lines
    cat "$ROOT/examples/invert.par"
  } | sed '/^$/d' >"$dir/invert.par"
  local stage_iters=()
  [ -n "$iters" ] && stage_iters=(-i "$iters")
  local t0=$SECONDS
  (cd "$dir" && MPIRUN="${mpi[*]}" VORNAL="$BUILD/vornal" bash "$ROOT/tools/stages.sh" "${stage_iters[@]}" \
    invert.par 3 5 8 0 >log/invert.out 2>&1) || die "inversion $dir failed, see $dir/log/invert.out"
  echo $((SECONDS - t0)) >"$dir/seconds"
  echo "done: $part, $data, $nb bundles, $name ($((SECONDS - t0)) s)"
}

# The cost of an estimate: the misfit and gradient of the starting model (maxIter=0) without
# and with the estimate (estimate_source_strength=1), three times each, alternated; the
# difference of the medians against the wall-clock time per iteration of the inversions above.
cost() {
  local dir="$RUN/larger/cost"
  mkdir -p "$dir/log" "$dir/inv"
  cd "$dir"
  ln -sf "$RUN/larger/model" "$RUN/larger/rand_5003.bin" "$RUN/larger/strengths_noise/obs10" .
  local nb
  for nb in 6 30; do
    for k in 0 1; do
      { printf 'nbundles=%s\nseed=1\nmaxIter=0\nmisfit=gain\nestimate_source_strength=%s\n' "$nb" "$k"
        larger_lines; cat "$ROOT/examples/invert.par"; } >"c${nb}_$k.par"
    done
    for rep in 1 2 3; do
      for k in 0 1; do
        local t0
        t0=$(date +%s%N)
        "${mpi[@]}" "$BUILD/vornal" "par=c${nb}_$k.par" </dev/null >"log/c${nb}_${k}_$rep.out" 2>&1 ||
          die "cost run, see $dir/log/c${nb}_${k}_$rep.out"
        awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }' >"log/c${nb}_${k}_$rep.seconds"
      done
    done
  done
  echo "done: cost"
}

if [ "${TABLE_ONLY:-0}" != 1 ]; then
  for part in $PARTS; do
    case "$part" in
      larger | cost) make_larger ;;
      example) make_example ;;
    esac
  done
  t0=$SECONDS
  for part in $PARTS; do
    [ "$part" = cost ] && continue
    while IFS= read -r c; do
      IFS='|' read -r cpart cdata cnb cname _ _ <<<"$c"
      [[ "$cpart/$cdata/${cnb}_$cname" =~ ${ONLY:-.} ]] || continue
      in_background invert "$c"
    done < <(cases_of "$part")
  done
  wait
  [[ " $PARTS " == *" cost "* ]] && cost
  echo "inversions: $((SECONDS - t0)) s"
fi

# The tables.
"$PY" - "$RUN" <<'PY'
import glob, os, re, sys
import numpy as np
run = sys.argv[1]
rows = {}
for d in sorted(glob.glob(f"{run}/*/*/*_*/")):
    part, data, tail = d.rstrip("/").split("/")[-3:]
    nb, case = tail.split("_", 1)
    errs = glob.glob(f"{d}inv/vel_errB*.dat")
    if not errs or not os.path.exists(f"{d}seconds"):
        continue
    e = np.fromfile(errs[0], "<f4")
    out = open(f"{d}log/invert.out").read()
    est = len(re.findall(r"^source strength estimate in the model", out, re.M))
    rt = [float(x) for x in re.findall(r"^Runtime / Iter = (\S+)", out, re.M)]
    rows[(part, data, int(nb), case)] = (100 * e[-1] / e[0], len(e) - 1, est, int(open(f"{d}seconds").read()), e[-1])

def cell(r):
    return "" if r is None else f"{r[0]:.1f} ({r[1]} it., {r[2]} estimates; {r[3]} s)"

names = {"gains_noise": "receiver gains and 5 % band-limited noise, every shot equally strong",
         "strengths": "receiver gains, a strength per shot (0.7-1.4), no noise",
         "strengths_noise": "receiver gains, a strength per shot and 5 % noise"}
if any(k[0] == "larger" for k in rows):
    print("\nlarger (600 x 150, 30 shots): model error after the last iteration, % of the starting model's")
    print("| recorded data | without the estimate | estimate_source_strength=5 | at the start of every stage only (15) |")
    print("|---|---|---|---|")
    for data, nb, a, b, c, what in (
            ("gains_noise", 6, "plain", "estimate", "stage_estimate", "time-encoded (6 bundles), 60 iterations"),
            ("strengths", 6, "plain", "estimate", "stage_estimate", "time-encoded, 60 iterations"),
            ("strengths_noise", 6, "plain", "estimate", "stage_estimate", "time-encoded, 60 iterations"),
            ("strengths_noise", 6, "plain100", "estimate100", "-", "time-encoded, 100 iterations"),
            ("strengths_noise", 30, "derr1", "derr1_estimate", "-", "one source per bundle, 32 iterations, Derr_mode=1"),
            ("strengths_noise", 30, "gain", "gain_estimate", "-", "one source per bundle, 32 iterations, misfit=gain")):
        r = [rows.get(("larger", data, nb, k)) for k in (a, b, c)]
        if any(r):
            print(f"| {names[data]}; {what} | " + " | ".join(cell(x) for x in r) + " |")
if any(k[0] == "example" for k in rows):
    base = rows.get(("example", "equal", 4, "as_is"))
    print("\nexample (240 x 100, 24 shots, 15 iterations): model error after the last iteration "
          "(% of the starting model's)")
    print("| recorded data | bundles | case | model error |")
    print("|---|---|---|---|")
    for (part, data, nb, case), r in sorted(rows.items()):
        if part == "example":
            print(f"| {data} | {nb} | {case} | {r[4]:.4g} ({r[0]:.1f} %; {r[2]} estimates; {r[3]} s) |")
# The cost: medians of the alternated runs; the iteration from "Runtime / Iter" of the
# inversions of the table.
cdir = f"{run}/larger/cost/log"
if os.path.isdir(cdir):
    print("\ncost of an estimate (larger model, wall-clock s, medians of 3 alternated runs):")
    for nb, it_case in ((6, "plain"), (30, "gain")):
        t = {k: [float(open(p).read()) for p in glob.glob(f"{cdir}/c{nb}_{k}_*.seconds")] for k in (0, 1)}
        if not t[0] or not t[1]:
            continue
        est = np.median(t[1]) - np.median(t[0])
        out = f"{run}/larger/strengths_noise/{nb}_{it_case}/log/invert.out"
        per = [60 * float(x) for x in re.findall(r"^Runtime / Iter = (\S+)", open(out).read(), re.M)] if os.path.exists(out) else []
        line = f"  {nb} bundles: gradient of the starting model {np.median(t[0]):.1f} s, with an estimate {np.median(t[1]):.1f} s: the estimate {est:.1f} s"
        if per:
            line += f"; one iteration {np.mean(per):.1f} s (mean of the stages' Runtime / Iter): {est / np.mean(per):.2f} iterations"
        print(line)
PY
