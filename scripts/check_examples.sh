#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the systemd units and the monitoring host's check command as a site
# gets them: they name /usr/bin/vardelux; each unit, pointed at BINARY,
# passes systemd-analyze verify; the alerting rules pass promtool check rules
# where promtool is installed; the check's command line, its $ARG1$ filled with
# simulated printers and BINARY for /usr/bin/vardelux, exits with the code a
# monitoring host reads (through /bin/sh, as such hosts run command lines).
#
#   scripts/check_examples.sh BINARY EXAMPLES_DIR
set -euo pipefail
binary=$(realpath "$1")
examples=$2
units=("$examples/vardelux-exporter.service" "$examples/vardelux-listen.service")
cfg=$examples/vardelux-check.cfg
rules=$examples/vardelux-alerts.yml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "examples: $*" >&2
    failed=1
}

for f in "${units[@]}" "$cfg"; do
    [[ -f $f ]] || { fail "$f is missing"; continue; }
    grep -q '/usr/bin/vardelux ' "$f" || fail "$f does not run /usr/bin/vardelux"
    ! grep -n '/usr/local/' "$f" || fail "$f names /usr/local"
done
[[ -f $rules ]] || fail "$rules is missing"
grep -q -- '--listen 127.0.0.1:' "${units[1]}" || fail "${units[1]} does not listen on loopback"
((failed == 0)) || exit 1

# Each unit as shipped, but running the binary under test (verify wants the
# ExecStart program to exist).
for unit in "${units[@]}"; do
    copy=$work/$(basename "$unit")
    sed "s#/usr/bin/vardelux #$binary #" "$unit" >"$copy"
    if ! out=$(systemd-analyze verify --man=no "$copy" 2>&1) || [[ -n $out ]]; then
        fail "systemd-analyze verify $(basename "$unit"): ${out:-failed}"
    fi
done

if command -v promtool >/dev/null; then
    out=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules: $out"
else
    echo "examples: promtool is missing (Debian package prometheus): the rules go unchecked"
fi

# check_vardelux's command_line, and the NRPE one in the comments.
command_line=$(sed -n 's/^ *command_line *//p' "$cfg")
nrpe=$(sed -n 's/^# *command\[check_vardelux\]=//p' "$cfg")
[[ $command_line == '/usr/bin/vardelux --check $ARG1$' ]] ||
    fail "unexpected command_line: $command_line"
[[ $nrpe == '/usr/bin/vardelux --check '* ]] || fail "unexpected NRPE command: $nrpe"

printer() {  # name status: a sim: printer with that status
    mkdir -p "$work/$1"
    echo "$2" >"$work/$1/status"
    printf 'sim:%s' "$work/$1"
}
ready=$(printer ready 90)
offline=$(printer offline 80)
paper=$(printer paper 28)
# arguments, exit code, the line's start
cases=(
    "--lpt1 $ready|0|VARDELUX OK - LPT1 ready |"
    "--lpt1 $ready --lpt2 $offline|1|VARDELUX WARNING - LPT1 ready, LPT2 off line |"
    "--lpt1 $offline --lpt2 $paper|2|VARDELUX CRITICAL - LPT1 off line, LPT2 out of paper |"
    "--lpt1 sim:$work/missing|3|VARDELUX UNKNOWN - --lpt1: "
)
for c in "${cases[@]}"; do
    IFS='|' read -r args code start <<<"$c"
    line=${command_line//\/usr\/bin\/vardelux/$binary}
    line=${line//\$ARG1\$/$args}
    got=0
    /bin/sh -c "$line" >"$work/out" 2>&1 || got=$?
    first=$(head -n 1 "$work/out")
    ((got == code)) || fail "check_vardelux!$args: exit $got, not $code ($first)"
    [[ $first == "$start"* ]] || fail "check_vardelux!$args: '$first'"
done
((failed == 0)) || exit 1
echo "examples: the units verify, the rules pass promtool, the check exits 0-3 as a monitoring host reads them"
