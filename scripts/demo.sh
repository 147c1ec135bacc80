#!/usr/bin/env bash
# Installs, builds and runs the program's main job: one FTP session against a local central.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quillamo quillamo-keyed
exec scripts/demo-ftp.sh build
