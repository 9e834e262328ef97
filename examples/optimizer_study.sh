#!/usr/bin/env bash
# The optimizers against each other: the example (240 x 100 cells, 24 shots) and a larger model
# of the same kind (600 x 150 cells, 30 shots every 200 m, 596 receivers, 3000 steps), each
# inverted as the example is (examples/*.par: the data made with a wavelet the inversion is not
# told, estimated from the data; tools/stages.sh, fmax = 3, 5, 8 Hz and the full band; LSEARCH=1;
# seed=1) with one source per bundle and time-encoded (4 and 6 bundles), by the conjugate
# gradient (cg) and by L-BFGS with memories of 5 and 10 pairs, the time-encoded ones with new
# encoders every 1, 2, 4 and 8 iterations (encode_every). The wavelet is estimated at the start of
# every stage and then every max(2, encode_every) iterations, so that it changes the misfit when
# the encoders do (every 2 iterations, as the example, without new encoders). Prints the tables
# that docs/studies.md gives: per inversion the model error reached, in percent of the starting
# model's, the line-search trials per iteration, the wall-clock time, and the time at which it
# first reached the best model error of the conjugate gradient with one source per bundle; and
# writes every curve of model error against wall-clock time and against propagations into
# RUN_DIR/<model>/curves.txt.
#
#   bash examples/optimizer_study.sh [RUN_DIR]     (default: run-optimizer/ at the project root)
#
# Needs the build (bash tools/build.sh). Environment:
#   VORNAL_BUILD_DIR=DIR  where vornal and the tools are (default: build/ at the project root)
#   VORNAL_NP=N           MPI processes per inversion (default 2)
#   JOBS=N                inversions run at the same time (default 1)
#   MODELS="..."          example and/or larger (default "example larger")
#   ITERS_ENCODED=LIST    iterations of the four stages, time-encoded (default: example 8,8,8,8,
#                         larger 25,25,25,25)
#   ITERS_SINGLE=LIST     iterations of the four stages, one source per bundle (default: example
#                         8,8,8,8, larger 10,10,10,10)
#   ONLY=REGEX            run only the inversions whose <model>/<bundles>_<case> matches
#   TABLE_ONLY=1          print the tables from the runs already in RUN_DIR
#
# Every inversion runs in RUN_DIR/<model>/<bundles>_<case>/ (case: cg, lbfgs5 or lbfgs10, then
# _e<encode_every> when time-encoded), with the example's parameter files under the lines of the
# case (the first line holding a key wins).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/run-optimizer}"
MODELS="${MODELS:-example larger}"

STUDY=optimizer_study.sh
TOOLS="vornal make_quasi_table make_example_models make_wavelet"
# shellcheck source=examples/study_common.sh
source "$ROOT/examples/study_common.sh"

# The models: the lines that make the example's parameter files the model's, the bundle counts
# (time-encoded, one source per bundle) and the iterations of the four stages.
model_lines() {
  case "$1" in
    example) echo "" ;;
    larger) echo "nx=600 nz=150 ns=30 ds=20 ng=596 nt=3000" ;;
  esac
}
model_bundles() { case "$1" in example) echo "4 24" ;; larger) echo "6 30" ;; esac }
model_iters() { # model encoded|single
  case "$1:$2" in
    example:encoded) echo "${ITERS_ENCODED:-8,8,8,8}" ;;
    example:single) echo "${ITERS_SINGLE:-8,8,8,8}" ;;
    larger:encoded) echo "${ITERS_ENCODED:-25,25,25,25}" ;;
    larger:single) echo "${ITERS_SINGLE:-10,10,10,10}" ;;
  esac
}

