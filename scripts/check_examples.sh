#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the systemd unit and the monitoring host's check command as a site
# gets them: they name /usr/bin/vardelux; the unit, pointed at BINARY, passes
# systemd-analyze verify; the check's command line, its $ARG1$ filled with
# simulated printers and BINARY for /usr/bin/vardelux, exits with the code a
# monitoring host reads (through /bin/sh, as such hosts run command lines).
#
#   scripts/check_examples.sh BINARY EXAMPLES_DIR
set -euo pipefail
binary=$(realpath "$1")
examples=$2
unit=$examples/vardelux-exporter.service
cfg=$examples/vardelux-check.cfg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "examples: $*" >&2
    failed=1
}

for f in "$unit" "$cfg"; do
    [[ -f $f ]] || { fail "$f is missing"; continue; }
    grep -q '/usr/bin/vardelux ' "$f" || fail "$f does not run /usr/bin/vardelux"
    ! grep -n '/usr/local/' "$f" || fail "$f names /usr/local"
done
((failed == 0)) || exit 1

# The unit as shipped, but running the binary under test (verify wants the
# ExecStart program to exist).
sed "s#/usr/bin/vardelux #$binary #" "$unit" >"$work/vardelux-exporter.service"
if ! out=$(systemd-analyze verify --man=no "$work/vardelux-exporter.service" 2>&1) ||
    [[ -n $out ]]; then
    fail "systemd-analyze verify: ${out:-failed}"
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
echo "examples: the unit verifies, the check exits 0-3 as a monitoring host reads them"
