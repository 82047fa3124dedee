#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of vardelux, driven as bash drives it: each command
# line is cut into COMP_WORDS the way readline cuts it (runs of ':' and '='
# are words of their own), then the completion function is called.
# Usage: completion_test.sh [COMPLETION_FILE]  (default: the one in doc/)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
file=${1:-$here/../../doc/vardelux.bash-completion}
file=$(realpath "$file")

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
source "$file" || exit 1

passed=0
failed=0
check() { # name expected actual
    if [[ $2 == "$3" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$2" "$3"
    fi
}

# Not inside a real completion: remember what the function asks of compopt.
compopt() {
    local IFS=' '
    compopt_args+="$* "
}

# complete LINE: sets COMPREPLY (sorted into $replies) for the cursor at the
# end of LINE.
complete_line() {
    local line=$1 rest=$1 word breaks=""
    [[ $COMP_WORDBREAKS == *=* ]] && breaks+="="
    [[ $COMP_WORDBREAKS == *:* ]] && breaks+=":"
    COMP_WORDS=()
    while [[ -n $rest ]]; do
        if [[ $rest =~ ^[[:space:]]+ ]]; then
            rest=${rest:${#BASH_REMATCH[0]}}
            [[ -z $rest ]] && COMP_WORDS+=("")
            continue
        fi
        [[ -n $breaks && $rest =~ ^[$breaks]+ ]] ||
            [[ $rest =~ ^[^[:space:]$breaks]+ ]]
        word=${BASH_REMATCH[0]}
        COMP_WORDS+=("$word")
        rest=${rest:${#word}}
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    compopt_args=""
    _vardelux vardelux "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    replies=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C /usr/bin/sort |
        /usr/bin/paste -sd ' ')
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Devices: only lpN and usb/lpN that exist count.
mkdir -p "$tmp/root/dev/usb"
touch "$tmp/root/dev/lp0" "$tmp/root/dev/lp1" "$tmp/root/dev/usb/lp3" \
    "$tmp/root/dev/lpx" "$tmp/root/dev/usb/hiddev0"
check devices "/dev/lp0 /dev/lp1 /dev/usb/lp3" \
    "$(_vardelux_devices "$tmp/root" | paste -sd ' ')"
check "no devices" "" "$(_vardelux_devices "$tmp/none")"

# From here on the machine has two printer devices and a CUPS with two
# queues; the folder holds two folders and a file.
_vardelux_devices() { printf '%s\n' /dev/lp0 /dev/usb/lp2; }
mkdir -p "$tmp/bin" "$tmp/empty" "$tmp/cwd/pa" "$tmp/cwd/pb" "$tmp/cwd/my printer"
touch "$tmp/cwd/pc.txt"
printf '# the site\noffice sim:/tmp/a site=x\n\n  hall ipp://h/p\nhall-2 cups:Lab\n' >"$tmp/site"
printf '#!/bin/sh\n[ "$1" = -e ] && printf "Office\\nLab\\n"\n' >"$tmp/bin/lpstat"
chmod +x "$tmp/bin/lpstat"
PATH=$tmp/bin:$PATH
cd "$tmp/cwd" || exit 1

# Each case: command line (completed at its end) | replies, sorted | the
# compopt options asked for.
cases=(
    "vardelux --ad|--adapter|"
    "vardelux --adapter |cga ega ega-mono mcga mda vga|"
    "vardelux --adapter e|ega ega-mono|"
    "vardelux --adapter=m|mcga mda|"
    "vardelux --sound |bell off|"
    "vardelux --format |json prometheus text|"
    "vardelux --format=p|prometheus|"
    "vardelux --st|--status|"
    "vardelux --di|--discover|"
    "vardelux --check --ignore |offline paper supplies unreachable|"
    "vardelux --check --ignore p|paper|"
    "vardelux --check --ignore=u|unreachable|"
    "vardelux --check --ignore paper,|paper,offline paper,supplies paper,unreachable|"
    "vardelux --check --ignore offline,paper,s|offline,paper,supplies|"
    "vardelux --check --ignore offline,o||"
    "vardelux --check --supply-warning ||"
    "vardelux --watch --interval ||"
    "vardelux --int|--interval|"
    "vardelux --su|--supply-critical --supply-warning|"
    "vardelux --ch|--check|"
    "vardelux --w|--watch|"
    "vardelux --o|--only --output|"
    "vardelux --li|--listen|"
    "vardelux --listen |127.0.0.1:9817 :9817 [::1]:9817|"
    "vardelux --listen 1|127.0.0.1:9817|"
    "vardelux --listen [|[::1]:9817|"
    "vardelux --lpt|--lpt1 --lpt2 --lpt3|"
    "vardelux |--adapter --check --demo --discover --format --help --ignore --interval --json --listen --lpt1 --lpt2 --lpt3 --only --output --printers --sound --status --supply-critical --supply-warning --version --watch|"
    "vardelux --demo --sound off --v|--version|"
    "vardelux -|--adapter --check --demo --discover --format --help --ignore --interval --json --listen --lpt1 --lpt2 --lpt3 --only --output --printers --sound --status --supply-critical --supply-warning --version --watch -V -h|"
    "vardelux -V|-V|"
    "vardelux --lpt1 |/dev/lp0 /dev/usb/lp2 cups: file: ipp:// ipps:// sim: snmp://|"
    "vardelux --lpt1 s|sim: snmp://|"
    "vardelux --lpt1 si|sim:|-o nospace "
    "vardelux --lpt1 sn|snmp://|-o nospace "
    "vardelux --lpt1 snmp://printer.local||"
    "vardelux --lpt2 ip|ipp:// ipps://|"
    "vardelux --lpt1 ipp:|//|-o nospace "
    "vardelux --lpt1 ipps:|//|-o nospace "
    "vardelux --lpt1 ipp://printer.local/ipp/p||"
    "vardelux --lpt1 /dev/|/dev/lp0 /dev/usb/lp2|"
    "vardelux --lpt3 /dev/u|/dev/usb/lp2|"
    "vardelux --lpt1 sim:|my printer pa pb|-o filenames "
    "vardelux --lpt1 sim:p|pa pb|-o filenames "
    "vardelux --lpt1 sim:$tmp/cwd/p|$tmp/cwd/pa $tmp/cwd/pb|-o filenames "
    "vardelux --lpt1=sim:$tmp/cwd/p|$tmp/cwd/pa $tmp/cwd/pb|-o filenames "
    "vardelux --lpt2 file:p|pa pb pc.txt|-o filenames "
    "vardelux --output p|pa pb pc.txt|-o filenames "
    "vardelux --lpt1 cups:|Lab Office|"
    "vardelux --lpt1 cups:O|Office|"
    "vardelux --lpt1=cups:L|Lab|"
    "vardelux --lpt1 c|cups:|-o nospace "
    "vardelux --printers p|pa pb pc.txt|-o filenames "
    "vardelux --printers $tmp/site --only |hall hall-2 office|-o nospace "
    "vardelux --printers=$tmp/site --status --only h|hall hall-2|-o nospace "
    "vardelux --printers $tmp/site --only office,h|office,hall office,hall-2|-o nospace "
    "vardelux --only ||-o nospace "
    "vardelux --printers $tmp/site --lpt1 h|hall hall-2|"
    "vardelux --printers $tmp/missing --lpt1 h||"
)
for c in "${cases[@]}"; do
    IFS='|' read -r line expected options <<<"$c"
    complete_line "$line"
    check "'$line'" "$expected" "$replies"
    check "'$line' compopt" "$options" "$compopt_args"
done

# Without lpstat there are no queues to offer.
PATH=$tmp/empty complete_line "vardelux --lpt1 cups:"
check "'cups:' without lpstat" "" "$replies"

# Where ':' does not break words, the replies keep their prefix.
COMP_WORDBREAKS=${COMP_WORDBREAKS//:/} complete_line "vardelux --lpt1 sim:p"
check "'sim:p' without ':' in COMP_WORDBREAKS" "sim:pa sim:pb" "$replies"

# The file registers the function for the command.
check registered "complete -F _vardelux vardelux" "$(complete -p vardelux)"

printf 'completion: %d passed, %d failed\n' "$passed" "$failed"
[[ $failed -eq 0 ]]
