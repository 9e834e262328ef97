#!/usr/bin/env bash
# The look at the fit (vornal --fit): recorded data from a forward run in the true model, a
# short inversion, then the fit of its last model, of the true model and of the starting model.
# Checked independently of the program: the residual file is observed - modelled sample for
# sample, the printed errors are those of the files, the true model fits exactly and the
# starting model worse than the inverted one; the windowed time-domain case; clear refusals.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
PY=/usr/bin/python3
fit() { # name np [args...]: a fit that must succeed, its report in log/<name>.out
  local name="$1" np="$2"
  shift 2
  timeout 120 "${MPI[@]}" -np "$np" "$BUILD/vornal" --fit "$@" >"log/$name.out" 2>&1 ||
    fail "fit $name: $(tail -n 5 "log/$name.out")"
}
refused() { # text np [args...]: a fit that must fail with a line holding text
  local text="$1" np="$2"
  shift 2
  if timeout 120 "${MPI[@]}" -np "$np" "$BUILD/vornal" --fit "$@" >log/refused.out 2>&1; then
    fail "fit accepted: $*"
  fi
  grep -qF -- "$text" log/refused.out || fail "fit $*: expected '$text' in: $(head -n 3 log/refused.out)"
}

small_par fwd.par "FWI=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwd.par >log/fwd.out 2>&1 || fail "forward run: $(tail -n 3 log/fwd.out)"
small_par inv.par "FWI=1" "nbundles=2" "maxIter=2" "z_fix_v=3" "vel_out_file=inv/vel" "dat_Err_file=inv/derr"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=inv.par >log/inv.out 2>&1 || fail "inversion: $(tail -n 5 log/inv.out)"
history="$(od -An -tx1 inv/derrB2.dat)"

# Default: the run's last model (velB2_2.dat, not a file of another bundle count or a name
# that only begins like one), every source, beside the run's models.
cp inv/velB2_1.dat inv/velB3_7.dat
cp inv/velB2_1.dat inv/velB2_1x.dat
fit last 2 par=inv.par
grep -q '^fit: model inv/velB2_2.dat, 6 of 6 sources' log/last.out || fail "last model not taken: $(grep fit: log/last.out)"
[ "$(grep -c '^fit: source ' log/last.out)" -eq 6 ] || fail "one line per source expected"
# The true model fits exactly (same propagation as the forward run); three processes, a list.
fit true 3 par=inv.par fit_model=model/true.bin fit_sources=2,4-5
[ "$(grep -c '^fit: source ' log/true.out)" -eq 3 ] || fail "three sources chosen"
[ -s inv/true_res4.bin ] && [ ! -e inv/true_res3.bin ] || fail "fit_sources=2,4-5: $(ls inv)"
fit start 1 par=inv.par fit_model=model/start.bin
fit one 1 par=inv.par fit_model=model/start.bin fit_sources=3
grep -q '^fit: total of 1 source: ' log/one.out || fail "total of one source: $(tail -n 1 log/one.out)"
[ "$(od -An -tx1 inv/derrB2.dat)" = "$history" ] || fail "the fit changed the run's history"

$PY - <<'EOF' || fail "fit files or errors wrong: $(grep 'total' log/*.out)"
import re
import numpy as np
nt, ng = 400, 56
def report(name):
    """{source: (relative L2, misfit)} and the total line of a fit's report."""
    per, total = {}, None
    for line in open(f"log/{name}.out"):
        m = re.match(r"fit: source (\d+), receivers 1\.\.56: relative L2 (\S+), misfit (\S+),", line)
        if m:
            per[int(m.group(1))] = (float(m.group(2)), float(m.group(3)))
        m = re.match(r"fit: total of \d+ sources?: relative L2 (\S+), misfit ([^,\s]+)", line)
        if m:
            total = (float(m.group(1)), float(m.group(2)))
    return per, total
for name, stem, sources in (("last", "inv/velB2_2", range(1, 7)), ("true", "inv/true", (2, 4, 5)),
                            ("start", "inv/start", range(1, 7))):
    per, total = report(name)
    assert sorted(per) == list(sources), (name, per)
    for s in sources:
        obs = np.fromfile(f"obs12/csg{s}.bin", "<f4")
        mod = np.fromfile(f"{stem}_mod{s}.bin", "<f4")
        res = np.fromfile(f"{stem}_res{s}.bin", "<f4")
        assert obs.size == mod.size == res.size == nt * ng, (name, s, mod.size, res.size)
        # The residual is observed - modelled, bit for bit as float32 arithmetic gives it, but
        # for subnormal differences, which the program flushes to zero.
        assert np.all(np.abs(res - (obs - mod)) < np.finfo(np.float32).tiny), (name, s)
        misfit = float(np.sum(res.astype(np.float64) ** 2))
        rel = (misfit / float(np.sum(obs.astype(np.float64) ** 2))) ** 0.5
        assert abs(per[s][1] - misfit) <= 1e-3 * misfit + 1e-30, (name, s, per[s], misfit)
        assert abs(per[s][0] - rel) <= 1e-3 * rel + 1e-30, (name, s, per[s], rel)
    if name == "true":
        assert total[0] == 0.0 and total[1] == 0.0, total
    elif name == "last":
        last = total[0]
    else:
        start = total[0]
