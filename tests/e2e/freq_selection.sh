#!/usr/bin/env bash
# Frequency selection end to end on 3 processes, against the "S" files (recorded spectra) of a
# forward run of a small model with a lens: at the true model the emitted lines fit the
# recorded ones; from the smoothed model the inversion lowers the model error with the plain
# misfit (Derr_mode=0) and with the bundle gain (Derr_mode=1); clans of several sources are
# refused at set-up.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
# nt = 500: the record of a shot has died out before its end, so its spectrum holds the lines
# of the periodic steady state that the MUTE=2 run compares (with nt = 400 the rest of the
# coda alone leaves about 1e-3 of the energy unfitted).
window=("TOW=1" "slead=-30" "saptr=61" "nw=10" "nt=500")
small_par fwd.par "FWI=0" "${window[@]}"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"
[ -s obs12/csgS6.bin ] || fail "recorded spectra missing"

# 6 sources in 2 bundles, one source per clan.
sel=("FWI=1" "${window[@]}" "nbundles=2" "nclans_per_bundle=3" "MUTE=2" "csgin_file=obs/csgS")

# The fit at the true model: the misfit against the recorded spectra, relative to the misfit
# against no data at all (the energy of the compared lines: the same model and, from a
# frequency-assignment file, the same clan for every line; polarities are 1 or -1).
/usr/bin/python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<20i", *[1 + k % 3 for k in range(20)]))' >fsel.bin
small_par fit.par "${sel[@]}" "Derr_mode=0" "maxIter=0" "vel_ini_file=model/true.bin" "dat_Err_file=inv/fit" \
  "freq_encod_file=fsel.bin"
# The energy of the compared lines: the same run against recorded lines that are all zero.
mkdir -p zeros12
for f in obs12/csgS*.bin; do head -c "$(stat -c %s "$f")" /dev/zero >"zeros12/${f#obs12/}"; done
sed 's|^csgin_file=obs/csgS$|csgin_file=zeros/csgS|' fit.par | sed 's|^dat_Err_file=inv/fit$|dat_Err_file=inv/none|' >none.par
"${MPI[@]}" -np 3 "$BUILD/vornal" par=fit.par >log/fit.out 2>&1 || fail "fit run: $(tail -n 3 log/fit.out)"
"${MPI[@]}" -np 3 "$BUILD/vornal" par=none.par >log/none.out 2>&1 || fail "run without data: $(tail -n 3 log/none.out)"
/usr/bin/python3 - <<'PY' || fail "the emitted lines do not fit the recorded ones"
import struct
fit = struct.unpack("f", open("inv/fitB2.dat", "rb").read())[0] ** 2
energy = struct.unpack("f", open("inv/noneB2.dat", "rb").read())[0] ** 2
print(f"frequency selection at the true model: misfit / data energy = {fit / energy:.3e}")
assert fit < 1e-3 * energy, (fit, energy)
PY

# A clan of three sources is refused before any work.
small_par clan.par "nclans_per_bundle=1" "${sel[@]}" "Derr_mode=0" "maxIter=1" "vel_out_file=inv/clan"
if timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" par=clan.par >log/clan.out 2>&1; then
  fail "frequency selection with three sources per clan must be refused"
fi
want="bad value for key nclans_per_bundle: 1 (must be at least the number of sources per bundle in frequency selection, 3 with ns = 6 and nbundles = 2; frequency selection follows from TOW = 1 (receiver windows moving with the source; 1 is TOW's default) with fewer bundles than sources: give nclans_per_bundle=3 for frequency selection, or TOW=0 for time encoding with every source recorded on all receivers)"
grep -qxF "$want" log/clan.out || fail "refusal: $(grep -v '^I am process' log/clan.out | head -n 3)"
[ ! -e inv/clanB2_0.dat ] || fail "the refused run wrote a model"

# Three iterations from the smoothed model with either misfit.
for d in 0 1; do
  small_par inv$d.par "${sel[@]}" "Derr_mode=$d" "maxIter=3" "vel_out_file=inv/vel$d" "vel_Err_file=inv/verr$d"
  "${MPI[@]}" -np 3 "$BUILD/vornal" par=inv$d.par >log/inv$d.out 2>&1 || fail "inversion, Derr_mode=$d: $(tail -n 5 log/inv$d.out)"
  [ -s inv/vel${d}B2_3.dat ] || fail "Derr_mode=$d: the model of iteration 3 is missing"
  D=$d /usr/bin/python3 - <<'PY' || fail "Derr_mode=$d: the model error did not fall: $(od -An -f inv/verr${d}B2.dat)"
import os, struct
v = struct.unpack("4f", open(f"inv/verr{os.environ['D']}B2.dat", "rb").read())
print(f"Derr_mode={os.environ['D']}: model error {v[0]:.1f} -> {v[3]:.1f}")
assert v[3] < 0.95 * v[0], v
PY
done
echo "freq_selection: passed"
