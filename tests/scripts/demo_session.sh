#!/usr/bin/env bash
# A README demo against this build: one whole session, FTP (scripts/demo-ftp.sh) or modem
# (scripts/demo-modem.sh), that ends in success with what each side sent at the other. The demo's
# own files go to a folder removed afterwards. A python3 earlier on PATH (a virtual environment
# without pyftpdlib, say) fails whatever it is asked: a demo uses the system's interpreter and does
# not notice it.
#   demo_session.sh SOURCE_DIR BUILD_DIR [ftp|modem]
set -uo pipefail
src=$1 build=$2 road=${3:-ftp}
case $road in
  ftp) demo=("$src/scripts/demo-ftp.sh" "$build") ;;
  modem) demo=("$src/scripts/demo-modem.sh" --built "$build") ;;
  *) echo "unknown demo $road" >&2; exit 2 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "not the system python3" >&2\nexit 1\n' > "$tmp/bin/python3"
chmod +x "$tmp/bin/python3"
PATH="$tmp/bin:$PATH" TMPDIR=$tmp "${demo[@]}" > "$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
exit $rc
