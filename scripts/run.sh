#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the monitor and runs it; any arguments go to vardelux (default: --demo,
# three simulated printers). Its own build folder, build-run/, without the
# tests, benchmarks and fuzzers: it needs only the program's own build
# dependencies, and leaves the options of build/ as they were.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARDELUX_TESTS=OFF -DVARDELUX_BENCH=OFF -DVARDELUX_FUZZ=OFF >/dev/null
cmake --build build-run --target vardelux
[ $# -gt 0 ] || set -- --demo
exec build-run/app/vardelux "$@"
