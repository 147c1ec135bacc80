#!/usr/bin/env bash
# The simulated central as an operator rehearses an office with it: the office's Port names COM2
# while the central was given the prefix's com1. Within the central's bound it says that the
# office stays silent and which setting to look at, stops the program, leaves nothing running and
# puts the office's own com1 link back.
#   modem_rehearsal.sh BUILD_DIR
set -uo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix office=$tmp/prefix/drive_c/REVIDIZ
mkdir -p "$office" "$prefix/dosdevices"
cp "$build/quillamo.exe" "$office/quillamo.exe"
ini=$office/quillamo.ini
for kv in "Id 42" "password ab" "Connection N" "Port 2" "Baud 9600" "Phone 0800555123"; do
  # shellcheck disable=SC2086
  "$build/quillamo-keyed" ini "$ini" set $kv || exit 1
done
ln -s /dev/ttyUSB0 "$prefix/dosdevices/com1"

start=$(date +%s)
(cd "$office" && QUILLAMO_PREFIX=$prefix QT_QPA_PLATFORM=offscreen QUILLAMO_LOG=$tmp/run.log \
  QUILLAMO_DIALOG_LOG=$tmp/dialogs.log timeout 120 "$build/quillamo-sim-central" \
  --link "$prefix/dosdevices/com1" --timeout 10 -- ./quillamo.exe) > "$tmp/out" 2>&1
rc=$?
took=$(($(date +%s) - start))
cat "$tmp/out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$rc" = 1 ] || fail "the central ended with status $rc, not 1"
grep -q "no byte from the office on the line (is the office's Port the N of its dosdevices/comN" "$tmp/out" ||
  fail "the central did not say that the office stayed silent and which setting to look at"
grep -q '== the program ended with status 3$' "$tmp/out" || fail "the program was not stopped by a signal"
grep -q '\[exit\] status 3' "$tmp/run.log" || fail "the program's log has no [exit] status 3"
[ "$(readlink "$prefix/dosdevices/com1")" = /dev/ttyUSB0 ] ||
  fail "com1 points at $(readlink "$prefix/dosdevices/com1"), not back at /dev/ttyUSB0"
[ "$(find "$prefix/dosdevices" -mindepth 1 | wc -l)" = 1 ] || fail "dosdevices holds more than com1: $(ls -A "$prefix/dosdevices")"
pgrep -f "$office/" > /dev/null && fail "a process of the office still runs"
[ "$took" -le 60 ] || fail "it took $took s"
exit $((failures > 0))
