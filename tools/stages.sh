#!/usr/bin/env bash
# Frequency continuation: an inversion run in stages of rising fmax, each stage continuing
# (extIter) from the last model of the one before.
#
#   bash tools/stages.sh [-i ITERS] [-k KEY=VALUES]... PARFILE FMAX [FMAX...] [-- VORNAL_ARGS...]
#
#   PARFILE   the run's parameter file (an inversion, FWI=1); it is not changed
#   FMAX      the cut-off of each stage in Hz, in order (e.g. 3 5 8); 0 runs the full band
#   -i ITERS  iterations per stage: one number for every stage, or one per stage separated by
#             commas (5,5,10); default: the iterations of PARFILE (maxIter - extIter) shared
#             out evenly, the remainder to the last stages
#   -k KEY=VALUES  a parameter-file key set per stage: one value for every stage, or one per
#             stage separated by commas (-k smooth_x=60,36,22,0); repeatable
#   VORNAL_ARGS  command-line overrides passed to every stage (TOW=0, nbundles=8, ...)
#
# Environment:
#   VORNAL   the program (default: build/vornal at the project root)
#   MPIRUN   the launcher with its options, word-split (default: "mpirun -np 2")
#
# For every stage k the script writes PARFILE's name with .stage<k> appended, a copy of
# PARFILE under three lines that override it (the first line holding a key wins):
#   fmax=<FMAX of stage k>
#   extIter=<iterations done before stage k>
#   maxIter=<extIter + iterations of stage k>
# (and KEY=<value of stage k> for every -k) and runs it. It also writes PARFILE's name with
# .stages appended: one line per stage begun, "<stage> <fmax> <first iteration>", the first
# iteration whose values the stage appends to the histories (0 for the first stage of a fresh
# run, which records its starting model); tools/vornal_plot.py errors --stages reads it. The stages write into the same result files: models and gradients numbered
# on from stage to stage, the histories appended to. A stage that fails stops the script
# with its status. A stage that ends early because its misfit could not be lowered any more
# ("inversion stopped at iteration K", status 0) is followed by the next stage from the last
# model it wrote, that of iteration K-1 (the later stages keep their iteration counts).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VORNAL="${VORNAL:-$ROOT/build/vornal}"
read -r -a LAUNCH <<<"${MPIRUN:-mpirun -np 2}"

die() {
  printf 'stages.sh: %s\n' "$*" >&2
  exit 2
}
# First value of KEY in a parameter file, as the program reads it (key at column 1, one
# separator character, the value up to the first blank, comma or slash).
parval() { sed -n "s/^$1.//p" "$2" | head -n 1 | sed 's/[ ,\/].*//'; }
is_int() { [[ "$1" =~ ^[0-9]+$ ]]; }

