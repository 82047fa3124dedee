#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every check the project has: formatting and the direction of the layers;
# then a GCC build (warnings as errors) with every test, the same with
# AddressSanitizer and UndefinedBehaviorSanitizer, a clang build with
# warnings as errors, the libFuzzer harnesses for 20 seconds each, and the
# tests that start threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "== layers"
bash scripts/check_layers.sh

configure() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVARDELUX_WERROR=ON "$@" >/dev/null
}

for variant in release sanitize; do
  dir=build-ci-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = sanitize ] && flags=(-DVARDELUX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  configure "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done

echo "== clang build"
CC=clang CXX=clang++ configure build-ci-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-ci-clang -j "$jobs"

# Every harness for 20 seconds, side by side: enough to keep them building
# and their seeds clean; scripts/fuzz.sh SECONDS runs them longer.
echo "== fuzzers"
FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh 20

# The printer workers and the IPP fixture run threads; the rest of the
# program has one.
echo "== tests (ThreadSanitizer)"
CC=clang CXX=clang++ configure build-ci-tsan -DVARDELUX_TSAN=ON -DVARDELUX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-ci-tsan -j "$jobs" --target host_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-ci-tsan --output-on-failure -j "$jobs" --timeout 300 -L host

echo "== Debian package"
bash scripts/package.sh

echo "== all checks passed in $((SECONDS - started)) s"
