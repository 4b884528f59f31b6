#!/bin/sh
# The firmware libraries reach the board only through its interface: every
# symbol they leave undefined must be defined by another firmware library, be
# an operation of the board interface, or be one of the few freestanding
# library routines the firmware uses. No POSIX calls, no heap.
set -eu
[ $# -gt 0 ] || { echo "usage: $0 LIBRARY..." >&2; exit 2; }
defined=$(mktemp) && undefined=$(mktemp) && listing=$(mktemp) && errors=$(mktemp)
trap 'rm -f "$defined" "$undefined" "$listing" "$errors"' EXIT
# A check that could not look must not pass: every file must be there and
# readable by nm, and the files together must define and reference symbols.
for file in "$@"; do
    [ -r "$file" ] || { echo "$0: cannot read '$file'" >&2; exit 1; }
done
nm --defined-only -g "$@" > "$listing" 2> "$errors" || { cat "$errors" >&2; echo "$0: nm failed" >&2; exit 1; }
awk 'NF >= 3 { print $3 }' "$listing" | sort -u > "$defined"
nm -u "$@" > "$listing" 2> "$errors" || { cat "$errors" >&2; echo "$0: nm failed" >&2; exit 1; }
awk '{ print $NF }' "$listing" | grep -v ':$' | sort -u > "$undefined"
[ -s "$defined" ] || { echo "$0: no defined symbol found in $*" >&2; exit 1; }
[ -s "$undefined" ] || { echo "$0: no undefined symbol found in $*" >&2; exit 1; }
allowed='^(lpc21XX_[A-Za-z0-9_]+|_Z[0-9]+lpc21XX_[A-Za-z0-9_]+|fat_host_[A-Za-z0-9_]+|_Z[0-9]+fat_host_[A-Za-z0-9_]+|memcpy|memmove|memset|memcmp|strlen|strchr|strrchr|__stack_chk_fail|__stack_chk_fail_local|_GLOBAL_OFFSET_TABLE_|__x86\.get_pc_thunk\.[a-z]+|__(a|ub|t)san_.*|__sanitizer_.*|__gxx_personality_v0|__cxa_guard_(acquire|release|abort)|__atomic_.*)$'
bad=$(comm -23 "$undefined" "$defined" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
    echo "firmware references symbols outside the board interface:" >&2
    echo "$bad" | c++filt >&2
    exit 1
fi
echo "firmware boundary clean: $(comm -23 "$undefined" "$defined" | wc -l) external symbols, all allowed"
