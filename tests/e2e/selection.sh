#!/usr/bin/env bash
# The data selection on 3 processes (one source per bundle): recorded samples outside it (far
# offsets, samples before the top mute and after the early-arrival window) are garbage in a
# copy of the recorded data, and the inversion from either gives the same models, gradients
# and histories bit for bit; without the selection the garbage changes them. A dead trace is
# reported once and weighs 0. The look at the fit weighs its residual as the misfit does,
# with the weights the plotting tool draws.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
PY=/usr/bin/python3

small_par fwd.par "FWI=0"
run_vornal fwd 2 par=fwd.par
# Source 3, receiver 20 records nothing (a dead trace).
$PY -c "
import numpy as np
g = np.fromfile('obs12/csg3.bin', '<f4').reshape(56, 400); g[19] = 0; g.tofile('obs12/csg3.bin')"

SEL=("offset_max=300" "mute_t0=0.04" "mute_v=2500" "mute_len=0.2" "mute_taper=0.02")
mkdir -p bad12
# Garbage everywhere the selection weighs 0, two samples clear of its edges (the program's
# rules: offset |x_r - x_s| dx, window from t0 + offset/v to that + mute_len).
$PY - <<'EOF'
import numpy as np
nt, ng, dt, dx = 400, 56, np.float32(0.001), 10.0
rng = np.random.default_rng(5)
for s in range(1, 7):
    g = np.fromfile(f"obs12/csg{s}.bin", "<f4").reshape(ng, nt)
    xs = 6 + (s - 1) * 10
    t = np.arange(nt) * float(dt)
    for j in range(ng):
        off = abs(3 + j - xs) * dx
        on = 0.04 + off / 2500.0
        out = (t < on - 2 * float(dt)) | (t > on + 0.2 + 2 * float(dt))
        if off > 300.0:
            out[:] = True
        if not np.any(g[j]):
            continue  # the dead trace stays dead
        g[j, out] = rng.normal(0.0, 1e3, out.sum()).astype("<f4")
    g.tofile(f"bad12/csg{s}.bin")
EOF

base=("FWI=1" "nbundles=6" "maxIter=2" "Derr_mode=0" "z_fix_v=3")
small_par a.par "${base[@]}" "${SEL[@]}" "vel_out_file=inv/a" "grd_ite_file=inv/ga" "dat_Err_file=inv/da" \
  "vel_Err_file=inv/ea"
small_par b.par "${base[@]}" "${SEL[@]}" "csgin_file=bad/csg" "vel_out_file=inv/b" "grd_ite_file=inv/gb" \
  "dat_Err_file=inv/db" "vel_Err_file=inv/eb"
small_par c.par "${base[@]}" "vel_out_file=inv/c" "grd_ite_file=inv/gc" "dat_Err_file=inv/dc"
small_par d.par "${base[@]}" "csgin_file=bad/csg" "vel_out_file=inv/d" "grd_ite_file=inv/gd" "dat_Err_file=inv/dd"
for r in a b c d; do run_vornal "$r" 3 "par=$r.par"; done

# Catches a weight that lets any sample outside the selection into the misfit, the residual
# or the gradient (exact comparison: a weight of 0 zeroes the sample
# outright, whatever it held).
for it in 0 1 2; do
  cmp -s "inv/aB6_$it.dat" "inv/bB6_$it.dat" || fail "model of iteration $it changed by samples outside the selection"
  cmp -s "inv/gaB6_$it.dat" "inv/gbB6_$it.dat" || fail "gradient of iteration $it changed by samples outside the selection"
done
cmp -s inv/daB6.dat inv/dbB6.dat || fail "data error history changed by samples outside the selection"
cmp -s inv/eaB6.dat inv/ebB6.dat || fail "model error history changed by samples outside the selection"
# The same for the trace-normalised misfits and the envelope, which compare the weighted traces
# as the difference does (the Hilbert transform of the envelope included).
for kind in gain correlation envelope; do
  for r in a b; do
    small_par "$r$kind.par" "misfit=$kind" "maxIter=1" "${base[@]}" "${SEL[@]}" "csgin_file=$([ $r = a ] && echo obs || echo bad)/csg" \
      "vel_out_file=inv/$r$kind" "dat_Err_file=inv/d$r$kind"
    run_vornal "$r$kind" 3 "par=$r$kind.par"
  done
  cmp -s "inv/a${kind}B6_1.dat" "inv/b${kind}B6_1.dat" || fail "$kind: the model changed by samples outside the selection"
  cmp -s "inv/da${kind}B6.dat" "inv/db${kind}B6.dat" || fail "$kind: the data error changed by samples outside the selection"
done
# Without the selection the garbage reaches the results (the comparison above is not vacuous).
cmp -s inv/cB6_2.dat inv/dB6_2.dat && fail "without the selection the garbage changed nothing"
cmp -s inv/aB6_2.dat inv/cB6_2.dat && fail "the selection changed nothing"

# The dead trace: one line, once, naming it.
line="data selection: 1 recorded trace is all zero (dead), the first of them source 3, receiver 20; it weighs 0"
[ "$(grep -cF "$line" log/a.out)" -eq 1 ] || fail "dead trace report: $(grep -i dead log/a.out)"
grep -qi dead log/c.out && fail "dead traces reported without the selection"
# The keys are echoed in the run log only when given.
grep -q '/mute_taper:' log/vornal.log || fail "mute_taper not echoed in the run log"

# The fit of the starting model weighs its residual as the misfit does: residual = w (obs - mod),
# w the weights of the plotting tool, whose lines the residual picture draws; the dead trace
# has a zero residual; the printed misfit is the weighted one.
run_vornal fit 3 --fit par=a.par fit_model=model/start.bin fit_sources=3,5
$PY - "$SRC/tools" <<'EOF' || fail "fit residual not weighted as the selection says"
import re, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import vornal_plot as vp
for s in (3, 5):
    obs = vp.Gather("a.par", f"obs12/csg{s}.bin")
    mod = np.fromfile(f"inv/start_mod{s}.bin", "<f4").reshape(56, 400).T
    res = np.fromfile(f"inv/start_res{s}.bin", "<f4").reshape(56, 400).T
    sel = vp.Selection("a.par", obs, vp._source_x("a.par", s, obs.dx))
    w = sel.weights(obs) * np.any(obs.g != 0, axis=0)[None, :]
    want = w * (obs.g.astype(np.float64) - mod)
    scale = float(np.abs(obs.g).max())
    assert np.abs(res - want).max() <= 1e-6 * scale, (s, np.abs(res - want).max(), scale)
    if s == 3:
        assert not np.any(res[:, 19]), "dead trace"
    printed = float(re.search(rf"fit: source {s}, .*?misfit (\S+),", open("log/fit.out").read()).group(1))
    got = float(np.sum(res.astype(np.float64) ** 2))
    assert abs(printed - got) <= 1e-3 * got + 1e-30, (s, printed, got)
EOF
$PY "$SRC/tools/vornal_plot.py" residual a.par obs12/csg3.bin inv/start_res3.bin log/res.png >/dev/null ||
  fail "residual picture with the selection"
[ "$(head -c 4 log/res.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "residual picture is not a PNG"
echo "selection: passed"
