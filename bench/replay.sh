#!/usr/bin/env bash
# Whole-program benchmark of the logger, run as a user runs it.
#
# 1. Replay throughput: a generated track of GGA, RMC and ZDA sentences
#    (LINES lines, default 400 000) replayed at -s 0 with debug "none" in CSV
#    text onto a FAT16 image made by mkfs.fat, against gpsbabel converting
#    the same file from NMEA to CSV, in the same run: lines per second of
#    each, their ratio, the records written against the GGA sentences in the
#    file, and the logger's peak RSS.
# 2. CPU at real-time pace: the generator at -s 1000000 for SECONDS
#    (default 60) seconds: CPU time used, as a share of one core.
#
# usage: bench/replay.sh [ZENDREL_BINARY] (built by scripts/bench when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${LINES_TOTAL:-400000}
seconds=${SECONDS_REALTIME:-60}
program=${1:-}
if [ -z "$program" ]; then
    ZENDREL_WITH_BENCH=1 scripts/deps
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDREL_TESTS=OFF > /dev/null
    ninja -C build/bench zendrel > /dev/null
    program=build/bench/app/zendrel
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-replay.XXXXXX")
trap 'rm -rf "$work"' EXIT

bench/make_track.py "$lines" > "$work/track.nmea"
gga=$(grep -c '^\$GPGGA' "$work/track.nmea")
size=$(stat -c %s "$work/track.nmea")
echo "input: $lines lines ($gga GGA), $size bytes"

mkfs.fat -C -F 16 "$work/card.img" 262144 > /dev/null
# elapsed seconds and peak RSS (kB) of a command, by /usr/bin/time
timed () {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err"
    cat "$work/time"
}
read -r logger_s logger_kb < <(timed "$program" -i "$work/card.img" -f "$work/track.nmea" -s 0 -- \
    --cfg_debug=none --cfg_format=csv --cfg_mode_file_buffer_size=24576)
grep -q DOWN "$work/err" || { echo "logger run failed:"; cat "$work/err"; exit 1; }
records=$(MTOOLS_SKIP_CHECK=1 mcopy -i "$work/card.img" ::GPS00000.TXT - | grep -c $'\r$')
fsck.fat -n "$work/card.img" > "$work/fsck" 2>&1 || { echo "fsck.fat:"; cat "$work/fsck"; exit 1; }

read -r babel_s babel_kb < <(timed gpsbabel -i nmea -f "$work/track.nmea" -o unicsv -F "$work/babel.csv")

python3 - "$lines" "$gga" "$records" "$logger_s" "$logger_kb" "$babel_s" "$babel_kb" << 'EOF'
import sys
lines, gga, records = map(int, sys.argv[1:4])
ls, lkb, bs, bkb = float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
lrate = lines / max(ls, 1e-3)
brate = lines / max(bs, 1e-3)
print("logger:   %8.2f s  %10.0f lines/s  peak RSS %6.1f MB  records %d of %d GGA%s"
      % (ls, lrate, lkb / 1024, records, gga, "" if records == gga else "  LINES LOST"))
print("gpsbabel: %8.2f s  %10.0f lines/s  peak RSS %6.1f MB" % (bs, brate, bkb / 1024))
print("ratio logger/gpsbabel: %.1f" % (lrate / brate))
EOF

if [ "$seconds" -gt 0 ]; then
    mkdir "$work/dir"
    /usr/bin/time -f "%U %S" -o "$work/cpu" timeout -s INT "$seconds" \
        "$program" -d "$work/dir" -s 1000000 -- --cfg_debug=none > /dev/null 2>&1 || true
    read -r user sys < <(tail -n 1 "$work/cpu")
    python3 -c "import sys; u,s,t=map(float,sys.argv[1:]); print('real-time pace, generator, %d s: CPU %.3f s = %.3f %% of one core' % (t, u+s, 100*(u+s)/t))" \
        "$user" "$sys" "$seconds"
fi
