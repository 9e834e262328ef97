#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from its seed corpus.
#   bash fuzz/run.sh [SECONDS]     (default 20 seconds per target)
# The build goes to $FUZZ_BUILD_DIR (default build-fuzz beside the sources); inputs found on
# the way are kept in its corpus/ folder (never in the source tree), and an input that makes
# a target fail is saved in its artifacts/ folder. Exits non-zero on the first finding.
# Without clang's fuzzer runtime (packages clang, libclang-rt-14-dev, libomp-dev) it says so
# and exits 0.
set -euo pipefail
SECONDS_PER_TARGET="${1:-20}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CXX_FUZZ="${CXX_FUZZ:-clang++}"

# Is there a clang that links a fuzzer with the sanitizers and OpenMP?
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
cat >"$probe_dir/p.cpp" <<'CPP'
#include <omp.h>
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return omp_get_max_threads() > 0 ? 0 : 1; }
CPP
if ! command -v "$CXX_FUZZ" >/dev/null 2>&1 ||
  ! "$CXX_FUZZ" -fsanitize=fuzzer,address,undefined -fopenmp "$probe_dir/p.cpp" -o "$probe_dir/p" >/dev/null 2>&1; then
  echo "fuzz: skipped: $CXX_FUZZ with libFuzzer, the sanitizers and OpenMP is not available (clang, libclang-rt-14-dev, libomp-dev)"
  exit 0
fi

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" >"$probe_dir/configure.log" 2>&1 ||
  { cat "$probe_dir/configure.log"; echo "fuzz: configure failed"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" >"$BUILD/build.log" 2>&1 ||
  { tail -n 40 "$BUILD/build.log"; echo "fuzz: build failed"; exit 1; }

# Options per target: the parameter file needs room for a few hundred lines, and its keys as
# tokens.
declare -A max_len=([parfile]=8192 [model]=2048 [records]=2048 [textfile]=2048)
status=0
for target in parfile model records textfile; do
  work="$BUILD/corpus/$target"
  art="$BUILD/artifacts/$target"
  mkdir -p "$work" "$art"
  log="$BUILD/$target.log"
  extra=()
  [ "$target" = parfile ] && extra+=("-dict=$ROOT/fuzz/parfile.dict")
  # ASan's leak check stays on; UBSan reports are fatal (-fno-sanitize-recover at build time).
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1" UBSAN_OPTIONS="print_stacktrace=1" \
    OMP_NUM_THREADS=1 "$BUILD/${target}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$target]}" "${extra[@]}" -artifact_prefix="$art/" -print_final_stats=1 \
    "$work" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1; then
    runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
    echo "fuzz: $target: no finding in ${SECONDS_PER_TARGET} s ($runs inputs)"
  else
    echo "fuzz: $target: FINDING (log $log, input in $art/):"
    grep -E "ERROR|runtime error|^fuzz: |SUMMARY|deadly|Test unit written" "$log" | head -n 20 || true
    status=1
  fi
done
exit $status
