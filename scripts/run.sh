#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the monitor and runs it; any arguments go to vardelux (default: --demo,
# three simulated printers).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vardelux
[ $# -gt 0 ] || set -- --demo
exec build/app/vardelux "$@"
