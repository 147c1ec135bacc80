#!/usr/bin/env bash
# Runs copies of the project's scripts with stand-ins for the tools they call, makes one step fail,
# and checks that nothing after it ran and that the script itself failed.
#   first_failure.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A copy of the scripts, with an install step that only records itself.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/.ci" "$tree/build" "$work/bin"
cp "$src/scripts/test.sh" "$src/scripts/demo.sh" "$src/scripts/demo-modem.sh" "$tree/scripts/"
cp "$src/.ci/run" "$tree/.ci/run"
cat > "$tree/scripts/install-deps.sh" <<'STUB'
#!/usr/bin/env bash
echo install >> "$STEPS"; [ "${FAIL:-}" != install ]
STUB
cat > "$tree/scripts/demo-ftp.sh" <<'STUB'
#!/usr/bin/env bash
echo demo >> "$STEPS"
STUB
# Stand-ins for the build tools: each records its step and fails when told to.
for tool in cmake ctest; do
  cat > "$work/bin/$tool" <<STUB
#!/usr/bin/env bash
step=$tool; [ "$tool" = cmake ] && [ "\${1:-}" = --build ] && step=build
echo "\$step" >> "\$STEPS"; [ "\${FAIL:-}" != "\$step" ]
STUB
done
# The real install script runs apt-get only for missing packages: make every package missing and
# apt-get fail.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
exit 1
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo apt-get >> "$STEPS"; exit 100
STUB
cp "$work/bin/apt-get" "$work/bin/sudo"  # not root: the script goes through sudo
chmod +x "$tree/scripts/"*.sh "$tree/.ci/run" "$work/bin/"*

# check SCRIPT FAIL EXPECTED_STEPS: the script fails, and exactly these steps ran.
check() {
  local script=$1 fail=$2 expected=$3
  : > "$work/steps"
  if (cd "$tree" && PATH="$work/bin:$PATH" STEPS="$work/steps" FAIL="$fail" "$script" >/dev/null 2>&1); then
    echo "FAIL: $script with $fail failing ended with status 0"; failures=$((failures + 1))
  fi
  local ran; ran=$(tr '\n' ' ' < "$work/steps" | sed 's/ $//')
  if [ "$ran" != "$expected" ]; then
    echo "FAIL: $script with $fail failing ran [$ran], expected [$expected]"; failures=$((failures + 1))
  fi
}
# Without a failure every step runs and the script succeeds (the stand-ins work).
: > "$work/steps"
(cd "$tree" && PATH="$work/bin:$PATH" STEPS="$work/steps" FAIL= scripts/test.sh >/dev/null 2>&1) ||
  { echo "FAIL: scripts/test.sh failed without a failing step"; failures=$((failures + 1)); }
[ "$(tr '\n' ' ' < "$work/steps")" = "install cmake build ctest ctest " ] ||
  { echo "FAIL: scripts/test.sh ran [$(tr '\n' ' ' < "$work/steps")]"; failures=$((failures + 1)); }

check scripts/test.sh install "install"
check scripts/test.sh cmake "install cmake"
check scripts/test.sh build "install cmake build"
check scripts/test.sh ctest "install cmake build ctest"
check .ci/run build "install cmake build"
check scripts/demo.sh install "install"
check scripts/demo.sh build "install cmake build"
check scripts/demo-modem.sh install "install"
check scripts/demo-modem.sh cmake "install cmake"
check scripts/demo-modem.sh build "install cmake build"

# The real install script stops when apt-get fails.
: > "$work/steps"
if PATH="$work/bin:$PATH" STEPS="$work/steps" bash "$src/scripts/install-deps.sh" >/dev/null 2>&1; then
  echo "FAIL: install-deps.sh ended with status 0 after apt-get failed"; failures=$((failures + 1))
fi
[ "$(tr '\n' ' ' < "$work/steps")" = "apt-get " ] ||
  { echo "FAIL: install-deps.sh ran [$(tr '\n' ' ' < "$work/steps")] after apt-get failed"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "every script stopped at its first failed step"
exit $((failures > 0))
