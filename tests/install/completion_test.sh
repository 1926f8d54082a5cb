#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion against `smdcat --help`: it offers every option that the
# help lists and no other, the values of each option with a fixed choice
# (FORMAT:{...} in the help), directories for -o, files for FILE.
# Usage: completion_test.sh SMDCAT COMPLETION_SCRIPT
set -uo pipefail
smdcat=$1
script=$2
# shellcheck source=/dev/null
source "$script"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the completion offers for a command line whose last word is being
# typed, one per line, sorted.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _smdcat smdcat "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    if [[ $got != "$want" ]]; then
        fail "completing '$*': got [$(echo $got)], want [$(echo $want)]"
    fi
}

help=$("$smdcat" --help) || { echo "FAIL: $smdcat --help"; exit 1; }
# The option lines of the help: "  -o,--output-dir DIR ...", "  --raw ...".
options=$(grep -E '^ +-' <<<"$help" | awk '{ print $1 }' |
    tr ',' '\n' | grep -E '^-' | sort -u)
[[ -n $options ]] || fail "no options found in smdcat --help"
offered=$(complete_line smdcat - | sort -u)
missing=$(comm -23 <(echo "$options") <(echo "$offered"))
extra=$(comm -13 <(echo "$options") <(echo "$offered"))
[[ -z $missing ]] || fail "options in --help that the completion lacks:" $missing
[[ -z $extra ]] || fail "options the completion offers that --help lacks:" $extra

# Every fixed choice of the help, as "--format table,csv,...".
while read -r option values; do
    want=$(tr ',' '\n' <<<"$values" | sort)
    expect "$want" smdcat "$option" ''
    expect "$want" smdcat "$option" = ''
done < <(grep -oE -- '--[a-z-]+ [A-Z]+:\{[^}]*\}' <<<"$help" | sed 's/ [A-Z]*:{\(.*\)}/ \1/')

expect "--no-header
--no-infer
--no-ledger
--no-pager
--no-summary" smdcat --no
expect "--names" smdcat --na
expect "--nul
--null" smdcat --nu
expect "json" smdcat --format j
expect "json" smdcat --summary = j
expect "cp437" smdcat --encoding cp43
expect "auto" smdcat --encoding au

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out" && touch "$work/orders.smd" "$work/other"
cd "$work" || exit 1
expect "out" smdcat -o ''
expect "out" smdcat --output-dir ''
expect "orders.smd" smdcat --format csv or
# Input files: directories first, then table files of any case, not the rest;
# every file when no table file or directory fits.
mkdir "$work/archive" && touch "$work/Customers.SMD" "$work/notes.txt" "$work/my table.smd"
COMP_WORDS=(smdcat '')
COMP_CWORD=1
_smdcat
got=$(printf '%s\n' "${COMPREPLY[@]}")
want=$(printf '%s\n' archive out Customers.SMD 'my table.smd' orders.smd)
[[ $got == "$want" ]] || fail "completing input files: got [$(echo $got)], want [$(echo $want)]"
expect "notes.txt" smdcat no
expect "" smdcat --limit ''

if ((failures > 0)); then
    exit 1
fi
echo "completion: $(wc -l <<<"$options") options, as in smdcat --help"
