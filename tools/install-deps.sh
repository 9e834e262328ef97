#!/usr/bin/env bash
# Installs the Debian packages vornal needs to build, test and draw its pictures.
# Does nothing when they are all present.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libopenmpi-dev openmpi-bin libfftw3-dev libgtest-dev libhwy-dev
      python3 python3-numpy python3-matplotlib libsegyio-dev
      pybind11-dev python3-dev python3-pytest  # the Python module and its tests
      clang libclang-rt-14-dev libomp-dev  # the fuzz targets: libFuzzer, sanitizers, OpenMP
      valgrind                             # the memory check of the test suite
      g++-aarch64-linux-gnu)               # the kernels compiled for ARM (tests/e2e/arm_build.sh)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
