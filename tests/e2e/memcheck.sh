#!/usr/bin/env bash
# No value that the program never wrote is used: valgrind's memcheck watches a small forward
# modelling with receiver windows (gathers, spectra, wavelet) and a one-iteration inversion
# with encoded bundles (models, gradients, histories, reports) on one process, and any use of
# an uninitialised value (a file written from it, a decision or a report taken from it) or any
# invalid access fails the test. Open MPI's own suppression file keeps its library quiet.
#
# Skipped, with a line, when valgrind is not installed, when the build carries the address
# sanitizer (which checks memory its own way and cannot run under valgrind), and when valgrind
# cannot execute the build (a release build for a processor whose instructions it does not
# know, such as AVX-512): the test then says so and nothing else.
BUILD="$1"
SRC="$2"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "memcheck: skipped: valgrind is not installed (tools/install-deps.sh installs it)"
  exit 77
fi
if grep -qa '__asan_init' "$BUILD/vornal"; then
  echo "memcheck: skipped: this build carries the address sanitizer (VORNAL_SANITIZE), which valgrind cannot run"
  exit 77
fi
source "$SRC/tests/support/e2e_common.sh"

"$BUILD/make_example_models" --nx 24 --nz 16 --dx 10 --true model/true.bin --start model/start.bin --smooth 3 >/dev/null
"$BUILD/make_quasi_table" rand_5003.bin >/dev/null
# tiny_par FILE [lines...]: a 24 x 16 model, 3 shots, 120 steps; the lines given come first.
tiny_par() {
  local f="$1"
  shift
  printf '%s\n' "$@" >"$f"
  cat >>"$f" <<PAR
seed=5
nx=24
nz=16
dx=10
npml=6
nt=120
dt=0.001
f0=12
vmax=3500
vmin=1450
ns=3
s1=5
ds=7
zs=2
ng=20
g1=3
dg=1
zg=2
TOW=0
vel_tru_file=model/true.bin
vel_ini_file=model/start.bin
csgout_file=obs/csg
csgin_file=obs/csg
vel_out_file=inv/vel
grd_ite_file=inv/grd
dat_Err_file=inv/derr
vel_Err_file=inv/verr
PAR
}

vg=(valgrind --error-exitcode=99 --track-origins=yes --leak-check=no)
supp=/usr/share/openmpi/openmpi-valgrind.supp
[ -r "$supp" ] && vg+=("--suppressions=$supp")

# checked NAME PAR: the run under memcheck, from one process. Valgrind runs one thread at a
# time: threads that wait passively leave it the time that spinning ones would take.
checked() {
  local rc=0
  OMP_WAIT_POLICY=passive "${vg[@]}" --log-file="log/$1.vg" "$BUILD/vornal" "par=$2" >"log/$1.out" 2>&1 || rc=$?
  if grep -qE 'unhandled instruction bytes|Unrecognised instruction' "log/$1.vg"; then
    echo "memcheck: skipped: valgrind cannot execute this build of vornal ($(grep -m1 -E 'unhandled instruction bytes|Unrecognised instruction' "log/$1.vg" | sed 's/^==[0-9]*== //' | cut -c1-60));" \
      "a build for a processor that valgrind knows runs the test"
    exit 77
  fi
  if [ "$rc" -eq 99 ]; then
    sed -n '/^==[0-9]*== [A-Z]/,$p' "log/$1.vg" | head -n 60 >&2
    fail "$1: memcheck found errors (above)"
  fi
  [ "$rc" -eq 0 ] || fail "$1: vornal under valgrind exited with $rc: $(tail -n 5 "log/$1.out")"
}

mkdir -p fwd12
# The recorded data, without valgrind.
tiny_par data.par "FWI=0"
"$BUILD/vornal" par=data.par >log/data.out 2>&1 || fail "forward run: $(tail -n 3 log/data.out)"

tiny_par fwd.par "FWI=0" "TOW=1" "slead=-6" "saptr=11" "nw=8" "csgout_file=fwd/csg"
checked forward fwd.par
[ -s fwd12/csgS3.bin ] && [ -s fwd12/csg_SrcWvlt.bin ] || fail "forward modelling under valgrind wrote no spectra"

tiny_par inv.par "FWI=1" "nbundles=2" "maxIter=1"
checked inversion inv.par
[ -s inv/grdB2_1.dat ] || fail "the inversion under valgrind wrote no gradient of iteration 1"
echo "memcheck: passed"
