#!/usr/bin/env bash
# zendrel-log on whole cards, as a user reads a card: 20 logs of 300 KB of
# NMEA text on a 64 MB and on a 2 GB FAT16 image, the whole card converted
# to GPX, against mcopy copying the same 20 files off the same image, in the
# same run. Both images are sparse (truncate, then mkfs.fat): the file
# system and the logs are real, the empty clusters cost no disk. Prints the
# best of RUNS (default 5) wall times of each, their ratio, and the bytes
# files each run left in a fresh temporary folder (only the output is
# written).
#
# usage: bench/zendrel_log_card.sh [ZENDREL_LOG_BINARY] (a Release build is
# made when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
. bench/program.sh
program=$(bench_program "${1:-}" zendrel-log tools/zendrel-log)
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-card-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# 300 KB of NMEA text per log: the recordings when present, else a
# generated track.
source=../shared/data/nmea/nmeaparser-NmeaSampleData-garmin-long.txt
if [ -r "$source" ]; then
    cp "$source" "$work/source.nmea"
else
    bench/make_track.py 20000 > "$work/source.nmea"
fi
mkdir "$work/logs"
for i in $(seq 0 19); do
    name=$(printf 'GPS%05d.TXT' "$i")
    # Whole lines, as the logger writes them, from a different place each.
    awk -v skip=$((i * 100)) 'NR > skip { n += length ($0) + 1; print; if (n >= 307200) exit }' \
        "$work/source.nmea" > "$work/logs/$name"
done
printf 'format = raw\r\n' > "$work/logs/GPSCONFG.TXT"

best () { sort -n | head -1; }
seconds () { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

printf '%-8s %12s %12s %8s %14s\n' card zendrel-log mcopy ratio tmp-files
# 2000 MB: the largest FAT16 volume mkfs.fat makes with 32 KB clusters.
for size in 64M 2000M; do
    img="$work/card-$size.img"
    truncate -s "$size" "$img"
    mkfs.fat -F 16 $([ "$size" = 2000M ] && echo "-s 64") "$img" > /dev/null
    mcopy -i "$img" "$work/logs"/* ::/
    tool=$(for _ in $(seq "$runs"); do
        mkdir -p "$work/tmp"
        TMPDIR="$work/tmp" seconds "$program" --to gpx -o "$work/card.gpx" "$img"
    done | best)
    left=$(find "$work/tmp" -type f | wc -l)
    copy=$(for _ in $(seq "$runs"); do
        rm -rf "$work/copy" && mkdir "$work/copy"
        seconds mcopy -n -i "$img" '::GPS*.TXT' "$work/copy/"
    done | best)
    printf '%-8s %11.3fs %11.3fs %7.1fx %14s\n' "$size" "$tool" "$copy" "$(echo "$tool / $copy" | bc -l)" "$left"
done
