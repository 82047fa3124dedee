#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running, testing and packaging need on Debian 12,
# including every command the scripts call that a minimal Debian lacks (git,
# systemd-analyze). As root it uses apt-get directly, otherwise through sudo.
set -euo pipefail
packages=(
  git
  g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config
  libncurses-dev ncurses-term
  libcups2-dev libsnmp-dev libcpp-httplib-dev libavahi-client-dev
  libgtest-dev nlohmann-json3-dev
  libvterm-dev
  cups-ipp-utils dbus-daemon avahi-daemon
  snmpsim snmp prometheus-snmp-exporter
  build-essential debhelper dpkg-dev lintian man-db bash-completion
  systemd
  prometheus prometheus-node-exporter inotify-tools
)
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: run it as root, or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# And whatever else debian/control asks to build the package.
"${sudo[@]}" apt-get build-dep -y -qq --no-install-recommends "$(cd "$(dirname "$0")/.." && pwd)" >/dev/null
