#!/usr/bin/env bash
# Configures and builds the release tree in build/ (program at build/vornal): everything, or
# only the targets named (bash tools/build.sh vornal make_quasi_table).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j "$(nproc)" --target "$@"
else
  cmake --build build -j "$(nproc)"
fi
