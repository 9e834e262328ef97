#!/usr/bin/env bash
# The example: a 2.4 km x 1 km layered, faulted earth with a fast lens, 24 shots, forward
# modelling of the "recorded" data in the true model with a wavelet the inversion is not told,
# then 15 iterations of encoded full-waveform inversion from a 1-D starting model (velocity
# linear in depth) in four stages of frequency continuation (fmax = 3, 5 and 8 Hz, then the full
# band; tools/stages.sh) that estimate the wavelet from the data as they go, then pictures of
# everything. From that starting model one full-band stage cycle-skips (VORNAL_STAGES=0 shows it).
#
#   bash examples/run.sh [RUN_DIR]        (default: run/ at the project root)
#
# From a fresh machine it installs the packages (tools/install-deps.sh) and builds what it runs
# (vornal, make_quasi_table, make_example_models, make_wavelet; tools/build.sh) first, not the tests. It
# takes a few minutes on 2 cores.
#
# Environment:
#   VORNAL_SKIP_BUILD=1   do not install nor build (use what is in the build directory)
#   VORNAL_BUILD_DIR=DIR  where vornal and the tools are (default: build/ at the project root)
#   VORNAL_NP=N           number of MPI processes (default 2)
#   OMP_NUM_THREADS=N     threads per process (default 1)
#   VORNAL_STAGES="F..."  fmax of the inversion stages (default "3 5 8 0", 0 the full band; "0":
#                         one full-band stage)
#
# Layout of RUN_DIR (all names in the parameter files are relative to it):
#   forward.par, invert.par    copies of examples/*.par, the files the runs read
#   invert.par.stage1 ..       the parameter files of the inversion stages (tools/stages.sh)
#   invert.par.stages          the stages' record: fmax and first iteration of each
#   rand_5003.bin              quasi-random table of the source encoding
#   log/vornal.log             parameter reports (the program appends; cleared here per run)
#   log/forward.out, log/invert.out   standard output of the two runs
#   model/true.bin             true model (z fastest, 240 x 100 float32)
#   model/start.bin            starting model, velocity linear in depth from 1800 to 3000 m/s
#   model/wavelet.bin          the wavelet of the recorded data (make_wavelet: the 10 Hz Ricker
#                              turned by 60 degrees, 20 ms later, 3 times as strong)
#   model/ricker.bin           the built-in wavelet the inversion starts from (for the picture)
#   obs10/csg1.bin .. csg24.bin   recorded shot gathers (2000 samples x 236 traces each);
#                              csgout_file=obs/csg, the program puts int(f0)=10 into the directory
#   obs10/csg_SrcWvlt.bin      source wavelet used by forward modelling
#   inv/velB4_0.dat .. velB4_15.dat   model after each iteration (0 = starting model)
#   inv/grdB4_0.dat .. grdB4_15.dat   gradient of each iteration's model, except at the last
#                              iteration of each stage (3, 7, 11 and 15 with the default
#                              stages), which evaluates the misfit only: its file repeats the
#                              gradient of the model before it
#   inv/dat_errB4.dat, inv/vel_errB4.dat   data and model error, one float32 per iteration
#   inv/velB4_<k>_wavelet.bin  the wavelet estimated in the model of iteration k (the first
#                              iteration of every stage, 0, 3, 7, 11, and every 2 iterations after
#                              but the stage's last)
#   inv/velB4_15_mod<s>.bin, _obs<s>.bin, _res<s>.bin   the fit of the last model: modelled,
#                              observed (as the misfit sees it) and residual gather of shot s
#   pictures/*.png             the pictures (listed at the end)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/run}"
BUILD="${VORNAL_BUILD_DIR:-$ROOT/build}"
NP="${VORNAL_NP:-2}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
PY=/usr/bin/python3   # Debian's python with numpy and matplotlib
PLOT="$ROOT/tools/vornal_plot.py"

say() { printf '\n== %s\n' "$*"; }
die() {
  printf 'run.sh: %s\n' "$*" >&2
  exit 1
}
# First value of KEY in a parameter file (key at column 1, one separator, value to the end).
parval() { sed -n "s/^$1.//p" "$2" | head -n 1; }
need_file() { [ -s "$1" ] || die "$2: $1 is missing or empty"; }

# ---- build
if [ "${VORNAL_SKIP_BUILD:-0}" != 1 ]; then
  say "installing packages and building the program and the example's tools"
  bash "$ROOT/tools/install-deps.sh"
  bash "$ROOT/tools/build.sh" vornal make_quasi_table make_example_models make_wavelet
fi
[ -d "$BUILD" ] && BUILD="$(cd "$BUILD" && pwd)"
for exe in vornal make_quasi_table make_example_models make_wavelet; do
  [ -x "$BUILD/$exe" ] || die "$BUILD/$exe not found: build first (bash tools/build.sh)"
