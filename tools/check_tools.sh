#!/usr/bin/env bash
# Checks the example's tools on small files made on the spot:
#   bash tools/check_tools.sh [BUILD_DIR]      (default: build/ at the project root)
# make_quasi_table (size, values, failure on an unwritable path), make_example_models (layouts
# are transposes of each other, deterministic bytes, velocity ranges, water kept, the 1-D start of
# --linear, bad options refused), make_wavelet (delay, rotation and scale of the built-in wavelet, bad
# options refused) and vornal_plot.py (parameter-file reading, model orientation, every subcommand
# draws a picture, clear failures). Prints "check_tools: all passed" and exits 0 when all hold.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
[ -d "$BUILD" ] && BUILD="$(cd "$BUILD" && pwd)"
PY=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
for exe in make_quasi_table make_example_models make_wavelet; do
  [ -x "$BUILD/$exe" ] || { echo "check_tools: $BUILD/$exe not built" >&2; exit 1; }
done
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
cd "$TMP"

fail() { echo "check_tools: FAILED: $*" >&2; exit 1; }

# ---- make_quasi_table
"$BUILD/make_quasi_table" >/dev/null
"$BUILD/make_quasi_table" other.bin >/dev/null
cmp -s rand_5003.bin other.bin || fail "make_quasi_table: default and named outputs differ"
if "$BUILD/make_quasi_table" no/such/dir/t.bin 2>/dev/null; then fail "make_quasi_table: unwritable path accepted"; fi
if "$BUILD/make_quasi_table" a b 2>/dev/null; then fail "make_quasi_table: two arguments accepted"; fi

# ---- make_example_models
M="$BUILD/make_example_models"
"$M" --nx 60 --nz 25 --dx 40 --true tz.bin --start sz.bin >/dev/null
"$M" --nx 60 --nz 25 --dx 40 --true tz2.bin --start sz2.bin >/dev/null
"$M" --nx=60 --nz=25 --dx=40 --true tx.bin --start sx.bin --xfast >/dev/null
"$M" --nx 60 --nz 25 --dx 40 --true tw.bin --start sw.bin --water 5 >/dev/null
"$M" --nx 60 --nz 25 --dx 40 --true tl.bin --start sl.bin --water 5 --linear 1800,3000 >/dev/null
cmp -s tz.bin tz2.bin && cmp -s sz.bin sz2.bin || fail "make_example_models: not deterministic"
for bad in "--nx 0 --nz 5 --dx 10" "--nx 5 --nz 5 --dx -1" "--nx 5 --nz 5 --dx 10 --water 5" \
           "--nx 5x --nz 5 --dx 10" "--nx 5 --nz 5 --dx 10 --bogus 1" "--nx 5 --nz 5 --dx 10 --linear 1800" \
           "--nx 5 --nz 5 --dx 10 --linear 0,3000" "--nx 5 --nz 5 --dx 10 --linear 1800,3e"; do
  # shellcheck disable=SC2086
  if "$M" $bad --true b1.bin --start b2.bin 2>/dev/null; then fail "make_example_models accepted: $bad"; fi
done
if "$M" --nx 5 --nz 5 --dx 10 --true b1.bin 2>/dev/null; then fail "make_example_models: missing --start accepted"; fi

"$PY" - "$ROOT/tools" <<'EOF' || fail "python checks"
import os, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import vornal_plot as vp

def check(cond, what):
    if not cond:
        print("check_tools: FAILED:", what, file=sys.stderr)
        sys.exit(1)

