#!/usr/bin/env bash
# The README's demo against this build: one whole FTP session that ends in success, with the
# traffic on the central. The demo's own files go to a folder removed afterwards.
#   demo_session.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$src/scripts/demo-ftp.sh" "$build" > "$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
exit $rc
