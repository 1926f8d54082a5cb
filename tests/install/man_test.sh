#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page docs/smdcat.1 names every long option of `smdcat --help`.
# Usage: man_test.sh SMDCAT PAGE
set -uo pipefail
smdcat=$1
page=$2

help=$("$smdcat" --help) || { echo "FAIL: $smdcat --help"; exit 1; }
options=$(grep -E '^ +-' <<<"$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[[ -n $options ]] || { echo "FAIL: no options found in smdcat --help"; exit 1; }
missing=
for option in $options; do
    grep -qE -- "(^|[^-a-z])${option}([^-a-z]|$)" "$page" || missing+=" $option"
done
if [[ -n $missing ]]; then
    echo "FAIL: $page lacks options of smdcat --help:$missing"
    echo "(describe them in docs/smdcat.md, then run scripts/man)"
    exit 1
fi
echo "man page: $(wc -w <<<"$options") long options, as in smdcat --help"
