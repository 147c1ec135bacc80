#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (instrumented, ASan and UBSan) and runs each
# one over its seed corpus for a fixed time, several at once. A crash, sanitizer report, leak,
# time-out or broken check is a finding: its input is kept in <build dir>/findings and the run fails.
# Usage: scripts/fuzz.sh [build dir] [seconds per target] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
shift $(($# > 2 ? 2 : $#))
scripts/install-deps.sh
if [ -f "$build/CMakeCache.txt" ]; then
  # A clang build that exists already (the sanitized suite's, in CI): the targets are added to it.
  cmake -S . -B "$build" -DQUILLAMO_FUZZ=ON >/dev/null
else
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAMO_FUZZ=ON \
    "-DQUILLAMO_TEST_ONLY=support;fuzz" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
source scripts/sanitizer-env.sh
build=$(cd "$build" && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in "$build"/fuzz/fuzz_*; do
    name=${t##*/fuzz_}
    [ -d "tests/fuzz/corpus/$name" ] && targets+=("$name")
  done
fi
mkdir -p "$build/findings" "$build/fuzz-logs"
parallel=$(nproc)
((parallel > 8)) && parallel=8
failed=()
run_one() {
  local name=$1 work
  work=$(mktemp -d)
  # New inputs go to a scratch folder; the committed seeds are only read.
  local status=0
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$work" "$PWD/tests/fuzz/corpus/$name" \
    >"$build/fuzz-logs/$name.log" 2>&1 || status=$?
  rm -rf "$work"
  return $status
}
pids=()
names=()
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done
for name in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/fuzz-logs/$name.log" | awk '{print $2}' || true)
  cov=$(grep -o 'cov: [0-9]*' "$build/fuzz-logs/$name.log" | tail -1 | awk '{print $2}' || true)
  echo "fuzz $name: ${runs:-?} runs, coverage ${cov:-?}"
done
if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    echo "=== finding in fuzz_$name:"
    tail -n 60 "$build/fuzz-logs/$name.log"
  done
  ls -l "$build/findings"
  exit 1
fi