# The cases of a bundle count: NAME|KEY=VALUE,...
cases_of() { # model bundles
  local encoded=0
  [ "$2" = "$(model_bundles "$1" | cut -d' ' -f1)" ] && encoded=1
  local opt k
  for opt in cg lbfgs5 lbfgs10; do
    local keys="optimizer=cg"
    [ "$opt" = cg ] || keys="optimizer=lbfgs,lbfgs_memory=${opt#lbfgs}"
    if [ "$encoded" -eq 0 ]; then
      echo "$opt|$keys,estimate_wavelet=2"
    else
      for k in 1 2 4 8; do echo "${opt}_e$k|$keys,encode_every=$k,estimate_wavelet=$((k > 2 ? k : 2))"; done
    fi
  done
  # The wavelet estimated at the start of every stage only (_ws): no estimate clears the L-BFGS
  # memory within a stage.
  if [ "$encoded" -eq 0 ]; then
    echo "cg_ws|optimizer=cg,estimate_wavelet=1000"
    echo "lbfgs5_ws|optimizer=lbfgs,lbfgs_memory=5,estimate_wavelet=1000"
  else
    echo "cg_e1_ws|optimizer=cg,encode_every=1,estimate_wavelet=1000"
    for k in 2 4; do echo "lbfgs5_e${k}_ws|optimizer=lbfgs,lbfgs_memory=5,encode_every=$k,estimate_wavelet=1000"; done
  fi
}

# ---- models and data, as examples/run.sh makes them
make_data() { # model
  local m="$1" dir="$RUN/$1"
  [ -s "$dir/obs10/csg1.bin" ] && return 0
  mkdir -p "$dir/log" "$dir/model" "$dir/obs10"
  cd "$dir"
  { tr ' ' '\n' <<<"$(model_lines "$m")"; cat "$ROOT/examples/forward.par"; } | sed '/^$/d' >forward.par
  local nx nz nt
  nx="$(sed -n 's/^nx=//p' forward.par | head -n 1)"
  nz="$(sed -n 's/^nz=//p' forward.par | head -n 1)"
  nt="$(sed -n 's/^nt=//p' forward.par | head -n 1)"
  "$BUILD/make_example_models" --nx "$nx" --nz "$nz" --dx 10 --true model/true.bin --start model/start.bin \
    --linear 1800,3000 >/dev/null
  "$BUILD/make_quasi_table" rand_5003.bin >/dev/null
  "$BUILD/make_wavelet" --nt "$nt" --dt 0.001 --f0 10 --rotate 60 --delay 0.02 --scale 3 --out model/wavelet.bin \
    >/dev/null
  echo "forward modelling of the $m model"
  "${mpi[@]}" "$BUILD/vornal" par=forward.par FWI=0 </dev/null >log/forward.out 2>&1 ||
    die "forward modelling, see $dir/log/forward.out"
}

# One inversion: model, bundles, case line.
invert() {
  local m="$1" nb="$2" c="$3"
  local name lines kind=single
  IFS='|' read -r name lines <<<"$c"
  [ "$nb" = "$(model_bundles "$m" | cut -d' ' -f1)" ] && kind=encoded
  local dir="$RUN/$m/${nb}_$name"
  rm -rf "$dir"
  mkdir -p "$dir/log" "$dir/inv"
  ln -s "$RUN/$m/model" "$RUN/$m/rand_5003.bin" "$RUN/$m/obs10" "$dir/"
  {
    printf 'nbundles=%s\nseed=1\nLSEARCH=1\n' "$nb"
    tr ',' '\n' <<<"$lines"
    tr ' ' '\n' <<<"$(model_lines "$m")"
    cat "$ROOT/examples/invert.par"
  } | sed '/^$/d' >"$dir/invert.par"
  local t0=$SECONDS
  (cd "$dir" && MPIRUN="${mpi[*]}" VORNAL="$BUILD/vornal" bash "$ROOT/tools/stages.sh" -i "$(model_iters "$m" $kind)" \
    invert.par 3 5 8 0 >log/invert.out 2>&1) || die "inversion $dir failed, see $dir/log/invert.out"
  echo $((SECONDS - t0)) >"$dir/seconds"
  echo "done: $m, $nb bundles, $name ($((SECONDS - t0)) s)"
}

if [ "${TABLE_ONLY:-0}" != 1 ]; then
  for m in $MODELS; do make_data "$m"; done
  t0=$SECONDS
  for m in $MODELS; do
    # The expensive inversions (one source per bundle) first, so that the others fill in.
    for nb in $(model_bundles "$m" | tr ' ' '\n' | sort -rn); do
      while IFS= read -r c; do
        [[ "$m/${nb}_${c%%|*}" =~ ${ONLY:-.} ]] || continue
        in_background invert "$m" "$nb" "$c"
      done < <(cases_of "$m" "$nb")
    done
  done
  wait
  echo "inversions: $((SECONDS - t0)) s"
fi