# quasi-random table: 5003 float32 of frac(n g), spread over [0, 1)
q = np.fromfile("rand_5003.bin", "<f4")
check(os.path.getsize("rand_5003.bin") == 20012 and q.size == 5003, "table size")
g = (5 ** 0.5 - 1) / 2
n = np.arange(1, 5004)
check(np.all(q == ((n * g) % 1.0).astype(np.float32)), "table values")
check(q.min() >= 0 and q.max() < 1 and len(np.unique(q)) == 5003, "table range and distinct values")
# Every draw of 6 from the interleaved stream of each of 1..4 processes puts 2 to 4 values in
# the lower half of its range, so no bundle of 6 gets fewer than 2 sources of either polarity
# (a table of independent uniform numbers fails this in about one draw of 8).
for stride in (1, 2, 3, 4):
    for start in range(stride):
        st = q[start::stride]
        for k in range(len(st) // 6):
            s = st[6 * k:6 * k + 6]
            c = np.sum(s < 0.5 * (s.min() + s.max()))
            check(2 <= c <= 4, f"draw {k} of stride {stride} from entry {start + 1} splits {c} to {6 - c}")

# models: column layout (z fastest) is the transpose of the row layout (x fastest)
nx, nz = 60, 25
tz = np.fromfile("tz.bin", "<f4"); tx = np.fromfile("tx.bin", "<f4")
check(tz.size == nx * nz and tx.size == nx * nz, "model sizes")
vz = tz.reshape(nx, nz).T  # [z, x]
vx = tx.reshape(nz, nx)
check(np.array_equal(vz, vx), "xfast layout is the transpose of the default one")
check(np.all(np.diff(vz[:, 0]) >= 0), "velocity grows with depth at the left edge (no lens there)")
check(vz.min() == 1800 and vz.max() == 3400, "true model range 1800..3400")
check(set(np.unique(vz)) <= {1800, 2200, 2600, 3000, 3400}, "true model holds the layer and lens values")
sz = np.fromfile("sz.bin", "<f4").reshape(nx, nz).T
check(sz.min() >= 1800 - 1e-3 and sz.max() <= 3400 + 1e-3, "starting model within the true range")
check(np.abs(np.diff(sz, axis=0)).max() < np.abs(np.diff(vz, axis=0)).max(), "starting model smoother")
tw = np.fromfile("tw.bin", "<f4").reshape(nx, nz).T
sw = np.fromfile("sw.bin", "<f4").reshape(nx, nz).T
check(np.all(tw[:5] == 1500) and np.all(sw[:5] == 1500), "water rows 1500 m/s in both models")
check(tw[5:].min() >= 1800 and sw[5:].min() >= 1800 - 1e-3, "no water below the sea floor")
# --linear: the same true model; a 1-D start, water kept, then 1800 .. 3000 m/s linear in depth
sl = np.fromfile("sl.bin", "<f4").reshape(nx, nz).T
check(np.array_equal(np.fromfile("tl.bin", "<f4"), np.fromfile("tw.bin", "<f4")), "--linear keeps the true model")
check(np.all(sl[:5] == 1500) and np.all(sl == sl[:, :1]), "--linear: water kept, the same in every column")
check(np.allclose(sl[5:, 0], np.linspace(1800, 3000, nz - 5), atol=1e-2), "--linear: 1800..3000 m/s linear below the water")

# parameter file read like the program
lines = ["# comment", " nx=999", "nx=400", "nx=500", "dx:12.5 remark", "nz 30", "XFAST=.true.",
         "CGresetBlock=4", "vel_ini_file=model/v0.bin  two words"]
lines += ["# filler"] * (249 - len(lines)) + ["dt=0.5", "dg=3"]  # dt on line 250, dg on 251
open("p.par", "w").write("\n".join(lines) + "\n")
check(vp.par_int("p.par", "nx") == 400, "first line wins, column 1 only")
check(vp.par_real("p.par", "dx") == 12.5 and vp.par_int("p.par", "nz") == 30, "any separator")
check(vp.par_logical("p.par", "XFAST", False) is True, "logical .true.")
check(vp.par_real("p.par", "dt") == 0.5 and vp.par_lookup("p.par", "dg") is None, "only 250 lines")
check(vp.par_lookup("p.par", "vel_ini_file") == "model/v0.bin  two words", "string to the last non-blank")
try:
    vp.par_int("p.par", "CGreset")
    check(False, "a longer key's line is taken for the shorter key and fails to convert")
except vp.PlotError:
    pass
check(vp.par_int("p.par", "FREESURF", 0) == 0, "default of a missing key")

# model orientation from the parameter file, FREESURF rows
def par(text):
    open("g.par", "w").write(text)
    return vp.Grid("g.par")
a = np.arange(12, dtype="<f4")
a.tofile("m.bin")
gz = par("nx=4\nnz=3\ndx=1\n")
check(np.array_equal(vp.read_model(gz, "m.bin"), a.reshape(4, 3).T), "XFAST=F: z fastest")
gx = par("nx=4\nnz=3\ndx=1\nXFAST=T\n")
check(np.array_equal(vp.read_model(gx, "m.bin"), a.reshape(3, 4)), "XFAST=T: x fastest")
gf = par("nx=3\nnz=2\ndx=1\nFREESURF=2\n")
check(gf.nz == 4, "FREESURF=2 adds two rows")
check(par("nx=3\nnz=2\ndx=1\nFREESURF=1\n").nz == 2, "FREESURF=1 adds none")
try:
    vp.read_model(par("nx=4\nnz=4\ndx=1\n"), "m.bin")
    check(False, "short model file refused")
except vp.PlotError:
    pass

# Display gains: t^2 is the time squared; the AGC of a trace whose amplitude decays leaves a
# gained trace of nearly constant RMS (away from the ends), whatever the decay.
t = np.arange(400) * 0.002
g = (np.exp(-3 * t) * np.sin(2 * np.pi * 25 * t))[:, None] * np.array([[1.0, 1e-3]])
check(np.allclose(vp.gain_weights(g, t, "t2", 0), (t ** 2)[:, None] * np.ones((1, 2))), "t2 gain")
gg = g * vp.gain_weights(g, t, "agc", 0.2)
for j in range(2):
    mid = gg[60:340, j]
    rms = [np.sqrt(np.mean(mid[i:i + 50] ** 2)) for i in range(0, 230, 50)]
    check(max(rms) / min(rms) < 1.3, f"AGC evens out the amplitude of trace {j}: {rms}")
check(np.array_equal(vp.gain_weights(g, t, "none", 0), np.ones_like(g)), "no gain")
for bad in (("agc", 0.0), ("x", 1.0)):
    try:
        vp.gain_weights(g, t, *bad)
        check(False, f"gain {bad} refused")
    except vp.PlotError:
        pass

# Traces spread over the offsets: first and last receiver included, none twice.
r = np.arange(5, 61)
check(vp.pick_traces(r, None, 5) == [0, 14, 28, 41, 55], f"five traces of 56: {vp.pick_traces(r, None, 5)}")
check(vp.pick_traces(r, None, 99) == list(range(56)), "more traces asked than there are")
check(vp.pick_traces(r, [60, 5], 5) == [55, 0], "receivers named")
try:
    vp.pick_traces(r, [4], 5)
    check(False, "a receiver outside the gather refused")
except vp.PlotError:
    pass
EOF

# ---- make_wavelet: a delay of whole samples moves the built-in wavelet later by as many
# samples, 180 degrees turn it upside down, the scale multiplies it; bad options are refused.
W="$BUILD/make_wavelet"
"$W" --nt 400 --dt 0.002 --f0 12 --out w0.bin >/dev/null
"$W" --nt 400 --dt 0.002 --f0 12 --delay 0.02 --out w10.bin >/dev/null
"$W" --nt 400 --dt 0.002 --f0 12 --rotate 180 --scale 2 --out wr.bin >/dev/null
"$W" --nt 400 --dt 0.002 --f0 12 --rotate 60 --out w60.bin >/dev/null
"$PY" - <<'EOF' || fail "make_wavelet: delay, rotation or scale wrong"
import numpy as np
w0, w10, wr, w60 = (np.fromfile(f, "<f4").astype(np.float64) for f in ("w0.bin", "w10.bin", "wr.bin", "w60.bin"))
peak = np.abs(w0).max()
assert w0.size == 400 and np.argmax(np.abs(w0)) == int(np.ceil(1.2345679 / (12 * 0.002))), np.argmax(np.abs(w0))
assert np.abs(w10[10:] - w0[:-10]).max() < 1e-4 * peak, "a delay of 10 samples"
assert np.abs(wr + 2 * w0).max() < 1e-4 * peak, "turned by 180 degrees, twice as large"
# A turned wavelet keeps its amplitude spectrum and has another shape.
assert abs(np.linalg.norm(w60) / np.linalg.norm(w0) - 1) < 0.02 and abs(w60 @ w0) / (w0 @ w0) < 0.6
EOF
for bad in "--nt 2 --dt 0.001 --f0 10 --out x.bin" "--nt 100 --dt 0 --f0 10 --out x.bin" \
           "--nt 100 --dt 0.001 --f0 10" "--nt 100 --dt 0.001 --f0 10 --out x.bin --rotate abc" \
           "--nt 100 --dt 0.001 --f0 10 --out no/such/dir/x.bin"; do
  # shellcheck disable=SC2086
  if "$W" $bad >/dev/null 2>&1; then fail "make_wavelet accepted: $bad"; fi
done

# ---- vornal_plot subcommands draw their pictures
cat > e.par <<'EOF'
nx=60
nz=25
dx=40
nt=300
dt=0.004
FWD_sbsmp=2
g1=3
dg=1
s1=5
ds=10
EOF
"$PY" -c "
import numpy as np
t = np.arange(150)[:, None]; x = np.arange(56)[None, :]
(np.exp(-((t - 20 - abs(x - 10) * 2.0) / 3.0) ** 2)).T.astype('<f4').tofile('csg2.bin')
np.array([5, 3, 2, 1.5], '<f4').tofile('d.dat'); np.array([9, 8, 7.5, 7.2], '<f4').tofile('v.dat')
np.fromfile('tz.bin', '<f4').tofile('tz.dat')
c = np.fromfile('csg2.bin', '<f4'); (0.9 * c).tofile('mod2.bin'); (10 * c).tofile('res2.bin')
"
P="$ROOT/tools/vornal_plot.py"
"$PY" "$P" model e.par tz.bin model.png --title t >/dev/null
"$PY" "$P" model e.par sz.bin grad.png --label gradient --signed >/dev/null
"$PY" "$P" gather e.par csg2.bin gather.png >/dev/null
"$PY" "$P" errors d.dat v.dat errors.png --log >/dev/null
"$PY" "$P" errors d.dat errors1.png >/dev/null
printf '# stage record\n1 3 0\n2 0 2\n' >s.stages
"$PY" "$P" errors d.dat v.dat errors2.png --stages s.stages >/dev/null
"$PY" "$P" models e.par models.png tz.bin true sz.bin start tz.dat copy >/dev/null
"$PY" "$P" gradient e.par sz.bin gradient.png >/dev/null
"$PY" "$P" diff e.par sz.bin tz.bin diff.png >/dev/null
"$PY" "$P" gather e.par csg2.bin gain.png --gain agc --agc-window 0.1 >/dev/null
"$PY" "$P" residual e.par csg2.bin res2.bin residual.png --gain t2 >/dev/null
"$PY" "$P" traces e.par csg2.bin mod2.bin traces.png --count 4 >/dev/null
# The residual picture with the data selection's mute lines and offset bounds; wavelets.
{ printf 'offset_max=400\nmute_t0=0.05\nmute_v=1500\nmute_len=0.3\nmute_taper=0.05\n'; cat e.par; } >sel.par
"$PY" "$P" residual sel.par csg2.bin res2.bin residual_sel.png >/dev/null
"$PY" "$P" wavelets e.par wavelets.png w0.bin built-in w60.bin turned >/dev/null
for f in model grad gather errors errors1 errors2 models gradient diff gain residual traces residual_sel wavelets; do
  [ "$(head -c 4 $f.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "vornal_plot: $f.png is not a PNG"
done
head -c 100 csg2.bin > short.bin
if "$PY" "$P" gather e.par short.bin x.png 2>/dev/null; then fail "vornal_plot: partial trace accepted"; fi
if "$PY" "$P" model e.par missing.bin x.png 2>/dev/null; then fail "vornal_plot: missing file accepted"; fi
if "$PY" "$P" models e.par x.png tz.bin 2>/dev/null; then fail "vornal_plot: odd FILE TITLE list accepted"; fi
if "$PY" "$P" residual e.par csg2.bin d.dat x.png 2>/dev/null; then fail "vornal_plot: residual of another shape accepted"; fi
if "$PY" "$P" traces e.par csg2.bin mod2.bin x.png --receivers 3,x 2>/dev/null; then fail "vornal_plot: --receivers 3,x accepted"; fi
printf '1 3 2\n2 0 1\n' >bad.stages
if "$PY" "$P" errors d.dat x.png --stages bad.stages 2>/dev/null; then fail "vornal_plot: stages out of order accepted"; fi

# Pictures that are compared share one scale: the residual is drawn at the observed gather's
# scale (a residual ten times as large saturates), a model drawn with --scale-with another
# takes the joint range of both, and the difference picture is symmetric about zero. Each plot
# returns the limits it drew with.
"$PY" - "$ROOT/tools" <<'EOF' || fail "common colour scales"
import sys
sys.path.insert(0, sys.argv[1])
import vornal_plot as vp
def run(*argv):
    a = vp.build_parser().parse_args(list(argv))
    return a.func(a)
obs = vp.Gather("e.par", "csg2.bin")
lim = run("residual", "e.par", "csg2.bin", "res2.bin", "r.png")
assert lim == vp._signed_limits(obs.g, 99.0), lim
grid = vp.Grid("e.par")
tz, sz = vp.read_model(grid, "tz.bin"), vp.read_model(grid, "sz.bin")
lim = run("model", "e.par", "sz.bin", "m.png", "--scale-with", "tz.bin")
assert lim == (min(tz.min(), sz.min()), max(tz.max(), sz.max())) and lim[1] - lim[0] > sz.max() - sz.min(), lim
assert run("model", "e.par", "sz.bin", "m.png") == (sz.min(), sz.max())
lo, hi = run("diff", "e.par", "sz.bin", "tz.bin", "d.png")
assert lo == -hi and hi > 0, (lo, hi)
# A staged run's data error (5, 3 | 2, 1.5) is drawn per stage relative to the stage's first
# value, the model error (9, 8, 7.5, 7.2) as one curve relative to iteration 0.
(i1, d1), (i2, d2), (iv, v) = run("errors", "d.dat", "v.dat", "e.png", "--stages", "s.stages")
assert list(i1) == [0, 1] and list(d1) == [1, 0.6] and list(i2) == [2, 3] and list(d2) == [1, 0.75], (d1, d2)
assert list(iv) == [0, 1, 2, 3] and abs(v[3] - 0.8) < 1e-6, v
# The fit's observed gather as the misfit saw it (<model>_obs<source>.bin) is weighted already:
# the title's relative L2 is |residual| / |observed| as the fit prints it, with the data
# selection too; a recorded file as read is weighted here first, which gives another figure.
import shutil
shutil.copy("csg2.bin", "m_obs2.bin")
for par, observed, want in (("e.par", "m_obs2.bin", 10.0), ("sel.par", "m_obs2.bin", 10.0), ("e.par", "csg2.bin", 10.0)):
    a = vp.build_parser().parse_args(["residual", par, observed, "res2.bin", "r.png"])
    a.func(a)
    assert abs(a.relative_l2 - want) < 1e-6 * want, (par, observed, a.relative_l2)
a = vp.build_parser().parse_args(["residual", "sel.par", "csg2.bin", "res2.bin", "r.png"])
a.func(a)
assert a.relative_l2 > 10.5, a.relative_l2
# The wavelets' lower panel: each wavelet after the first minus the first.
import numpy as np
d = run("wavelets", "e.par", "w.png", "w0.bin", "built-in", "w60.bin", "turned")
w0, w60 = (np.fromfile(f, "<f4").astype(np.float64) for f in ("w0.bin", "w60.bin"))
assert len(d) == 1 and np.array_equal(d[0], w60 - w0), d
EOF

echo "check_tools: all passed"
