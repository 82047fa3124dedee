#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running and testing need on Debian 12.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libncurses-dev ncurses-term
  libcups2-dev
  libgtest-dev
  libvterm-dev
  cups-ipp-utils dbus-daemon
  prometheus prometheus-node-exporter
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
