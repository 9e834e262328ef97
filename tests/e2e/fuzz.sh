#!/usr/bin/env bash
# The fuzz targets of the file and parameter readers, 15 seconds each (skipped, with a line
# saying so, where clang's fuzzer runtime is not installed). The fuzz build lives inside the
# build directory under test.
FUZZ_BUILD_DIR="$1/fuzz" exec bash "$2/fuzz/run.sh" 15