iters=""
keys=()  # -k KEY=VALUES, in the order given
while [ "${1:-}" = "-i" ] || [ "${1:-}" = "-k" ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  if [ "$1" = "-i" ]; then
    iters="$2"
  else
    [[ "$2" =~ ^[A-Za-z_][A-Za-z0-9_]*=.+$ ]] || die "-k $2: give KEY=VALUE or KEY=V1,V2,..."
    keys+=("$2")
  fi
  shift 2
done
[ $# -ge 2 ] || die "usage: bash tools/stages.sh [-i ITERS] [-k KEY=VALUES]... PARFILE FMAX [FMAX...] [-- VORNAL_ARGS...]"
par="$1"
shift
[ -f "$par" ] || die "parameter file $par not found"
fmaxes=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [[ "$1" =~ ^[0-9]+([.][0-9]*)?$ ]] || die "FMAX must be a number of Hz, found '$1'"
  fmaxes+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
nst=${#fmaxes[@]}
[ "$nst" -ge 1 ] || die "no FMAX given"
[ -x "$VORNAL" ] || die "$VORNAL not found: build first (bash tools/build.sh) or set VORNAL"

ext0="$(parval extIter "$par")"
ext0="${ext0:-0}"
max0="$(parval maxIter "$par")"
max0="${max0:-20}"
is_int "$ext0" || die "extIter of $par is not a whole number: $ext0"
is_int "$max0" || die "maxIter of $par is not a whole number: $max0"

# Iterations of every stage.
per=()
if [ -z "$iters" ]; then
  total=$((max0 - ext0))
  [ "$total" -ge "$nst" ] || die "$par asks for $total iterations (maxIter - extIter), fewer than the $nst stages"
  for ((k = 0; k < nst; k++)); do per+=($(((total * (k + 1)) / nst - (total * k) / nst))); done
else
  IFS=, read -r -a per <<<"$iters"
  [ "${#per[@]}" -eq 1 ] && for ((k = 1; k < nst; k++)); do per+=("${per[0]}"); done
  [ "${#per[@]}" -eq "$nst" ] || die "-i $iters: give one count, or one for each of the $nst stages"
  for n in "${per[@]}"; do is_int "$n" && [ "$n" -ge 1 ] || die "-i $iters: counts must be whole numbers >= 1"; done
fi

# The values of every -k key, one per stage.
declare -A keyval
for kv in "${keys[@]}"; do
  key="${kv%%=*}"
  IFS=, read -r -a vals <<<"${kv#*=}"
  [ "${#vals[@]}" -eq 1 ] && for ((k = 1; k < nst; k++)); do vals+=("${vals[0]}"); done
  [ "${#vals[@]}" -eq "$nst" ] || die "-k $kv: give one value, or one for each of the $nst stages"
  for ((k = 0; k < nst; k++)); do keyval[$key,$k]="${vals[$k]}"; done
done

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
record="$par.stages"
printf '# stages of tools/stages.sh for %s: stage, fmax (Hz, 0 the full band), first iteration in the histories\n' \
  "$par" >"$record"
ext="$ext0"
for ((k = 0; k < nst; k++)); do
  f="${fmaxes[$k]}"
  max=$((ext + per[k]))
  stage="$par.stage$((k + 1))"
  {
    printf 'fmax=%s\nextIter=%s\nmaxIter=%s\n' "$f" "$ext" "$max"
    for kv in "${keys[@]}"; do
      key="${kv%%=*}"
      printf '%s=%s\n' "$key" "${keyval[$key,$k]}"
    done
    cat "$par"
  } >"$stage"
  first=$((ext + 1))
  [ "$ext" -eq 0 ] && first=0  # a fresh run records its starting model as iteration 0
  printf '%d %s %d\n' $((k + 1)) "$f" "$first" >>"$record"
  band="fmax=$f Hz"
  [[ "$f" =~ ^0*([.]0*)?$ ]] && band="full band (fmax=$f)"
  printf '== stage %d of %d: %s, iterations %d..%d (%s)\n' $((k + 1)) "$nst" "$band" $((ext + 1)) "$max" "$stage"
  # The stage's standard output passes through and is kept, to see where the stage stopped.
  status=0
  "${LAUNCH[@]}" "$VORNAL" "par=$stage" "$@" | tee "$out" || status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    printf 'stages.sh: stage %d (fmax=%s) failed with status %d\n' $((k + 1)) "$f" "$status" >&2
    exit "$status"
  fi
  # A stage whose misfit cannot be lowered any more (common once a band is fitted) ends early
  # with status 0; its last written model is that of the iteration before, where the next
  # stage goes on.
  stopped="$(sed -n 's/^inversion stopped at iteration \([0-9][0-9]*\):.*/\1/p' "$out" | tail -n 1)"
  if [ -n "$stopped" ]; then
    max=$((stopped - 1))
    printf 'stages.sh: stage %d stopped early at iteration %d; the next stage continues from iteration %d\n' \
      $((k + 1)) "$stopped" "$max"
  fi
  ext="$max"
done
