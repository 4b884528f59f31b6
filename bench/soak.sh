#!/usr/bin/env bash
# Soak: a week of emulated time (604 800 lines, one a second, of GGA, RMC
# and ZDA sentences, generated) replayed at -s 0 in each format onto a FAT16
# image made by mkfs.fat. For each format: every GGA accounted for in the
# file, fsck.fat -n clean, and the peak RSS (by /usr/bin/time) against a run
# of a tenth of the length in the same format: memory stays constant.
# Not part of scripts/test; takes some minutes.
#
# usage: bench/soak.sh [BUILD_DIR] (default build/bench, built here)
# LINES_TOTAL overrides the length (default 604800).
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${LINES_TOTAL:-604800}
build=${1:-build/bench}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDREL_TESTS=OFF > /dev/null
fi
ninja -C "$build" zendrel zendrel-log > /dev/null
program=$build/app/zendrel
# The host tool reads the binary and compressed logs back.
reader=$build/tools/zendrel-log
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT

bench/make_track.py "$lines" > "$work/week.nmea"
bench/make_track.py $((lines / 10)) > "$work/tenth.nmea"
gga=$(grep -c '^\$GPGGA' "$work/week.nmea")
zda=$(grep -c '^\$GPZDA' "$work/week.nmea")
echo "input: $lines lines ($gga GGA, $zda ZDA), $(stat -c %s "$work/week.nmea") bytes; tenth: $((lines / 10)) lines"

# One run: format legend, settings; prints seconds, peak RSS (kB), file size.
run () {
    local track=$1; shift
    rm -f "$work/card.img"
    mkfs.fat -C -F 16 "$work/card.img" 262144 > /dev/null
    /usr/bin/time -f "%e %M" -o "$work/time" "$program" -i "$work/card.img" -f "$track" -s 0 -- \
        --cfg_debug=none "$@" > /dev/null 2> "$work/err"
    grep -q DOWN "$work/err" || { echo "run failed:" >&2; tail -5 "$work/err" >&2; return 1; }
    fsck.fat -n "$work/card.img" > "$work/fsck" 2>&1 || { echo "fsck.fat:" >&2; cat "$work/fsck" >&2; return 1; }
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/card.img" ::GPS00000.TXT "$work/file"
    echo "$(cat "$work/time") $(stat -c %s "$work/file")"
}

failed=0
printf '%-16s %9s %9s %12s %10s %10s %7s %s\n' format seconds lines/s file_bytes RSS_kB RSS_tenth ratio GGA_records
soak () {
    local legend=$1 decode=$2 expect=$3; shift 3
    local secs kb size tsecs tkb tsize records
    read -r tsecs tkb tsize < <(run "$work/tenth.nmea" "$@")
    read -r secs kb size < <(run "$work/week.nmea" "$@")
    case $decode in
        text) records=$(grep -c $'\r$' "$work/file" || true) ;;
        gga) records=$(grep -c '^\$GPGGA' "$work/file" || true) ;;
        lzari) records=$("$reader" --format kml --compressed -t text "$work/file" | grep -c $'\r$' || true) ;;
        binary)
            # Less the header line.
            records=$("$reader" --format csv --encoding binary --no-compressed --content lon,lat,alt,tim -t csv \
                "$work/file" | grep -c $'\r$' || true)
            records=$((records - 1))
            ;;
    esac
    local verdict=ok
    [ "$records" -eq "$expect" ] || { verdict="LOST (expected $expect)"; failed=1; }
    python3 -c "import sys; s,l,sz,kb,tkb=float(sys.argv[1]),int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4]),int(sys.argv[5]); print('%-16s %9.2f %9.0f %12d %10d %10d %7.3f' % (sys.argv[6], s, l/max(s,1e-3), sz, kb, tkb, kb/tkb), end=' ')" \
        "$secs" "$lines" "$size" "$kb" "$tkb" "$legend"
    echo "$records $verdict"
    # Constant memory: the week may not need more than the tenth, give or
    # take 10 % and 1 MB of the host's allocator.
    if [ "$kb" -gt $((tkb * 11 / 10 + 1024)) ]; then
        echo "  memory grew: $tkb kB for a tenth, $kb kB for the week"
        failed=1
    fi
}
soak raw text "$lines" --cfg_format=raw
soak nmea gga "$gga" --cfg_format=nmea
soak kml text "$gga" --cfg_format=kml
soak "csv text" text "$gga" --cfg_format=csv
soak "csv binary" binary "$gga" --cfg_format=csv --cfg_format_csv_encoding=binary
soak "kml lzari" lzari "$gga" --cfg_format=kml --cfg_compress=true
soak "csv text 24576" text "$gga" --cfg_format=csv --cfg_mode_file_buffer_size=24576 \
    --cfg_mode_file_buffer_timeout_normal=5 --cfg_mode_file_buffer_timeout_quiet=2
exit $failed
