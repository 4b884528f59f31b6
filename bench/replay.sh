#!/usr/bin/env bash
# Whole-program benchmark of the logger, run as a user runs it.
#
# 1. Replay throughput: a generated track of GGA, RMC and ZDA sentences
#    (LINES_TOTAL lines, default 400 000) replayed at -s 0 with debug "none"
#    in CSV text onto a FAT16 image made by mkfs.fat, three times on a quiet
#    machine and three times with two busy-loop processes beside it (the
#    cores shared, as when other work runs), against gpsbabel converting the
#    same file from NMEA to CSV on the quiet machine, in the same run: the
#    quiet median, the slowest loaded run and their ratio, lines per second,
#    the ratio to gpsbabel, the records written against the GGA sentences in
#    the file for every run, and the logger's peak RSS.
# 2. Pass-through: the same replay with the records sent to the console
#    (standard output into a file) instead of the card, against the quiet
#    file-mode median.
# 3. CPU at real-time pace: the generator at -s 1000000 for SECONDS_REALTIME
#    (default 60) seconds: CPU time used, as a share of one core.
#
# A run that loses a line (fewer records than GGA sentences) makes the status
# 1; the times are only printed.
#
# usage: bench/replay.sh [ZENDREL_BINARY] (built by scripts/bench when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${LINES_TOTAL:-400000}
seconds=${SECONDS_REALTIME:-60}
. bench/program.sh
program=$(bench_program "${1:-}" zendrel app/zendrel)
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-replay.XXXXXX")
busy=()
stop_busy () {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

bench/make_track.py "$lines" > "$work/track.nmea"
gga=$(grep -c '^\$GPGGA' "$work/track.nmea")
size=$(stat -c %s "$work/track.nmea")
echo "input: $lines lines ($gga GGA), $size bytes"

# elapsed seconds and peak RSS (kB) of a command, by /usr/bin/time
timed () {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err"
    cat "$work/time"
}
# replay LEGEND: one file-mode replay onto a fresh image, checked by mtools
# and fsck.fat; appends "LEGEND SECONDS KB RECORDS" to $work/runs
replay () {
    local legend=$1 s kb records
    mkfs.fat -C -F 16 "$work/card.img" 262144 > /dev/null
    read -r s kb < <(timed "$program" -i "$work/card.img" -f "$work/track.nmea" -s 0 -- \
        --cfg_debug=none --cfg_format=csv --cfg_mode_file_buffer_size=24576)
    grep -q DOWN "$work/err" || { echo "logger run failed ($legend):"; cat "$work/err"; exit 1; }
    records=$(MTOOLS_SKIP_CHECK=1 mcopy -i "$work/card.img" ::GPS00000.TXT - | grep -c $'\r$' || true)
    fsck.fat -n "$work/card.img" > "$work/fsck" 2>&1 || { echo "fsck.fat ($legend):"; cat "$work/fsck"; exit 1; }
    rm -f "$work/card.img"
    echo "$legend $s $kb $records" >> "$work/runs"
}

: > "$work/runs"
for i in 1 2 3; do replay quiet; done
# Two processes that never sleep on a machine of two cores: every thread of
# the replay has to win its time slices from them.
for i in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
for i in 1 2 3; do replay loaded; done
stop_busy

read -r babel_s babel_kb < <(timed gpsbabel -i nmea -f "$work/track.nmea" -o unicsv -F "$work/babel.csv")

# Pass-through: the records go to standard output, captured in a file as a
# user capturing the console would; at debug "none" they are all it carries
# besides the start-up trace.
mkdir "$work/passdir"
read -r pass_s pass_kb < <(timed "$program" -d "$work/passdir" -f "$work/track.nmea" -s 0 -- \
    --cfg_debug=none --cfg_format=csv --cfg_mode=pass)
grep -q DOWN "$work/err" || { echo "logger run failed (pass-through):"; cat "$work/err"; exit 1; }
pass_records=$(grep -c $'\r$' "$work/out" || true)

status=0
python3 - "$lines" "$gga" "$work/runs" "$babel_s" "$babel_kb" "$pass_s" "$pass_kb" "$pass_records" << 'EOF' || status=1
import statistics
import sys
lines, gga = int(sys.argv[1]), int(sys.argv[2])
runs = [line.split() for line in open(sys.argv[3])]
bs, bkb = float(sys.argv[4]), int(sys.argv[5])
ps, pkb, precords = float(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
lost = 0
for legend, s, kb, records in runs:
    s, kb, records = float(s), int(kb), int(records)
    lost += records != gga
    print("logger %-6s  %8.2f s  %10.0f lines/s  peak RSS %6.1f MB  records %d of %d GGA%s"
          % (legend, s, lines / max(s, 1e-3), kb / 1024, records, gga, "" if records == gga else "  LINES LOST"))
lost += precords != gga
print("pass-through   %8.2f s  %10.0f lines/s  peak RSS %6.1f MB  records %d of %d GGA%s"
      % (ps, lines / max(ps, 1e-3), pkb / 1024, precords, gga, "" if precords == gga else "  LINES LOST"))
print("gpsbabel       %8.2f s  %10.0f lines/s  peak RSS %6.1f MB" % (bs, lines / max(bs, 1e-3), bkb / 1024))
quiet = statistics.median(float(r[1]) for r in runs if r[0] == "quiet")
loaded = max(float(r[1]) for r in runs if r[0] == "loaded")
print("quiet median %.2f s, slowest loaded %.2f s: loaded/quiet %.1f (aim: at most 4)"
      % (quiet, loaded, loaded / max(quiet, 1e-3)))
print("ratio logger/gpsbabel (quiet median): %.1f (aim: at least 10)" % (bs / max(quiet, 1e-3)))
print("ratio pass-through/file mode (quiet median): %.1f (aim: at most 1.5)" % (ps / max(quiet, 1e-3)))
print("lines lost: %s" % ("none" if lost == 0 else "in %d of %d runs" % (lost, len(runs) + 1)))
sys.exit(1 if lost else 0)
EOF

if [ "$seconds" -gt 0 ]; then
    mkdir "$work/dir"
    /usr/bin/time -f "%U %S" -o "$work/cpu" timeout -s INT "$seconds" \
        "$program" -d "$work/dir" -s 1000000 -- --cfg_debug=none > /dev/null 2>&1 || true
    read -r user sys < <(tail -n 1 "$work/cpu")
    python3 -c "import sys; u,s,t=map(float,sys.argv[1:]); print('real-time pace, generator, %d s: CPU %.3f s = %.3f %% of one core' % (t, u+s, 100*(u+s)/t))" \
        "$user" "$sys" "$seconds"
fi
exit "$status"
