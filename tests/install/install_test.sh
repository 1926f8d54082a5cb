#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` of this build into a fresh prefix: the libraries with
# their links, pkg-config files that name the prefix, and programs that find
# the installed libraries by themselves: the installed smdcat, and list_table
# of the build with only the installed libsmdtable on its library path, which
# must then load the filter beside that library.
# Usage: install_test.sh BUILD_DIR LIBDIR SOURCE_DIR LIST_TABLE [SMDCAT]
set -uo pipefail
build=$1
libdir_rel=$2
source=$3
list_table=$4
smdcat=${5:-}

# Set for a cross build: where the target's own libraries are (see
# CMakeLists.txt); the loader looks there before the programs' run paths.
target_libs=${SMD_TARGET_LIBRARY_PATH:-}
with_target_libs() {
    if [[ -n $target_libs ]]; then
        LD_LIBRARY_PATH=$target_libs "$@"
    else
        env -u LD_LIBRARY_PATH "$@"
    fi
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
for component in runtime dev tool; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >"$prefix.log" 2>&1 ||
        { cat "$prefix.log"; rm -f "$prefix.log"; echo "FAIL: cmake --install --component $component"; exit 1; }
done
rm -f "$prefix.log"
libdir=$prefix/$libdir_rel
example=$source/examples/customers.smd

[[ $(readlink "$libdir/libsmdtable.so.1") == libsmdtable.so.1.0.0 ]] ||
    fail "libsmdtable.so.1 is not a link to libsmdtable.so.1.0.0"
[[ $(readlink "$libdir/libsmdtable.so") == libsmdtable.so.1 ]] ||
    fail "libsmdtable.so is not a link to libsmdtable.so.1"
[[ -f $libdir/libsmdfilter.so && ! -L $libdir/libsmdfilter.so ]] || fail "no file $libdir/libsmdfilter.so"

export PKG_CONFIG_PATH=$libdir/pkgconfig
for pc in smdtable smdfilter; do
    flags=$(pkg-config --cflags --libs "$pc") || { fail "pkg-config $pc"; continue; }
    flags=$(echo $flags)
    want="-I$prefix/include -L$libdir -l$pc"
    [[ $flags == "$want" ]] || fail "pkg-config --cflags --libs $pc: '$flags', want '$want'"
done
[[ $(pkg-config --variable=filter smdfilter) == "$libdir/libsmdfilter.so" ]] ||
    fail "pkg-config --variable=filter smdfilter: $(pkg-config --variable=filter smdfilter)"
[[ -f $prefix/include/smdtable.h && -f $prefix/include/smdfilter.h ]] || fail "headers missing"
[[ -f $libdir/cmake/smdtable/smdtableConfig.cmake ]] || fail "CMake package missing"
[[ -f $prefix/share/man/man3/smdtable.3.gz ]] || fail "manual page smdtable(3) missing"

# Which filter a program loads, from the dynamic loader's own account.
loaded_filter() {
    local path
    # Every load of the same file counts once (a program may open several tables).
    path=$(LD_DEBUG=libs "$@" 2>&1 >/dev/null | sed -n 's/.*calling init: \(.*libsmdfilter\.so\)$/\1/p' | sort -u)
    [[ -z $path ]] || realpath "$path"
}

want=$("$list_table" "$example") || fail "list_table in the build tree"
library_path=$libdir${target_libs:+:$target_libs}
got=$(LD_LIBRARY_PATH=$library_path "$list_table" "$example") || fail "list_table on the installed library"
[[ $got == "$want" ]] || fail "list_table on the installed library prints another table"
filter=$(LD_LIBRARY_PATH=$library_path loaded_filter "$list_table" "$example")
[[ $filter == "$libdir/libsmdfilter.so" ]] ||
    fail "the installed libsmdtable loads the filter '$filter', not the one beside it"

if [[ -n $smdcat ]]; then
    installed=$prefix/bin/smdcat
    want=$("$smdcat" --format csv "$example") || fail "smdcat in the build tree"
    got=$(with_target_libs "$installed" --format csv "$example") || fail "installed smdcat"
    [[ $got == "$want" ]] || fail "the installed smdcat prints another table"
    filter=$(loaded_filter with_target_libs "$installed" --info "$example")
    [[ $filter == "$libdir/libsmdfilter.so" ]] ||
        fail "the installed smdcat loads the filter '$filter', not the installed one"
    [[ -f $prefix/share/man/man1/smdcat.1.gz ]] || fail "manual page missing"
    [[ -f $prefix/share/bash-completion/completions/smdcat ]] || fail "bash completion missing"
fi

if ((failures > 0)); then
    exit 1
fi
echo "installed into $prefix: libraries in $libdir_rel, found by list_table and smdcat"