done
[ -x "$PY" ] || die "$PY not found: run bash tools/install-deps.sh"

# ---- names derived from the parameter files
FWD_PAR="$ROOT/examples/forward.par"
INV_PAR="$ROOT/examples/invert.par"
f0="$(parval f0 "$INV_PAR")"
nb="$(parval nbundles "$INV_PAR")"
maxit="$(parval maxIter "$INV_PAR")"
ns="$(parval ns "$INV_PAR")"
[ "$(parval f0 "$FWD_PAR")" = "$f0" ] || die "forward.par and invert.par disagree on f0"
[ "$(parval csgout_file "$FWD_PAR")" = "$(parval csgin_file "$INV_PAR")" ] ||
  die "csgout_file of forward.par and csgin_file of invert.par differ"
fdir="${f0%%.*}"                                  # integer part of f0, as the program inserts it
csg="$(parval csgout_file "$FWD_PAR")"            # obs/csg
OBS="$(dirname "$csg")$fdir"                      # obs10
CSG="$OBS/$(basename "$csg")"                     # obs10/csg
VEL="$(parval vel_out_file "$INV_PAR")B${nb}_"    # inv/velB4_
GRD="$(parval grd_ite_file "$INV_PAR")B${nb}_"    # inv/grdB4_
DERR="$(parval dat_Err_file "$INV_PAR")B${nb}.dat"  # inv/dat_errB4.dat
VERR="$(parval vel_Err_file "$INV_PAR")B${nb}.dat"  # inv/vel_errB4.dat
TRUE="$(parval vel_tru_file "$INV_PAR")"          # model/true.bin
START="$(parval vel_ini_file "$INV_PAR")"         # model/start.bin
WAVELET="$(parval srcwvlt_file "$FWD_PAR")"       # model/wavelet.bin, the wavelet of the data

mpi=(mpirun -np "$NP" --oversubscribe -x OMP_NUM_THREADS)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)

