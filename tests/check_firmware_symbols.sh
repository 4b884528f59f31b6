#!/bin/sh
# The firmware libraries reach the board only through its interface: every
# symbol they leave undefined must be defined by another firmware library, be
# an operation of the board interface, or be one of the few freestanding
# library routines the firmware uses. No POSIX calls, no heap.
set -eu
[ $# -gt 0 ] || { echo "usage: $0 LIBRARY..." >&2; exit 2; }
defined=$(mktemp) && undefined=$(mktemp)
trap 'rm -f "$defined" "$undefined"' EXIT
nm --defined-only -g "$@" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u > "$defined"
nm -u "$@" 2>/dev/null | awk '{ print $NF }' | grep -v ':$' | sort -u > "$undefined"
allowed='^(lpc21XX_[A-Za-z0-9_]+|_Z[0-9]+lpc21XX_[A-Za-z0-9_]+|fat_host_[A-Za-z0-9_]+|_Z[0-9]+fat_host_[A-Za-z0-9_]+|memcpy|memmove|memset|memcmp|strlen|strchr|strrchr|__stack_chk_fail|__stack_chk_fail_local|_GLOBAL_OFFSET_TABLE_|__x86\.get_pc_thunk\.[a-z]+|__(a|ub|t)san_.*|__sanitizer_.*|__gxx_personality_v0|__cxa_guard_(acquire|release|abort)|__atomic_.*)$'
bad=$(comm -23 "$undefined" "$defined" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
    echo "firmware references symbols outside the board interface:" >&2
    echo "$bad" | c++filt >&2
    exit 1
fi
echo "firmware boundary clean: $(comm -23 "$undefined" "$defined" | wc -l) external symbols, all allowed"
