#!/usr/bin/env bash
# The progress display under a terminal (a terminal recorder gives one): shown when standard
# error reaches the terminal, directly or through mpirun, and never written into a file that
# standard error was redirected to, of the program or of mpirun.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
if ! command -v script >/dev/null; then
  echo "progress: skipped (no terminal recorder 'script')"
  exit 77
fi
make_inputs
small_par fwd.par "FWI=0"
shown="forward modelling: "
rec() { # typescript command
  script -qec "$2" "$1" >/dev/null 2>&1 </dev/null || fail "recorded run failed: $2: $(tail -n 3 "$1")"
}

rec log/ts1 "$BUILD/vornal par=fwd.par >log/out1.txt 2>log/err1.txt"
! grep -q "$shown" log/err1.txt || fail "progress written into the redirected standard error"
rec log/ts2 "${MPI[*]} -np 2 $BUILD/vornal par=fwd.par >log/out2.txt 2>log/err2.txt"
! grep -q "$shown" log/err2.txt || fail "progress written into mpirun's redirected standard error"

rec log/ts3 "${MPI[*]} -np 2 $BUILD/vornal par=fwd.par >log/out3.txt"
grep -q "$shown" log/ts3 || fail "no progress on the terminal under mpirun: $(tail -c 300 log/ts3)"
rec log/ts4 "$BUILD/vornal par=fwd.par >log/out4.txt"
grep -q "$shown" log/ts4 || fail "no progress on the terminal: $(tail -c 300 log/ts4)"
echo "progress: passed"