# ---- run directory; earlier results go (the history files would be appended to)
say "run directory $RUN"
mkdir -p "$RUN"
RUN="$(cd "$RUN" && pwd)"
cd "$RUN"
mkdir -p log pictures "$(dirname "$TRUE")" "$(dirname "$START")" "$OBS" "$(dirname "$VEL")" "$(dirname "$GRD")"
rm -f log/* pictures/*.png "$OBS"/*.bin "$VEL"*.dat "$VEL"*_wavelet.bin "$GRD"*.dat "$DERR" "$VERR" invert.par.stage*
cp "$FWD_PAR" forward.par
cp "$INV_PAR" invert.par

say "models and quasi-random table"
"$BUILD/make_example_models" --nx "$(parval nx "$INV_PAR")" --nz "$(parval nz "$INV_PAR")" \
  --dx "$(parval dx "$INV_PAR")" --true "$TRUE" --start "$START" --linear 1800,3000
"$BUILD/make_quasi_table" rand_5003.bin
# The wavelet of the "recorded" data, which the inversion does not know: the built-in Ricker
# wavelet of f0 turned by 60 degrees, 20 ms later, 3 times as strong; and, for the picture, the
# built-in one the inversion starts from.
"$BUILD/make_wavelet" --nt "$(parval nt "$FWD_PAR")" --dt "$(parval dt "$FWD_PAR")" --f0 "$f0" \
  --rotate 60 --delay 0.02 --scale 3 --out "$WAVELET"
"$BUILD/make_wavelet" --nt "$(parval nt "$FWD_PAR")" --dt "$(parval dt "$FWD_PAR")" --f0 "$f0" --out model/ricker.bin

say "forward modelling: $ns shots on $NP processes x $OMP_NUM_THREADS threads"
t0=$SECONDS
"${mpi[@]}" "$BUILD/vornal" par=forward.par FWI=0 2>&1 | tee log/forward.out | { tail -n 5 || true; } ||
  die "forward modelling failed, see $RUN/log/forward.out"
for i in $(seq 1 "$ns"); do need_file "$CSG$i.bin" "forward modelling"; done
echo "forward modelling: $((SECONDS - t0)) s, gathers in $RUN/$OBS/"

# Frequency continuation: stages of rising fmax, each continuing from the model of the one
# before (tools/stages.sh), the last one over the full band (0); VORNAL_STAGES="0" inverts the
# full band in one stage instead.
STAGES="${VORNAL_STAGES:-3 5 8 0}"
say "inversion: $maxit iterations in stages of fmax = $STAGES Hz, $nb bundles, on $NP processes x $OMP_NUM_THREADS threads"
t0=$SECONDS
# shellcheck disable=SC2086  # the stages are words
MPIRUN="${mpi[*]}" VORNAL="$BUILD/vornal" bash "$ROOT/tools/stages.sh" invert.par $STAGES 2>&1 | tee log/invert.out |
  { grep -E 'stage|Iter|Time' || true; } || die "inversion failed, see $RUN/log/invert.out"
need_file "$VEL${maxit}.dat" "inversion"
need_file "${GRD}0.dat" "inversion"
need_file "$DERR" "inversion"
echo "inversion: $((SECONDS - t0)) s, results in $RUN/$(dirname "$VEL")/"
# The inversion's last wavelet estimate (inv/velB4_<k>_wavelet.bin with the largest k), if any.
LASTW="$(ls "$VEL"*_wavelet.bin 2>/dev/null | sed -n "s|^${VEL}\([0-9]*\)_wavelet.bin\$|\1 &|p" | sort -n |
  tail -n 1 | cut -d' ' -f2)"

say "pictures"
shot=$(((ns + 1) / 2))
# The three model pictures share one colour scale, so that their colours compare.
"$PY" "$PLOT" model invert.par "$TRUE" pictures/true_model.png --title "true model" \
  --scale-with "$START" --scale-with "$VEL${maxit}.dat"
"$PY" "$PLOT" model invert.par "$START" pictures/start_model.png --title "starting model" \
  --scale-with "$TRUE" --scale-with "$VEL${maxit}.dat"
"$PY" "$PLOT" gather forward.par "$CSG$shot.bin" pictures/gather_shot$shot.png
"$PY" "$PLOT" model invert.par "$VEL${maxit}.dat" pictures/inverted_model.png \
  --title "inverted model after $maxit iterations" --scale-with "$TRUE" --scale-with "$START"
"$PY" "$PLOT" gradient invert.par "${GRD}0.dat" pictures/gradient_0.png --title "gradient of the starting model"
"$PY" "$PLOT" models invert.par pictures/models.png "$TRUE" "true model" "$START" "starting model" \
  "$VEL${maxit}.dat" "after $maxit iterations"
# The wavelet of the data, the built-in one the inversion starts from, and the inversion's last
# estimate.
if [ -n "$LASTW" ]; then
  "$PY" "$PLOT" wavelets forward.par pictures/wavelets.png "$WAVELET" "the wavelet of the data" \
    model/ricker.bin "the built-in wavelet the inversion starts from" "$LASTW" "the inversion's last estimate"
fi
# The stages are marked, and the data error of each is drawn against its own first value:
# each stage measures its misfit over a wider band (tools/stages.sh writes invert.par.stages).
if [ -s "$VERR" ]; then
  "$PY" "$PLOT" errors "$DERR" "$VERR" pictures/errors.png --title "data and model error" --stages invert.par.stages
else
  "$PY" "$PLOT" errors "$DERR" pictures/errors.png --title "data error" --stages invert.par.stages
fi

# ---- the look at the fit: every shot modelled alone in the run's last model, its modelled and
# residual gathers written beside the models, one line of data error per shot; then pictures
# of shot $shot and of the model's difference from the true one. Files: inv/velB4_15_mod1.bin ..
# _mod24.bin, _obs1.bin .. _obs24.bin and _res1.bin .. _res24.bin (named after the last model), log/fit.out.
say "fit of the last model: $ns shots on $NP processes x $OMP_NUM_THREADS threads"
# The fit fires the wavelet the inversion estimated last for that model (that of the full-band
# stage) and names it.
"${mpi[@]}" "$BUILD/vornal" --fit par=invert.par 2>&1 | tee log/fit.out | { grep '^fit: ' || true; } ||
  die "fit failed, see $RUN/log/fit.out"
FIT="$(sed -n 's/^fit: model \(.*\), [0-9]* of [0-9]* sources.*/\1/p' log/fit.out)"
[ -n "$FIT" ] || die "the fit named no model, see $RUN/log/fit.out"
FIT="${FIT%.dat}"
need_file "${FIT}_res$shot.bin" "fit"
"$PY" "$PLOT" traces invert.par "$CSG$shot.bin" "${FIT}_mod$shot.bin" pictures/fit_traces_shot$shot.png \
  --count 6 --gain agc
"$PY" "$PLOT" residual invert.par "${FIT}_obs$shot.bin" "${FIT}_res$shot.bin" pictures/fit_residual_shot$shot.png \
  --gain agc
"$PY" "$PLOT" diff invert.par "$FIT.dat" "$TRUE" pictures/model_difference.png \
  --title "$(basename "$FIT.dat") - true model"

say "done: pictures in $RUN/pictures/"
ls -1 "$RUN"/pictures/*.png
