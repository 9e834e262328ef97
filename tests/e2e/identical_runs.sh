#!/usr/bin/env bash
# Identical runs write identical files: every mode, with each boundary, run twice with the same
# parameter file (seed given), the same inputs, on 2 processes of 3 threads each, writes the
# same bytes into every file: models, gradients, histories, gathers, wavelet, the run log and
# the layout logs, and standard output apart from the lines that report times. A value that
# the run never wrote (uninitialised memory reaching a file) or a sum whose order follows the
# threads' timing differs from run to run. A third run on 2 processes of 1 thread writes the
# same bytes again: no result depends on how the threads share the work (checked where a run
# goes beyond one iteration, whose work the longer runs repeat).
#
# The last iteration computes no gradient: its gradient file holds the most recent gradient
# computed, that of the model the last update started from, which the iteration before it
# (iteration 0 for a run of one iteration) wrote too. A line search that ends at step 0 in the
# last iteration (the inversion started at the true model) leaves the same; two in a row stop
# the inversion after the iteration before them, whose files are defined all the same.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"

"$BUILD/make_example_models" --nx 30 --nz 20 --dx 10 --true model/true.bin --start model/start.bin --smooth 4 >/dev/null
"$BUILD/make_quasi_table" rand_5003.bin >/dev/null

# tiny_par FILE [lines...]: a 30 x 20 model, 4 shots, 160 steps; the lines given come first
# and so override the ones below.
tiny_par() {
  local f="$1"
  shift
  printf '%s\n' "$@" >"$f"
  cat >>"$f" <<PAR
seed=11
nx=30
nz=20
dx=10
npml=8
nt=160
dt=0.001
f0=12
vmax=3500
vmin=1450
ns=4
s1=4
ds=7
zs=2
ng=26
g1=3
dg=1
zg=2
TOW=0
vel_tru_file=model/true.bin
vel_ini_file=model/start.bin
csgout_file=obs/csg
csgin_file=data/csg
vel_out_file=inv/vel
grd_ite_file=inv/grd
dat_Err_file=inv/derr
vel_Err_file=inv/verr
PAR
}
window=("TOW=1" "slead=-6" "saptr=13" "nw=8")

# The recorded data of the inversions: all receivers (TOW=0) and the spectra of the windows.
mkdir -p data12
tiny_par data.par "FWI=0" "csgout_file=data/csg"
tiny_par dataw.par "FWI=0" "${window[@]}" "csgout_file=data/csg"
for p in data dataw; do
  "${MPI[@]}" -np 2 "$BUILD/vornal" par=$p.par >log/$p.out 2>&1 || fail "$p: $(tail -n 3 log/$p.out)"
done

# case | last iteration written (none: forward modelling) | parameter lines
cases=(
  "fwd|none|FWI=0"
  "fwd_cpml|none|FWI=0 CPML=1"
  "fwd_windows|none|FWI=0 ${window[*]} FWD_sbsmp=2"
  "fwd_windows_cpml|none|FWI=0 ${window[*]} CPML=1"
  "gradient_only|0|FWI=1 nbundles=2 maxIter=0"
  "gradient_only_cpml|0|FWI=1 nbundles=2 maxIter=0 CPML=1"
  "time_1|1|FWI=1 nbundles=2 maxIter=1"
  "time_1_cpml|1|FWI=1 nbundles=2 maxIter=1 CPML=1"
  "time_3|3|FWI=1 nbundles=2 maxIter=3 PRECND=1"
  "time_3_cpml|3|FWI=1 nbundles=2 maxIter=3 CPML=1"
  "freq_1|1|FWI=1 ${window[*]} nbundles=2 nclans_per_bundle=2 MUTE=2 csgin_file=data/csgS maxIter=1"
  "freq_1_cpml|1|FWI=1 ${window[*]} nbundles=2 nclans_per_bundle=2 MUTE=2 csgin_file=data/csgS maxIter=1 CPML=1"
  "freq_3|3|FWI=1 ${window[*]} nbundles=2 nclans_per_bundle=2 MUTE=2 csgin_file=data/csgS maxIter=3"
  "freq_3_cpml|3|FWI=1 ${window[*]} nbundles=2 nclans_per_bundle=2 MUTE=2 csgin_file=data/csgS maxIter=3 CPML=1"
  "search_fails|1|FWI=1 nbundles=2 maxIter=1 PRECND=0 vel_ini_file=model/true.bin"
  "search_stops|1|FWI=1 nbundles=2 maxIter=3 PRECND=0 vel_ini_file=model/true.bin"
)

