#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running, testing and packaging need on Debian 12.
set -euo pipefail
packages=(
  g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config
  libncurses-dev ncurses-term
  libcups2-dev libcpp-httplib-dev
  libgtest-dev nlohmann-json3-dev
  libvterm-dev
  cups-ipp-utils dbus-daemon
  build-essential debhelper dpkg-dev lintian man-db bash-completion
  prometheus prometheus-node-exporter
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# And whatever else debian/control asks to build the package.
$sudo apt-get build-dep -y -qq --no-install-recommends "$(cd "$(dirname "$0")/.." && pwd)" >/dev/null
