#!/usr/bin/env bash
# Repeatable encodings: with the key seed, a run repeats bit for bit on the same number of
# processes and threads, and another seed draws other encoders, in time encoding (the walk
# through the quasi-random table) and in frequency selection (the clans drawn from the
# uniform generator).
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs

# inv MODE SEED NAME: a two-iteration inversion writing inv/NAME*.
inv() {
  local extra=()
  if [ "$1" = freq ]; then
    extra=("TOW=1" "slead=-20" "saptr=41" "nw=12" "MUTE=2" "nclans_per_bundle=3" "csgin_file=obs/csgS")
  fi
  small_par "$3.par" "seed=$2" "FWI=1" "nbundles=2" "maxIter=2" "${extra[@]}" \
    "vel_out_file=inv/$3" "dat_Err_file=inv/$3derr" "vel_Err_file=inv/$3verr"
  "${MPI[@]}" -np 2 "$BUILD/vornal" "par=$3.par" >"log/$3.out" 2>&1 || fail "$3: $(tail -n 5 "log/$3.out")"
}
same() { # A B: models and histories identical
  for f in derrB2.dat verrB2.dat B2_2.dat; do
    cmp -s "inv/$1$f" "inv/$2$f" || fail "$1 and $2 differ in $f"
  done
}

small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"
small_par fwdw.par "FWI=0" "TOW=1" "slead=-20" "saptr=41" "nw=12"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwdw.par >log/fwdw.out 2>&1 || fail "windowed forward run: $(tail -n 3 log/fwdw.out)"

for mode in time freq; do
  inv "$mode" 7 "${mode}7a"
  inv "$mode" 7 "${mode}7b"
  inv "$mode" 8 "${mode}8"
  same "${mode}7a" "${mode}7b"
  ! cmp -s "inv/${mode}7aB2_2.dat" "inv/${mode}8B2_2.dat" || fail "$mode: seeds 7 and 8 gave the same model"
done
# The clans of frequency selection are drawn, and reported on the first call: the same with
# one seed, other ones with another. The two processes' reports may interleave: the lines
# of clan numbers are compared as a set.
clans() { grep -E '^( +[0-9]+)+$' "log/$1.out" | sort; }
[ "$(clans freq7a)" = "$(clans freq7b)" ] || fail "seed 7 drew different clans twice"
[ "$(clans freq7a)" != "$(clans freq8)" ] || fail "seeds 7 and 8 drew the same clans"
echo "seed: passed"
