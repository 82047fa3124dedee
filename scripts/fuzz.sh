#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses of fuzz/ with clang in build-fuzz/ and runs
# each for SECONDS (default 20), all at once, from its seed corpus in
# fuzz/corpus/NAME. Fails when any harness finds a crash, a leak, a time-out
# or runs out of memory; the input that did it is left in
# build-fuzz/artifacts/. New inputs go to build-fuzz/corpus/NAME, never into
# the tree.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]   (default: every harness)
#
# The harnesses run side by side, one process each; FUZZ_JOBS caps how many
# at once (default: all of them), FUZZ_BUILD_JOBS the build's jobs (6).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
[ $# -gt 0 ] && shift
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(
  options
  printers_file
  sim_status
  ipp_status
  supplies
  snmp_status
  printer_mib
  status_report
  key_decoder
  renderer
  screen_bounds
)

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARDELUX_FUZZ=ON -DVARDELUX_WERROR=ON -DVARDELUX_TESTS=OFF -DVARDELUX_BENCH=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-6}" --target vardelux_fuzzers

mkdir -p "$build/artifacts" "$build/logs"
for name in "${harnesses[@]}"; do
  [ -x "$build/fuzz/${name}_fuzz" ] || { echo "fuzz: no harness $name" >&2; exit 2; }
done

run() {  # name: one harness, its log in $build/logs
  local name=$1
  mkdir -p "$build/corpus/$name"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

jobs=${FUZZ_JOBS:-${#harnesses[@]}}
declare -A pids
running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true  # the outcome is taken from each pid below
    running=$((running - 1))
  fi
  run "$name" &
  pids[$name]=$!
  running=$((running + 1))
done

failed=0
for name in "${harnesses[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log")
    echo "fuzz: $name clean, ${runs:-?} runs in ${seconds} s"
  else
    failed=1
    echo "fuzz: $name FAILED (log $build/logs/$name.log):"
    grep -aE 'ERROR|SUMMARY|Test unit written|^[a-z _]+( \([^)]*\))?: ' "$build/logs/$name.log" | head -20 || true
  fi
done
exit $failed
