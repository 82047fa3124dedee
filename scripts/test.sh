#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every check the project has, each stage once: formatting and the direction
# of the layers; a GCC build (warnings as errors) with every test; a clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer (warnings as
# errors, every test), so that clang's warnings and the sanitizers cost one
# build; the libFuzzer harnesses for 20 seconds each; the tests that start
# threads under ThreadSanitizer; and the Debian package, whose build leaves
# out the tests the two builds above already ran. Each stage says how long
# it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS

stage_started=$SECONDS
stage() {  # the next stage's name; the time of the one before
  local now=$SECONDS
  [ -n "${stage_name-}" ] && echo "== $stage_name took $((now - stage_started)) s"
  stage_name=$1
  stage_started=$now
  echo "== $1"
}

stage formatting
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
stage layers
bash scripts/check_layers.sh

configure() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVARDELUX_WERROR=ON "$@" >/dev/null
}

for variant in release sanitize; do
  dir=build-ci-$variant
  stage "build ($variant)"
  if [ "$variant" = sanitize ]; then
    CC=clang CXX=clang++ configure "$dir" -DVARDELUX_SANITIZE=ON -DVARDELUX_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=Debug
  else
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$dir" -j "$jobs"
  stage "tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done

# Every harness for 20 seconds, side by side: enough to keep them building
# and their seeds clean; scripts/fuzz.sh SECONDS runs them longer.
stage fuzzers
FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh 20

# The printer workers, the folder watches, the metrics endpoint and the
# test fixtures run threads: the host's tests and the application's (whose
# sim: printers have a watch each).
stage "tests (ThreadSanitizer)"
CC=clang CXX=clang++ configure build-ci-tsan -DVARDELUX_TSAN=ON -DVARDELUX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-ci-tsan -j "$jobs" --target host_tests app_tests vardelux_listen
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-ci-tsan --output-on-failure -j "$jobs" --timeout 300 -L 'host|app'

stage "Debian package"
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS-}" bash scripts/package.sh

stage_started_last=$stage_started
echo "== $stage_name took $((SECONDS - stage_started_last)) s"
echo "== all checks passed in $((SECONDS - started)) s"
