# The set-up the study scripts share; sourced by each after it has set
#   STUDY  its name, for its messages
#   ROOT   the project root
#   RUN    its run directory (made here, and made absolute)
#   TOOLS  the build's programs it runs
# and what it gives them: BUILD, NP, JOBS, PY, die, the MPI command line mpi (one process per
# core is not assumed: --oversubscribe, no binding), and in_background, which starts an
# inversion and waits while JOBS of them run.

BUILD="${VORNAL_BUILD_DIR:-$ROOT/build}"
NP="${VORNAL_NP:-2}"
JOBS="${JOBS:-1}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
PY=/usr/bin/python3

die() {
  printf '%s: %s\n' "$STUDY" "$*" >&2
  exit 1
}
for exe in $TOOLS; do
  [ -x "$BUILD/$exe" ] || die "$BUILD/$exe not found: build first (bash tools/build.sh)"
done
mpi=(mpirun -np "$NP" --oversubscribe --bind-to none -x OMP_NUM_THREADS)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
mkdir -p "$RUN"
RUN="$(cd "$RUN" && pwd)"

# Runs "$@" in the background (standard input from /dev/null), then, with JOBS of them
# running, waits until one ends; a failed one stops the study (set -e).
running=0
in_background() {
  "$@" </dev/null &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n
    running=$((running - 1))
  fi
}
