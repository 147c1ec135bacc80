#!/usr/bin/env bash
# The README's demo against this build: one whole FTP session that ends in success, with the
# traffic on the central. The demo's own files go to a folder removed afterwards. A python3 earlier
# on PATH (a virtual environment without pyftpdlib, say) fails whatever it is asked: the demo uses
# the system's interpreter and does not notice it.
#   demo_session.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "not the system python3" >&2\nexit 1\n' > "$tmp/bin/python3"
chmod +x "$tmp/bin/python3"
PATH="$tmp/bin:$PATH" TMPDIR=$tmp "$src/scripts/demo-ftp.sh" "$build" > "$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
exit $rc
