#!/usr/bin/env bash
# The kernels' vector targets in the program: every target this CPU can run, forced in turn
# with VORNAL_SIMD, gives byte for byte the same gathers, models, gradients and histories in
# every mode (forward modelling with and without receiver windows, time encoding with the
# damping layer, with the C-PML under a free surface and in fourth order under a free surface,
# frequency selection), and so does a run whose processes run different targets, as on a mixed
# cluster; each run names its targets in the start-up report and the run log. A word that
# names no target, or a target this CPU lacks, stops every process with one line naming what
# the CPU has.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs

small_par fwd.par "FWI=0" "nt=300"

# stop WORD EXPECTED: the run on 3 processes ends at once, non-zero, with exactly the one line.
stop() {
  local out
  VORNAL_SIMD="$1" timeout 60 "${MPI[@]}" -np 3 -x VORNAL_SIMD "$BUILD/vornal" par=fwd.par >"log/stop_$1.out" \
    2>"log/stop_$1.err" && fail "VORNAL_SIMD=$1 ran"
  [ $? -ne 124 ] || fail "VORNAL_SIMD=$1: the processes hang"
  out="$(grep -v '^ *$' "log/stop_$1.out")"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "VORNAL_SIMD=$1: expected one line, got: $out"
  case "$out" in "$2"*) ;; *) fail "VORNAL_SIMD=$1: got '$out', expected '$2...'" ;; esac
  printf '%s\n' "$out"
}
line="$(stop nonesuch "VORNAL_SIMD=nonesuch names no vector target of this build; this CPU has ")"
read -r -a targets <<<"$(printf '%s\n' "${line#*this CPU has }" | tr -d ',')"
[ "${targets[-1]}" = scalar ] || fail "the portable fallback is missing from: $line"
# The words of x86 that this CPU lacks stop too (a CI machine without AVX-512 tests avx512).
# The stop lists what the CPU has as "avx2, scalar".
has="$(printf '%s, ' "${targets[@]}")"
has="${has%, }"
if [ "$(uname -m)" = x86_64 ]; then
  for w in avx512 avx2; do
    [[ " ${targets[*]} " == *" $w "* ]] || stop "$w" "VORNAL_SIMD=$w: this CPU has no $w; it has $has" >/dev/null
  done
fi

mode_pars

for t in "${targets[@]}"; do
  rm -rf obs12/* inv/*
  : >log/vornal.log
  for p in fwd fwdw it ic i4 ifr; do
    VORNAL_SIMD="$t" OMP_NUM_THREADS=2 "${MPI[@]}" -np 2 -x VORNAL_SIMD -x OMP_NUM_THREADS "$BUILD/vornal" "par=$p.par" \
      >"log/$t.$p.out" 2>&1 || fail "$t, $p: vornal exited with $?: $(tail -n 3 "log/$t.$p.out")"
    grep -q "^Proc id, SIMD target: 1 $t (" "log/$t.$p.out" || fail "$t, $p: no start-up line naming $t"
  done
  [ "$(grep -A1 -x ' /SIMD target:' log/vornal.log | grep -cx " $t")" -eq 6 ] || fail "$t: the run log does not name $t"
  mkdir -p "out.$t"
  # Every gather, model, gradient and history (the last iteration's gradient file holds no new
  # gradient and is left out).
  cp obs12/* inv/* "out.$t/"
  rm -f out."$t"/*g*B*_1.dat
done
n=$(ls "out.${targets[0]}" | wc -l)
[ "$n" -ge 37 ] || fail "only $n result files"
for t in "${targets[@]:1}"; do
  for f in "out.${targets[0]}"/*; do
    cmp -s "$f" "out.$t/$(basename "$f")" || fail "$(basename "$f") differs between ${targets[0]} and $t"
  done
done
# A mixed cluster: the processes of one run on different targets (the widest on rank 0, the
# fallback on rank 1) give the same results, and the run log names each target's process.
if [ "${#targets[@]}" -ge 2 ]; then
  w0="${targets[0]}" w1="${targets[-1]}"
  rm -rf inv/*
  : >log/vornal.log
  for p in it ifr; do
    OMP_NUM_THREADS=2 "${MPI[@]}" -x OMP_NUM_THREADS -np 1 -x VORNAL_SIMD="$w0" "$BUILD/vornal" "par=$p.par" : \
      -np 1 -x VORNAL_SIMD="$w1" "$BUILD/vornal" "par=$p.par" >"log/mixed.$p.out" 2>&1 ||
      fail "mixed $w0/$w1, $p: vornal exited with $?: $(tail -n 3 "log/mixed.$p.out")"
  done
  [ "$(grep -A1 -x ' /SIMD target:' log/vornal.log | grep -cx " $w0 on process 0, $w1 on process 1")" -eq 2 ] ||
    fail "the run log does not name the targets of a mixed run: $(grep -A1 -x ' /SIMD target:' log/vornal.log)"
  for f in inv/*; do
    case "$f" in *g*B*_1.dat) continue ;; esac
    cmp -s "$f" "out.$w0/$(basename "$f")" || fail "$(basename "$f") of the run on $w0 and $w1 differs from $w0's"
  done
fi
echo "simd targets ${targets[*]}: $n files identical, also from a mixed run; the stops: passed"
