#!/bin/sh
# The emulator, the program and the host tools call only what Linux and
# FreeBSD both provide: every C symbol the given objects and libraries leave
# undefined (and do not define among themselves) must be on the allow-list
# (platform_functions.txt beside this script), once the C library's own
# aliases are mapped back to the names the source uses. C++ library symbols,
# the compiler's runtime and the sanitizers' are not the platform's business.
set -eu
[ $# -gt 0 ] || { echo "usage: $0 OBJECT-OR-LIBRARY..." >&2; exit 2; }
list="$(dirname "$0")/platform_functions.txt"
defined=$(mktemp) && undefined=$(mktemp) && listing=$(mktemp) && errors=$(mktemp) && allowed=$(mktemp)
trap 'rm -f "$defined" "$undefined" "$listing" "$errors" "$allowed"' EXIT
# A check that could not look must not pass: every file must be there and
# readable by nm, and the files together must define and reference symbols.
for file in "$@"; do
    [ -r "$file" ] || { echo "$0: cannot read '$file'" >&2; exit 1; }
done
nm --defined-only -g "$@" > "$listing" 2> "$errors" || { cat "$errors" >&2; echo "$0: nm failed" >&2; exit 1; }
awk 'NF >= 3 { print $3 }' "$listing" | sort -u > "$defined"
nm -u "$@" > "$listing" 2> "$errors" || { cat "$errors" >&2; echo "$0: nm failed" >&2; exit 1; }
awk 'NF > 0 { print $NF }' "$listing" | grep -v ':$' | sort -u > "$undefined"
[ -s "$defined" ] || { echo "$0: no defined symbol found in $*" >&2; exit 1; }
[ -s "$undefined" ] || { echo "$0: no undefined symbol found in $*" >&2; exit 1; }
grep -v '^#' "$list" | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u > "$allowed"
bad=$(comm -23 "$undefined" "$defined" \
    | grep -Ev '^(_Z.*|_Unwind_.*|__cxa_.*|__gxx_personality_v0|__dso_handle|_GLOBAL_OFFSET_TABLE_|__x86\.get_pc_thunk\..*|__stack_chk_fail(_local)?|__(a|ub|t|l)san_.*|__sanitizer_.*|__atomic_.*|__u?(div|mod|divmod)di[34]|__gmon_start__|_ITM_.*)$' \
    | sed -E -e 's/^__errno_location$/errno/' -e 's/^__isoc(99|23)_//' -e 's/^__(.*)_chk$/\1/' \
        -e 's/^__(.*)_time64$/\1/' -e 's/^__(.*)64(_r)?$/\1\2/' -e 's/^(f?open|f?stat|lstat|lseek|pread|pwrite|ftruncate|fseeko|ftello|mmap|mkstemp|tmpfile|readdir|fcntl|getrlimit|setrlimit)64$/\1/' \
    | sort -u | comm -23 - "$allowed")
if [ -n "$bad" ]; then
    echo "calls outside what Linux and FreeBSD share (see $list):" >&2
    echo "$bad" >&2
    exit 1
fi
echo "platform calls clean: $(comm -23 "$undefined" "$defined" | wc -l) external symbols, all allowed"