# The tables. Per iteration: the model error (history), the wall-clock time (each stage's
# "Time  spent" line, minutes since its set-up, added over the stages), the propagations (per
# trial one per bundle, per gradient two, per wavelet estimate one).
"$PY" - "$RUN" "$MODELS" <<'PY'
import glob, os, re, sys
import numpy as np
run, models = sys.argv[1], sys.argv[2].split()

def curve(d, nb):
    e = np.fromfile(glob.glob(f"{d}inv/vel_errB*.dat")[0], "<f4").astype(float)
    t, props, trials, unit = [0.0], [0], 0, 0
    base, last, p = 0.0, 0.0, 0
    for line in open(f"{d}log/invert.out").read().split("\n"):
        if line.startswith("== stage"):
            base += last
            last = 0.0
            p += 2 * nb  # the gradient of the stage's starting model
        elif line.startswith("wavelet estimate in the model"):
            p += nb
        elif line.startswith("N1,N2, Stp_ini"):
            n = [int(v) for v in line.split()[3:5]]
            trials += n[0] + n[1]
            unit += "rule: sufficient decrease" in line
            p += nb * (n[0] + n[1])
        elif line.startswith("Time  spent"):
            last = float(line.split()[4]) * 60.0
            t.append(base + last)
            p += 2 * nb  # the gradient of the new model
            props.append(p)
        elif line.startswith("Runtime / Iter"):
            p -= nb  # the stage's last iteration measures the misfit alone
            props[-1] = p
    props[0] = 3 * nb  # iteration 0: the first wavelet estimate and the starting gradient
    n = min(len(e), len(t))
    return e[:n], np.array(t[:n]), np.array(props[:n]), trials, n - 1, unit

for model in models:
    rows = {}
    for d in sorted(glob.glob(f"{run}/{model}/*_*/")):
        nb, case = d.rstrip("/").split("/")[-1].split("_", 1)
        if not os.path.exists(f"{d}seconds"):
            continue
        rows[(int(nb), case)] = curve(d, int(nb))
    if not rows:
        continue
    single = max(nb for nb, _ in rows)
    ref = rows.get((single, "cg"))
    target = ref[0].min() if ref else None
    t_ref = ref[1][int(np.argmin(ref[0]))] if ref else None
    p_ref = ref[2][int(np.argmin(ref[0]))] if ref else None
    e0 = next(iter(rows.values()))[0][0]
    print(f"\n{model}: model error in % of the starting model's ({e0:.4g}); trials per iteration; wall-clock "
          "seconds; the time to reach the best model error of cg with one source per bundle"
          + (f" ({100 * target / e0:.1f} % at {t_ref:.0f} s, {p_ref} propagations)" if ref else ""))
    print("| bundles, optimizer, encode_every | model error at the end (iterations) | best | trials per iteration "
          "(quasi-Newton steps taken at 1 trial) | seconds | propagations | time to the target (fraction of cg's) "
          "| propagations to the target (fraction) |")
    print("|---|---|---|---|---|---|---|---|")
    order = lambda k: (-k[0], k[1].endswith("_ws"), ["cg", "lbfgs5", "lbfgs10"].index(k[1].split("_")[0]), k[1])
    with open(f"{run}/{model}/curves.txt", "w") as f:
        for key in sorted(rows, key=order):
            e, t, p, trials, iterations, unit = rows[key]
            f.write(f"# {key[0]} bundles, {key[1]}: iteration, model error %, seconds, propagations\n")
            for i in range(len(e)):
                f.write(f"{i} {100 * e[i] / e0:.2f} {t[i]:.1f} {p[i]}\n")
            reach, preach = "", ""
            if target is not None:
                hit = np.nonzero(e <= target)[0]
                reach = f"{t[hit[0]]:.0f} s ({t[hit[0]] / t_ref:.2f})" if len(hit) else "not reached"
                preach = f"{p[hit[0]]} ({p[hit[0]] / p_ref:.2f})" if len(hit) else "not reached"
            name = key[1].replace("_ws", ", the wavelet at each stage's start only").replace("_e", ", encode_every=")
            print(f"| {key[0]}, {name} | {100 * e[-1] / e0:.1f} ({len(e) - 1}) | {100 * e.min() / e0:.1f} | "
                  f"{trials / max(iterations, 1):.2f} ({unit}) | {t[-1]:.0f} | {p[-1]} | {reach} | {preach} |")
    print(f"(curves: {run}/{model}/curves.txt)")
PY