# The inversion lowered the error from the starting model; both are far from an exact fit.
assert start > last > 1e-3, (start, last)
EOF

# After an inversion with one source per bundle (results inv/oneB6_*, the bundle count the
# fit models with): its last model is fitted, not refused as an input that the results would
# overwrite; no warning of history files (the fit appends to none); the wavelet fired is the
# run's estimate in force for that model (iteration 1's for model 2), named in the report. With
# fmax the observed gather written is the filtered one the misfit compares, and the residual is
# that minus the modelled.
small_par one.par "FWI=1" "nbundles=6" "maxIter=2" "z_fix_v=3" "vel_out_file=inv/one" "dat_Err_file=inv/done" \
  "estimate_wavelet=1" "fmax=20" "Derr_mode=0"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=one.par >log/one.out 2>&1 || fail "inversion, one source per bundle: $(tail -n 5 log/one.out)"
fit one6 2 par=one.par
grep -q '^fit: model inv/oneB6_2.dat, 6 of 6 sources' log/one6.out || fail "one source per bundle: $(grep fit: log/one6.out)"
grep -q "^fit: wavelet: the run's estimate inv/oneB6_1_wavelet.bin$" log/one6.out ||
  fail "the fit's wavelet: $(grep 'fit: wavelet' log/one6.out)"
grep -q 'history' log/one6.out && fail "the fit warns of history files: $(grep history log/one6.out)"
fit one6m1 1 par=one.par fit_model=inv/oneB6_1.dat fit_sources=2
grep -q "^fit: wavelet: the run's estimate inv/oneB6_1_wavelet.bin$" log/one6m1.out || fail "model 1: $(grep 'fit: wavelet' log/one6m1.out)"
fit one6m0 1 par=one.par fit_model=inv/oneB6_0.dat fit_sources=2
grep -q "^fit: wavelet: the run's estimate inv/oneB6_0_wavelet.bin$" log/one6m0.out || fail "model 0: $(grep 'fit: wavelet' log/one6m0.out)"
$PY - <<'EOF' || fail "the observed gathers of a filtered fit"
import re
import numpy as np
for line in open("log/one6.out"):
    m = re.match(r"fit: source 3, receivers 1\.\.56: relative L2 (\S+),", line)
    if m:
        rel = float(m.group(1))
raw, obs, mod, res = (np.fromfile(f, "<f4").astype(np.float64) for f in
                      ("obs12/csg3.bin", "inv/oneB6_2_obs3.bin", "inv/oneB6_2_mod3.bin", "inv/oneB6_2_res3.bin"))
# Filtered: not the recorded file, and with less energy (the filter's delay pushes the late
# part of the record past its end).
ratio = np.sum(obs ** 2) / np.sum(raw ** 2)
assert not np.array_equal(raw, obs) and 0.2 < ratio < 1.0, ratio
assert np.all(np.abs(res - (obs - mod)) <= 1e-6 * np.abs(obs).max()), "residual"
assert abs(np.sqrt(np.sum(res ** 2) / np.sum(obs ** 2)) - rel) <= 1e-3 * rel, rel
EOF

# Windowed time-domain data (TOW=1, one source per bundle): the M files of forward modelling,
# one residual trace per receiver of the source's window.
small_par fwdw.par "FWI=0" "TOW=1" "slead=-10" "saptr=25"
"${MPI[@]}" -np 2 "$BUILD/vornal" par=fwdw.par >log/fwdw.out 2>&1 || fail "windowed forward run"
small_par invw.par "FWI=1" "TOW=1" "slead=-10" "saptr=25" "nbundles=6" "maxIter=1" "vel_out_file=inv/w" \
  "csgin_file=obs/csgM"
fit window 2 par=invw.par fit_model=model/true.bin fit_sources=1,6
grep -q '^fit: source 6, receivers 44..56: relative L2 0.0000e+00' log/window.out || fail "window: $(cat log/window.out)"
[ "$(stat -c %s inv/true_res6.bin)" -eq $((4 * 400 * 13)) ] || fail "window of source 6 holds 13 traces"
cmp -s inv/true_mod1.bin obs12/csgM1.bin || fail "modelled gather of source 1 differs from its M file"

# Refusals, each naming what is wrong.
refused 'fit: frequency selection (TOW = 1, nbundles = 3 < ns = 6)' 2 par=invw.par nbundles=3
refused 'bad value for key fit_sources: 0-3 (range 0-3 is not within 1..6' 2 par=inv.par fit_sources=0-3
refused 'bad value for key fit_sources: 2,x' 1 par=inv.par fit_sources=2,x
refused 'model file nope.bin: no such file' 2 par=inv.par fit_model=nope.bin
small_par nomodel.par "FWI=1" "nbundles=5" "vel_out_file=inv/vel"
refused 'no model of the run found: no file inv/velB5_N.dat' 1 par=nomodel.par
small_par nodata.par "FWI=1" "csgin_file=n/a"
refused 'fit: csgin_file is not given' 1 par=nodata.par fit_model=model/true.bin
refused 'bad value for key nbundles: 0' 1 par=inv.par nbundles=0
echo "fit: passed"
