#!/usr/bin/env bash
# Times one vornal-bench mode of two builds in turns, so that both see the same (noisy) machine,
# and prints the median cell-update rate of each and their ratio.
#
#   bash tools/bench_against.sh OTHER_BENCH RUNS MODE [OPTIONS...]
#   e.g. VORNAL_SIMD=avx2 bash tools/bench_against.sh ../main/build/vornal-bench 7 stencil --n 1000
#
# This build's vornal-bench (beside this script's build/) runs first in each turn, with the
# environment as given (VORNAL_SIMD, OMP_NUM_THREADS, ...); OTHER_BENCH gets the same. Each run
# is one timed repetition (--reps 1); every Mcells/s figure of the mode's summary lines is
# compared in the order the lines print them.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,11p' "$0"; exit 2; }
OTHER="$1"
RUNS="$2"
shift 2
SELF="$(cd "$(dirname "$0")/.." && pwd)/build/vornal-bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# "label<TAB>figure" for each Mcells/s figure of the summary lines; the label is the line's
# words before its first figure and the figure's name.
figures() {
  awk '!/^ / { pre = ""; for (i = 1; i <= NF; ++i) { if ($i ~ /Mcells\/s=/) break; pre = pre (pre == "" ? "" : " ") $i }
               for (i = 1; i <= NF; ++i) if ($i ~ /Mcells\/s=/) { split($i, kv, "="); print pre " " kv[1] "\t" kv[2] } }'
}
for ((r = 1; r <= RUNS; ++r)); do
  "$SELF" "$@" --reps 1 | figures >"$tmp/a$r"
  "$OTHER" "$@" --reps 1 | figures >"$tmp/b$r"
done
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
n=$(wc -l <"$tmp/a1")
for ((k = 1; k <= n; ++k)); do
  label=$(sed -n "${k}p" "$tmp/a1" | cut -f1)
  a=$(for ((r = 1; r <= RUNS; ++r)); do sed -n "${k}p" "$tmp/a$r" | cut -f2; done | median)
  b=$(for ((r = 1; r <= RUNS; ++r)); do sed -n "${k}p" "$tmp/b$r" | cut -f2; done | median)
  awk -v l="$label" -v a="$a" -v b="$b" -v n="$RUNS" \
    'BEGIN {printf "%s: this build %.0f, other %.0f, ratio %.3f (medians of %d turns)\n", l, a, b, a / b, n}'
done