# The run log without the line that names the time blocking and the line after it.
no_blocks() { awk '/\/Time blocks:/ {skip = 2} skip > 0 {skip--; next} {print}' "$1"; }

# run CASE REP THREADS LINES: one run in CASE/REP, with the inputs linked in.
run() {
  local d="$1/$2" threads="$3"
  mkdir -p "$d/log" "$d/inv" "$d/obs12"
  ln -s "$WORK/model" "$WORK/data12" "$WORK/rand_5003.bin" "$d/"
  # shellcheck disable=SC2086
  tiny_par "$d/run.par" $4
  (cd "$d" && OMP_NUM_THREADS=$threads "${MPI[@]}" --bind-to none -np 2 -x OMP_NUM_THREADS "$BUILD/vornal" par=run.par \
    >out.txt 2>&1) || fail "$1, run $2: $(tail -n 5 "$d/out.txt")"
  # Standard output without the times and the per-thread lines, in an order that does not
  # depend on how the two processes' lines interleave.
  grep -Ev 'time|Time|Runtime|wall-clock|I am process' "$d/out.txt" | sort >"$d/report.txt"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name last lines <<<"$c"
  run "$name" a 3 "$lines"
  run "$name" b 3 "$lines"
  others=(b)  # the runs compared with run a
  if [[ " $lines " != *" maxIter=1 "* ]]; then
    run "$name" c 1 "$lines"
    others+=(c)
  fi
  files=$(cd "$name/a" && find inv obs12 log report.txt -type f | sort)
  for r in "${others[@]}"; do
    [ "$files" = "$(cd "$name/$r" && find inv obs12 log report.txt -type f | sort)" ] ||
      fail "$name: runs a and $r wrote different sets of files"
  done
  if [ "$last" = none ]; then
    [ "$(ls "$name/a/obs12" | wc -l)" -ge 5 ] || fail "$name: gathers missing: $(ls "$name/a/obs12")"
  else
    for i in $(seq 0 "$last"); do
      [ -s "$name/a/inv/velB2_$i.dat" ] && [ -s "$name/a/inv/grdB2_$i.dat" ] || fail "$name: iteration $i not written"
    done
    [ "$(stat -c %s "$name/a/inv/derrB2.dat")" -eq $((4 * (last + 1))) ] || fail "$name: data-error history"
    if [ "$last" -ge 1 ] && [[ " $lines " == *" maxIter=$last "* ]]; then
      cmp -s "$name/a/inv/grdB2_$last.dat" "$name/a/inv/grdB2_$((last - 1)).dat" ||
        fail "$name: the gradient file of the last iteration is not the gradient of iteration $((last - 1))"
    fi
  fi
  for f in $files; do
    cmp -s "$name/a/$f" "$name/b/$f" || fail "$name: $f differs between two identical runs"
    [ -d "$name/c" ] || continue
    if [ "$f" = log/vornal.log ]; then
      # The time blocking divides the rows among the threads, and the run log says how.
      cmp -s <(no_blocks "$name/a/$f") <(no_blocks "$name/c/$f")
    else
      cmp -s "$name/a/$f" "$name/c/$f"
    fi || fail "$name: $f differs between runs on 3 threads and on 1"
  done
done
grep -qF "step 0 taken" search_fails/a/out.txt || fail "search_fails: the line search did not end at step 0"
grep -qF "inversion stopped at iteration 2" search_stops/a/out.txt || fail "search_stops: the inversion did not stop"
echo "identical runs: passed"
