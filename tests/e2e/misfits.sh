#!/usr/bin/env bash
# Every misfit kind through the program on 3 processes, with recorded data three times the
# modelled amplitude: time-encoded inversions that estimate the wavelet, the look at the fit and
# the dry run name the kind and run; an inversion lowers the misfit it names; frequency
# selection takes gain; Derr_mode beside misfit is ignored with one warning.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
PY=/usr/bin/python3

small_par fwd.par "FWI=0"
run_vornal fwd 2 par=fwd.par
mkdir -p x312
$PY -c "
import numpy as np
for s in range(1, 7):
    (3 * np.fromfile(f'obs12/csg{s}.bin', '<f4')).astype('<f4').tofile(f'x312/csg{s}.bin')"

for kind in difference gain correlation envelope; do
  small_par "$kind.par" "FWI=1" "nbundles=2" "seed=3" "maxIter=2" "LSEARCH=1" "misfit=$kind" "estimate_wavelet=1" \
    "z_fix_v=3" "csgin_file=x3/csg" "vel_out_file=inv/$kind" "dat_Err_file=inv/d$kind" "vel_Err_file=inv/e$kind"
  : >log/vornal.log
  run_vornal "$kind" 3 "par=$kind.par"
  [ "$(grep -c "^misfit: $kind, " "log/$kind.out")" -eq 1 ] || fail "$kind: the start-up report does not name it once"
  grep -A1 -x ' /misfit:' log/vornal.log | grep -qx " $kind" || fail "$kind: the run log does not name it"
  # Each iteration estimates the wavelet, so each measures its misfit with a wavelet of its own;
  # the line search lowers the misfit of every iteration's wavelet.
  [ "$(grep -c 'step 0 taken' "log/$kind.out")" -eq 0 ] || fail "$kind: a search failed: $(grep 'line search' "log/$kind.out")"
  $PY - "$kind" <<'EOF' || fail "$kind: the model error did not fall: $(grep 'Iter,' "log/$kind.out")"
import sys
import numpy as np
e = np.fromfile(f"inv/e{sys.argv[1]}B2.dat", "<f4")
assert len(e) == 3 and e[2] < e[0], e
EOF
  run_vornal "fit_$kind" 3 --fit "par=$kind.par" fit_sources=2-3
  [ "$(grep -c "^fit: source .*, run's misfit ($kind) " "log/fit_$kind.out")" -eq 2 ] || fail "$kind: fit lines"
  grep -q "^fit: total of 2 sources: .*, run's misfit ($kind) " "log/fit_$kind.out" || fail "$kind: fit total"
  run_vornal "check_$kind" 3 --check "par=$kind.par"
  grep -q "^misfit: $kind, " "log/check_$kind.out" || fail "$kind: the dry run does not name it"
done

# Frequency selection with the gain of the bundle; and Derr_mode beside misfit, ignored.
small_par fwdw.par "FWI=0" "TOW=1" "slead=-20" "saptr=41" "nw=10"
run_vornal fwdw 2 par=fwdw.par
small_par sel.par "FWI=1" "TOW=1" "slead=-20" "saptr=41" "nw=10" "nbundles=2" "nclans_per_bundle=3" "maxIter=1" \
  "misfit=gain" "Derr_mode=0" "csgin_file=obs/csgS" "vel_out_file=inv/sel" "vel_Err_file=inv/esel"
run_vornal sel 3 par=sel.par
grep -q "^misfit: gain, sum |g S - P|^2 with the best gain g of the bundle" log/sel.out || fail "frequency selection"
[ "$(grep -c '^warning: misfit = gain is given, so Derr_mode = 0 is ignored' log/sel.out)" -eq 1 ] ||
  fail "Derr_mode beside misfit: $(grep warning log/sel.out)"
echo "misfits: passed"
