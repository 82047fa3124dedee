#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and checks it. The build runs in a temporary
# copy of the files git tracks, as they are in the working tree (so edits
# to tracked files count; files git does not know, even new ones not yet
# added, are left out), because dpkg-buildpackage writes beside its source
# folder. The .deb files land in dist/, with the source package, .buildinfo
# and .changes beside them. Checked: lintian reports no error and no
# warning; in the unpacked package the binary runs, the man page formats
# without a warning and within 80 columns, the installed bash completion
# passes its test, the systemd units, alerting rules and monitoring check
# shipped as examples work as they are (scripts/check_examples.sh), and
# --listen finds its module where the package puts it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
jobs=$(nproc)
((jobs > 8)) && jobs=8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/vardelux-$version
mkdir "$src"
git ls-files -z | while IFS= read -r -d '' f; do
    [[ -e $f || -L $f ]] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$src"
# Every file dated at the release, whenever this tree was checked out.
find "$src" -exec touch -h -d "@$(dpkg-parsechangelog -S Timestamp)" {} +

mkdir -p dist
log=dist/build.log
echo "== package: dpkg-buildpackage (log in $log)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS-}" \
    dpkg-buildpackage --no-sign) >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "package: dpkg-buildpackage failed, see $log" >&2
    exit 1
fi
grep -E '^[0-9]+% tests passed' "$log" || true

rm -f dist/vardelux_* dist/vardelux-dbgsym_*
cp "$work"/vardelux_* "$work"/vardelux-dbgsym_* dist/
deb=dist/vardelux_${version}_${arch}.deb
[[ -f $deb ]] || { echo "package: $deb was not built" >&2; exit 1; }

# The .changes file names the source package and every .deb: lintian checks
# them all.
echo "== package: lintian"
lintian --fail-on error,warning "dist/vardelux_${version}_${arch}.changes"

echo "== package: contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
failed=0
fail() {
    echo "package: $*" >&2
    failed=1
}
out=$("$root/usr/bin/vardelux" --version) || fail "vardelux --version failed"
[[ $out == *"$version"* ]] || fail "vardelux --version says '$out', not $version"

page=$root/usr/share/man/man1/vardelux.1.gz
if [[ -f $page ]]; then
    # The whole page read, not its first line alone: under pipefail a zcat
    # cut short by head fails once the page outgrows the pipe.
    zcat "$page" | sed -n 1p | grep -F "vardelux $version" >/dev/null ||
        fail "the man page does not carry version $version"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man page warnings at 80 columns: $warnings"
    width=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | wc -L)
    ((width <= 80)) || fail "the man page has lines of $width columns"
else
    fail "no man page in $deb"
fi

completion=$root/usr/share/bash-completion/completions/vardelux
if [[ -f $completion ]]; then
    bash "$top/tests/completion/completion_test.sh" "$completion" ||
        fail "the bash completion test failed"
else
    fail "no bash completion in $deb"
fi
bash "$top/scripts/check_examples.sh" "$root/usr/bin/vardelux" \
    "$root/usr/share/doc/vardelux/examples" || fail "the shipped examples do not work as shipped"

# The program as installed finds its HTTP module (/usr/lib/vardelux, one
# folder up from bin/) and serves the metrics: a sim: printer, a random
# loopback port, another if that one is taken.
module=$root/usr/lib/vardelux/vardelux-listen.so
if [[ -f $module ]]; then
    printer=$work/listen-printer
    mkdir -p -m 700 "$printer"
    echo 90 >"$printer/status"
    served=""
    for _ in 1 2 3 4 5; do
        port=$((49152 + RANDOM % 16000))
        "$root/usr/bin/vardelux" --watch --listen "127.0.0.1:$port" --lpt1 "sim:$printer" \
            >/dev/null 2>"$work/listen.err" &
        watch=$!
        for _ in $(seq 50); do
            kill -0 "$watch" 2>/dev/null || break
            if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
                printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3
                served=$(timeout 5 cat <&3 || true)
                exec 3>&-
                break
            fi 2>/dev/null
            sleep 0.1
        done
        kill "$watch" 2>/dev/null || true
        wait "$watch" 2>/dev/null || true
        [[ -n $served ]] && break
        grep -q 'Address already in use' "$work/listen.err" || break
    done
    [[ $served == *'vardelux_printer_status{port="LPT1",printer="sim:'* ]] ||
        fail "the installed program did not serve /metrics: $(cat "$work/listen.err")"
else
    fail "no /usr/lib/vardelux/vardelux-listen.so in $deb"
fi
((failed == 0)) || exit 1

echo "package: built and checked $(cd dist && ls -- *.deb | paste -sd ' ')"
