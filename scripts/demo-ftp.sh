#!/bin/bash
# A whole FTP session against a local central: a pyftpdlib server on 127.0.0.1 holding the tariff
# package of office 0042 and an upgrade archive, and Quillamo run in a fresh demo prefix. At the
# end it shows what the office sent, what the central got back and what was applied.
#
#   scripts/demo-ftp.sh [BUILD_DIR]        (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PY=/usr/bin/python3
TOOL="$BUILD/quillamo-keyed"
EXE="$BUILD/quillamo.exe"
for f in "$TOOL" "$EXE"; do
  [ -x "$f" ] || { echo "missing $f: build the targets quillamo and quillamo-keyed first" >&2; exit 1; }
done

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/quillamo-demo.XXXXXX")
export QUILLAMO_PREFIX="$DEMO/prefix"
OFFICE="$QUILLAMO_PREFIX/drive_c/REVIDIZ"
CENTRAL="$DEMO/central"
mkdir -p "$OFFICE"/{tablas,trafico,upgrade} "$CENTRAL"/{Tablas,Trafico,Upgrade} "$DEMO/pkg"

day() { $PY -c "import datetime as d; print((d.date.today()+d.timedelta(days=$1)-d.date(1899,12,30)).days)"; }
ddmmyyyy() { $PY -c "import datetime as d; print((d.date.today()+d.timedelta(days=$1)).strftime('%d%m%Y'))"; }

# --- The central: the tariff package (state file + tables), an upgrade list and archive.
ST="$DEMO/pkg/moquilla.tcp"
"$TOOL" estado "$ST" set password "ab"
"$TOOL" estado "$ST" set "inicio *.daw" "$(day -1)"
"$TOOL" estado "$ST" set "ultimo *.daw" "$(day 0)"
"$TOOL" estado "$ST" set Reintentos 3
"$TOOL" estado "$ST" set PeriodoReintentos 15
"$TOOL" estado "$ST" set UpGrade 1
# Table archives named by their validity date: the end of session unpacks the newest into "vigente".
(cd "$DEMO/pkg" && printf 'tarifa 1\r\n' > TARIFA.TBL && printf 'costo 1\r\n' > COSTO.TBL &&
  zip -q "$(ddmmyyyy -2).tab" TARIFA.TBL && zip -q "$(ddmmyyyy -2).cos" COSTO.TBL &&
  zip -q "$CENTRAL/Tablas/0042Tarifas.zip" moquilla.tcp "$(ddmmyyyy -2).tab" "$(ddmmyyyy -2).cos")
UPG="$(ddmmyyyy -1).UPG"
(cd "$DEMO" && printf 'Nota de la central\r\n' > LEEME.TXT && zip -q "$CENTRAL/Upgrade/$UPG" LEEME.TXT && rm LEEME.TXT)
printf '%s\r\n' "$UPG" > "$CENTRAL/Upgrade/UPG.TXT"

$PY "$ROOT/tests/ftp/ftp_server.py" --root "$CENTRAL" --user central:secreto:elradfmwMT \
  --log "$DEMO/ftp-server.log" > "$DEMO/port" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$DEMO/port" ] && break; sleep 0.1; done
PORT=$(head -1 "$DEMO/port")

# --- The office: program, settings (FTP session, office 42, password "ab"), FTP login file,
# traffic, a control file and the day files of yesterday and today.
cp "$EXE" "$OFFICE/quillamo.exe"
INI="$OFFICE/quillamo.ini"             # set as an operator would; the rest keeps the defaults
"$TOOL" ini "$INI" set Id 42
"$TOOL" ini "$INI" set password ab
"$TOOL" ini "$INI" set Pass 1234
"$TOOL" ini "$INI" set Price N
"$TOOL" ini "$INI" set Connection S
"$TOOL" ftp "$OFFICE/FTP.TCP" set server "127.0.0.1:$PORT"
"$TOOL" ftp "$OFFICE/FTP.TCP" set username central
"$TOOL" ftp "$OFFICE/FTP.TCP" set password secreto
"$TOOL" ftp "$OFFICE/FTP.TCP" set dirtablas /Tablas
"$TOOL" ftp "$OFFICE/FTP.TCP" set dirtrafico /Trafico
"$TOOL" ftp "$OFFICE/FTP.TCP" set dirupgrade /Upgrade
"$TOOL" ftp "$OFFICE/FTP.TCP" set denominacion "Central de demostración"
printf '0042;05/01;12:00;1234567;120\r\n' > "$OFFICE/trafico/trafico.trf"
printf 'control\r\n' > "$OFFICE/trafico/Z0001.des"
printf 'ayer\r\n' > "$OFFICE/$(ddmmyyyy -1).daw"
printf 'hoy\r\n' > "$OFFICE/$(ddmmyyyy 0).daw"

echo "== Quillamo session (prefix $QUILLAMO_PREFIX, central on 127.0.0.1:$PORT)"
set +e
(cd "$OFFICE" && QT_QPA_PLATFORM=offscreen QUILLAMO_LOG="$DEMO/session.log" timeout 90 ./quillamo.exe)
RC=$?
set -e
cat "$DEMO/session.log" 2>/dev/null || true
echo "== exit code $RC"

echo "== The central received (Trafico):"
ls -l "$CENTRAL/Trafico" | tail -n +2
for z in "$CENTRAL"/Trafico/*.daz; do [ -e "$z" ] && unzip -l "$z" && unzip -tq "$z"; done
echo "== The returned package (Tablas):"
ls -l "$CENTRAL/Tablas" | tail -n +2
mkdir -p "$DEMO/back" && (cd "$DEMO/back" && unzip -qo "$CENTRAL/Tablas/0042Tarifas.zip")
unzip -tq "$CENTRAL/Tablas/0042Tarifas.zip"
echo "   inicio *.daw now: $("$TOOL" estado "$DEMO/back/moquilla.tcp" get 'inicio *.daw')"
echo "== The office now:"
(cd "$OFFICE" && find tablas vigente trafico upgrade ./*.TXT -type f 2>/dev/null | sort)
SUCCESS=$("$TOOL" ini "$INI" get Success)
echo "   [Connection] Success = $SUCCESS"
echo "== Demo files kept in $DEMO"
# The demo fails unless the session ended in success and the central holds the office's traffic.
TRF=$(find "$CENTRAL/Trafico" -name '*.trf' | head -1)
if [ "$SUCCESS" != S ] || [ -z "$TRF" ] || [ "$(cat "$TRF")" != "$(printf '0042;05/01;12:00;1234567;120\r\n')" ]; then
  echo "== The session did not succeed" >&2
  exit 1
fi
