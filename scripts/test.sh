#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test. Usage: scripts/test.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Tests that talk to a pseudo-terminal, a server or a child process run three times, so that a
# test depending on timing luck fails here rather than at random.
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 300 -LE peer
ctest --output-on-failure -j"$(nproc)" --timeout 300 -L peer --repeat until-fail:3
