# Shared set-up of the end-to-end tests: a scratch run directory with a small model, the
# quasi-random table and a parameter file. Source this with BUILD and SRC set.
set -euo pipefail
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir -p log model obs12 inv
MPI=(mpirun --oversubscribe)
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# small_par FILE [extra lines...]: a 60 x 40 model, 6 shots, 400 steps. The extra lines come
# first, so they override the defaults below (the first line holding a key wins).
small_par() {
  local f="$1"
  shift
  printf '%s\n' "$@" >"$f"
  cat >>"$f" <<PAR
nx=60
nz=40
dx=10
npml=12
FDhalfw=4
nt=400
dt=0.001
f0=12
vmax=3500
vmin=1450
ns=6
s1=6
ds=10
zs=2
ng=56
g1=3
dg=1
zg=2
TOW=0
XFAST=F
vel_tru_file=model/true.bin
vel_ini_file=model/start.bin
csgout_file=obs/csg
csgin_file=obs/csg
csgfile_ext=.bin
PAR
}

make_inputs() {
  "$BUILD/make_example_models" --nx 60 --nz 40 --dx 10 --true model/true.bin --start model/start.bin --smooth 6 >/dev/null
  "$BUILD/make_quasi_table" rand_5003.bin >/dev/null
}
