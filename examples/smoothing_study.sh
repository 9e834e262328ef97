#!/usr/bin/env bash
# What gradient smoothing does to the example's inversion when the recorded data carry noise
# that no model explains: the example's survey and stages (examples/*.par, tools/stages.sh),
# its recorded gathers with band-limited random noise added, inverted with time encoding and
# with one source per bundle, without smoothing and with Gaussians of fixed lengths and of a
# length scaled with each stage's shortest wavelength. Prints the table of model errors that
# docs/studies.md gives (about ten minutes with JOBS=4 on 8 free cores).
#
#   bash examples/smoothing_study.sh [RUN_DIR]     (default: run-smoothing/ at the project root)
#
# Needs the build (bash tools/build.sh). Environment:
#   VORNAL_BUILD_DIR=DIR  where vornal and the tools are (default: build/ at the project root)
#   VORNAL_NP=N           MPI processes per inversion (default 2)
#   JOBS=N                inversions run at the same time (default 1)
#   NOISES="R..."         noise levels: the noise's RMS over each gather's RMS (default "0 0.5 1")
#   SIGMAS="..."          the smoothing cases, each NAME:VALUES with VALUES one length for all
#                         stages or one per stage separated by commas (default: none:0 30m:30
#                         60m:60 150m:150 scaled:60,36,22,0, the last vmin/fmax/10 per stage)
#   BUNDLES="..."         bundle counts (default "4 24": time encoding, one source per bundle)
#
# The recorded gathers are made once (RUN_DIR/clean); every noise level has its own copy with
# the noise added (RUN_DIR/noise<R>), and every inversion runs in RUN_DIR/noise<R>/<bundles>_<case>/
# with the example's parameter files and seed=1, so that the runs of one bundle count draw the
# same encoders.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/run-smoothing}"
NOISES="${NOISES:-0 0.5 1}"
SIGMAS="${SIGMAS:-none:0 30m:30 60m:60 150m:150 scaled:60,36,22,0}"
BUNDLES="${BUNDLES:-4 24}"
STAGES="3 5 8 0"

STUDY=smoothing_study.sh
TOOLS="vornal make_quasi_table make_example_models"
# shellcheck source=examples/study_common.sh
source "$ROOT/examples/study_common.sh"
mkdir -p "$RUN/clean/log" "$RUN/clean/model" "$RUN/clean/obs10"
cd "$RUN/clean"
# The study keeps the settings it was measured with: data made with the built-in wavelet, and
# inversions with the adaptive-gain misfit and the bracketing line search, without estimating
# the wavelet (the first line of a key wins).
{
  echo "srcwvlt_file=n/a"
  cat "$ROOT/examples/forward.par"
} >forward.par
"$BUILD/make_example_models" --nx 240 --nz 100 --dx 10 --true model/true.bin --start model/start.bin \
  --linear 1800,3000 >/dev/null
"$BUILD/make_quasi_table" rand_5003.bin >/dev/null
echo "forward modelling of the 24 shots"
"${mpi[@]}" "$BUILD/vornal" par=forward.par FWI=0 >log/forward.out 2>&1 || die "forward modelling, see $RUN/clean/log/forward.out"

# Noise: Gaussian, band-limited to 2..25 Hz (the Ricker wavelet's band) by a raised-cosine
# window in the frequency domain, scaled per gather to R times the gather's RMS; seeded, so
# every run of one level sees the same noise.
for noise in $NOISES; do
  mkdir -p "$RUN/noise$noise/obs10"
  "$PY" - "$noise" "$RUN/clean/obs10" "$RUN/noise$noise/obs10" <<'PY'
import sys
import numpy as np
ratio, src, dst = float(sys.argv[1]), sys.argv[2], sys.argv[3]
nt, ng, dt = 2000, 236, 0.001
f = np.fft.rfftfreq(nt, dt)
band = np.clip(np.minimum((f - 2.0) / 2.0, (25.0 - f) / 5.0), 0, 1)
band = 0.5 - 0.5 * np.cos(np.pi * band)
rng = np.random.default_rng(17)
for i in range(1, 25):
    d = np.fromfile(f"{src}/csg{i}.bin", "<f4").reshape(ng, nt).astype(np.float64)
    n = np.fft.irfft(np.fft.rfft(rng.standard_normal((ng, nt)), axis=1) * band, nt, axis=1)
    n *= ratio * np.sqrt(np.mean(d * d)) / np.sqrt(np.mean(n * n))
    (d + n).astype("<f4").tofile(f"{dst}/csg{i}.bin")
print(f"noise {ratio:g} of each gather's RMS, 2..25 Hz")
PY
done

# One inversion: noise level $1, bundles $2, case $3 (NAME:VALUES).
invert() {
  local nb="$2" name="${3%%:*}" vals="${3#*:}"
  local dir="$RUN/noise$1/${nb}_$name"
  rm -rf "$dir"
  mkdir -p "$dir/log" "$dir/inv"
  ln -s "$RUN/clean/model" "$RUN/clean/rand_5003.bin" "$RUN/noise$1/obs10" "$dir/"
  {
    printf 'nbundles=%s\nseed=1\nDerr_mode=1\nLSEARCH=0\nestimate_wavelet=0\n' "$nb"
    cat "$ROOT/examples/invert.par"
  } >"$dir/invert.par"
  # shellcheck disable=SC2086  # the stages are words
  (cd "$dir" && MPIRUN="${mpi[*]}" VORNAL="$BUILD/vornal" bash "$ROOT/tools/stages.sh" \
    -k "smooth_x=$vals" -k "smooth_z=$vals" invert.par $STAGES >log/invert.out 2>&1) ||
    die "inversion $dir failed, see $dir/log/invert.out"
  echo "done: noise $1, $nb bundles, $name"
}

t0=$SECONDS
for noise in $NOISES; do
  for nb in $BUNDLES; do
    for c in $SIGMAS; do
      in_background invert "$noise" "$nb" "$c"
    done
  done
done
wait
echo "inversions: $((SECONDS - t0)) s"

# The table: model error after the last iteration in percent of the starting model's.
"$PY" - "$RUN" "$NOISES" "$BUNDLES" "$SIGMAS" <<'PY'
import sys
import numpy as np
run, noises, bundles = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
cases = [c.split(":") for c in sys.argv[4].split()]
kind = lambda nb: "time encoding" if int(nb) < 24 else "one source per bundle"
cols = [(n, nb) for n in noises for nb in bundles]
print("| smoothing (m) | " + " | ".join(
    f"{'no noise' if float(n) == 0 else 'noise ' + n}, {kind(nb)}" for n, nb in cols) + " |")
print("|---|" + "---|" * len(cols))
for name, vals in cases:
    row = []
    for n, nb in cols:
        e = np.fromfile(f"{run}/noise{n}/{nb}_{name}/inv/vel_errB{nb}.dat", "<f4")
        row.append(f"{100 * e[-1] / e[0]:.1f}")
    label = "none" if vals == "0" else vals.replace(",", ", ")
    print(f"| {label} | " + " | ".join(row) + " |")
print("model error after the last iteration, in percent of the starting model's")
PY
