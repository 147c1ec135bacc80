#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test; any sanitizer report fails its test. The build is instrumented for the fuzzer as well, so
# that scripts/fuzz.sh can run the fuzz targets from the same build dir without building it again.
# Usage: scripts/test-sanitized.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAMO_SANITIZE=ON -DQUILLAMO_FUZZ=ON
cmake --build "$build" -j"$(nproc)"
source scripts/sanitizer-env.sh
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
