#!/usr/bin/env bash
# A whole modem session on one machine: Quillamo, installed in a fresh demo prefix, dials a
# simulated modem and central (quillamo-sim-central) on a pseudo-terminal that the prefix's COM1
# points at. The modem answers the AT commands and connects; the central greets, reads the
# identification line, sends a container ("Recibir dato"), fetches the office's traffic ("Enviar
# dato"), both by XMODEM with lrzsz's sx and rx, sends the end report and "Salir". It prints what
# crossed the line, what arrived at each side and the program's exit status.
#
#   scripts/demo-modem.sh                      installs, builds (in build/) and runs
#   scripts/demo-modem.sh --built BUILD_DIR    runs with the targets quillamo, quillamo-keyed and
#                                              quillamo-sim-central already built in BUILD_DIR
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --built ]; then
  BUILD=$(cd "${2:?give the build folder}" && pwd)
else
  cd "$ROOT"
  scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)" --target quillamo quillamo-keyed quillamo-sim-central
  BUILD=$ROOT/build
fi
TOOL="$BUILD/quillamo-keyed"
EXE="$BUILD/quillamo.exe"
SIM="$BUILD/quillamo-sim-central"
for f in "$TOOL" "$EXE" "$SIM"; do
  [ -x "$f" ] || { echo "missing $f: build the targets quillamo, quillamo-keyed and quillamo-sim-central first" >&2; exit 1; }
done

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/quillamo-modem-demo.XXXXXX")
export QUILLAMO_PREFIX="$DEMO/prefix"
OFFICE="$QUILLAMO_PREFIX/drive_c/REVIDIZ"
CENTRAL="$DEMO/central"
mkdir -p "$OFFICE"/{tablas,trafico,upgrade} "$QUILLAMO_PREFIX/dosdevices" "$CENTRAL/in" "$CENTRAL/out"

# --- The office: program, modem settings (office 42, password "ab"), a table and the traffic.
cp "$EXE" "$OFFICE/quillamo.exe"
INI="$OFFICE/quillamo.ini"             # set as an operator would; the rest keeps the defaults
"$TOOL" ini "$INI" set Id 42
"$TOOL" ini "$INI" set password ab
"$TOOL" ini "$INI" set Pass 1234
"$TOOL" ini "$INI" set Price N
"$TOOL" ini "$INI" set Connection N
"$TOOL" ini "$INI" set Port 1
"$TOOL" ini "$INI" set Baud 9600
"$TOOL" ini "$INI" set Phone 0800555123
"$TOOL" ini "$INI" set Initialization 'ATZ~AT&F'
(cd "$DEMO" && printf 'tarifa 1\r\n' > TARIFA.TBL && zip -q "$OFFICE/tablas/15012026.tab" TARIFA.TBL && rm TARIFA.TBL)
TRAFFIC=$(printf '0042;05/01;12:00;1234567;120\r\n')
printf '%s' "$TRAFFIC" > "$OFFICE/trafico/trafico.trf"

# --- The central: a container for the office.
printf 'Nota de la central\r\n' > "$CENTRAL/in/LEEME.TXT"
(cd "$CENTRAL/in" && zip -q ../recibir.zip LEEME.TXT)

echo "== Quillamo modem session (prefix $QUILLAMO_PREFIX)"
set +e
(cd "$OFFICE" && QT_QPA_PLATFORM=offscreen QUILLAMO_LOG="$DEMO/session.log" \
  timeout 200 "$SIM" --link "$QUILLAMO_PREFIX/dosdevices/com1" --send "$CENTRAL/recibir.zip" \
  --fetch 'TRAFICO\TRAFICO.TRF' --save "$CENTRAL/out" --timeout 150 -- ./quillamo.exe)
RC=$?
set -e
echo "== The office's session log:"
cat "$DEMO/session.log" 2>/dev/null || true
STATUS=$(grep -o '\[exit\] status [0-9]*' "$DEMO/session.log" | tail -1 | grep -o '[0-9]*$' || true)
echo "== exit code ${STATUS:-unknown} (the simulated central: $RC)"

echo "== The office received (C:\\REVIDIZ\\):"
(cd "$OFFICE" && ls -l LEEME.TXT recibo.zip 2>/dev/null | sed 's/^/   /')
echo "   tables applied at the end of the session: $(cd "$OFFICE" && find vigente -type f 2>/dev/null | sort | tr '\n' ' ')"
echo "== The central received (envio.zip):"
[ -e "$CENTRAL/out/envio.zip" ] && (cd "$CENTRAL/out" && unzip -l envio.zip && unzip -tq envio.zip)
SUCCESS=$("$TOOL" ini "$INI" get Success)
echo "   [Connection] Success = $SUCCESS"
echo "== Demo files kept in $DEMO"
# The demo fails unless the session ended in success and each side holds what the other sent.
GOT_NOTE=$(cat "$OFFICE/LEEME.TXT" 2>/dev/null || true)
GOT_TRAFFIC=$(unzip -Cp "$CENTRAL/out/envio.zip" TRAFICO.BAK 2>/dev/null || true)
if [ "$RC" != 0 ] || [ "${STATUS:-}" != 0 ] || [ "$SUCCESS" != S ] ||
  [ "$GOT_NOTE" != "$(printf 'Nota de la central\r\n')" ] || [ "$GOT_TRAFFIC" != "$TRAFFIC" ]; then
  echo "== The session did not succeed" >&2
  exit 1
fi
