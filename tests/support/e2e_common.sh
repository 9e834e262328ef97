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
# run_vornal NAME NP [ARGS...]: a run of the program that must succeed, its output in log/NAME.out.
run_vornal() {
  local name="$1" np="$2"
  shift 2
  timeout 120 "${MPI[@]}" -np "$np" "$BUILD/vornal" "$@" >"log/$name.out" 2>&1 || fail "$name: $(tail -n 5 "log/$name.out")"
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

# mode_pars: one parameter file per mode on the small model, 300 steps, results under obs/ and
# inv/: fwdw.par (forward modelling, receiver windows, MUTE 2: the time and frequency files
# obs/wM, obs/wS), it.par (time encoding, PRECND 2), ic.par (the C-PML under a free surface),
# i4.par (fourth order under a free surface), ifr.par (frequency selection of obs/wS, MUTE 2).
# Sets window and inv (the window lines and the inversions' common lines) for more files.
mode_pars() {
  window=("TOW=1" "slead=-20" "saptr=41" "nw=10")
  inv=("FWI=1" "nt=300" "maxIter=1" "seed=7")
  small_par fwdw.par "FWI=0" "nt=300" "${window[@]}" "MUTE=2" "csgout_file=obs/w"
  small_par it.par "${inv[@]}" "nbundles=2" "PRECND=2" "vel_out_file=inv/t" "grd_ite_file=inv/tg" "dat_Err_file=inv/td" \
    "vel_Err_file=inv/tv"
  small_par ic.par "${inv[@]}" "nbundles=3" "PRECND=1" "CPML=1" "FREESURF=1" "vel_out_file=inv/c" "grd_ite_file=inv/cg" \
    "dat_Err_file=inv/cd"
  small_par i4.par "${inv[@]}" "nbundles=2" "PRECND=0" "FREESURF=1" "FDhalfw=2" "vel_out_file=inv/f" \
    "grd_ite_file=inv/fg" "dat_Err_file=inv/fd"
  small_par ifr.par "${inv[@]}" "${window[@]}" "MUTE=2" "nbundles=2" "nclans_per_bundle=3" "csgin_file=obs/wS" \
    "vel_out_file=inv/s" "grd_ite_file=inv/sg" "dat_Err_file=inv/sd"
}
