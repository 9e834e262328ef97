#!/usr/bin/env bash
# Time blocking in the program: single time steps (VORNAL_TIME_BLOCK=0, T = 1), the blocks chosen
# from the cache size and small forced tiles give byte for byte the same gathers, models,
# gradients and histories in every mode (forward modelling with and without receiver windows,
# time encoding with the damping layer and PRECND 2, with FREESURF >= 2, with the C-PML under
# a free surface, in fourth order under a free surface, frequency selection with MUTE 2), on
# 2 processes of 3 threads; the start-up report and the run log say which path runs and with
# which T. A value that is no time blocking stops every process at once with one line. Threads
# that share a core do not wait for each other without end.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs

small_par fwd.par "FWI=0" "nt=300"
out="$(VORNAL_TIME_BLOCK=4,x timeout 60 "${MPI[@]}" -np 3 -x VORNAL_TIME_BLOCK "$BUILD/vornal" par=fwd.par 2>/dev/null)" &&
  fail "VORNAL_TIME_BLOCK=4,x ran"
[ $? -ne 124 ] || fail "VORNAL_TIME_BLOCK=4,x: the processes hang"
out="$(printf '%s\n' "$out" | grep -v '^ *$')"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "VORNAL_TIME_BLOCK=4,x: expected one line, got: $out"
case "$out" in "VORNAL_TIME_BLOCK=4,x is not a time blocking: give auto, 0 (single time steps) or T[,ROWS[,COLUMNS]]"*) ;;
*) fail "VORNAL_TIME_BLOCK=4,x: got '$out'" ;; esac

# Threads that share one core: a tile's wait for its neighbour must let the neighbour's thread
# run (spinning alone, this run took 40 times as long as single steps: over a minute).
small_par shared.par "FWI=0" "nt=2000" "csgout_file=obs/shared"
VORNAL_TIME_BLOCK=auto OMP_NUM_THREADS=4 timeout 30 taskset -c 0 "$BUILD/vornal" par=shared.par >log/shared.out 2>&1 ||
  fail "4 threads on one core: vornal exited with $? (124: still running after 30 s): $(tail -n 3 log/shared.out)"
grep -q "time blocks: 0 T=[0-9]* forward, 4 strips" log/shared.out || fail "4 threads on one core: not blocked in 4 strips"

mode_pars
small_par i2.par "${inv[@]}" "nbundles=3" "PRECND=2" "FREESURF=2" "nz=38" "vel_out_file=inv/l" "grd_ite_file=inv/lg" \
  "dat_Err_file=inv/ld"

# The first setting is the reference; the last forces tiles much smaller than the grid.
settings=(0 auto 5,4,24)
for s in "${settings[@]}"; do
  rm -rf obs12/* inv/*
  : >log/vornal.log
  for p in fwd fwdw it i2 ic i4 ifr; do
    VORNAL_TIME_BLOCK="$s" OMP_NUM_THREADS=3 "${MPI[@]}" -np 2 -x VORNAL_TIME_BLOCK -x OMP_NUM_THREADS \
      "$BUILD/vornal" "par=$p.par" >"log/$s.$p.out" 2>&1 || fail "$s, $p: vornal exited with $?: $(tail -n 3 "log/$s.$p.out")"
  done
  case "$s" in
  0) want="off: single time steps \\(VORNAL_TIME_BLOCK=0\\)" ;;
  auto) want="T=[0-9]+ forward, [0-9]+ strips? by [0-9]+ bands? of .*" ;;
  *) want="T=5 forward, [0-9]+ strips? by [0-9]+ bands? of .*; chunks of 4 rows; .* \\(VORNAL_TIME_BLOCK\\)" ;;
  esac
  grep -Eq "^Proc id, time blocks: 1 $want" "log/$s.it.out" || fail "$s: start-up line: $(grep 'time blocks' "log/$s.it.out")"
  [ "$(grep -A1 -x ' /Time blocks:' log/vornal.log | grep -Ec "^ $want\$")" -eq 7 ] ||
    fail "$s: the run log does not say it: $(grep -A1 -x ' /Time blocks:' log/vornal.log | tail -n 1)"
  mkdir -p "out.$s"
  # Every gather, model, gradient and history.
  cp obs12/* inv/* "out.$s/"
done
n=$(ls "out.0" | wc -l)
[ "$n" -ge 40 ] || fail "only $n result files"
for s in "${settings[@]:1}"; do
  for f in out.0/*; do
    cmp -s "$f" "out.$s/$(basename "$f")" || fail "$(basename "$f") differs between single steps and VORNAL_TIME_BLOCK=$s"
  done
done
echo "time blocks ${settings[*]}: $n files identical; the stop: passed"
