#!/usr/bin/env bash
# The board's CPU budget, on the chip model in real time: every recording of
# ../shared/data/nmea (smallest first) under every setting of
# scripts/board-sim-check's table, each run twice, with the trace on (the
# default: its console at 9600 bit/s) and with "debug = none", through
# zendrel-board-sim --real-time (the recording's bytes back to back at 4800
# bit/s, the model's cycles the only clock), two runs at a time.
#
# Per run: the busy share of the processor, the worst time from a byte's
# arrival at UART1 to its read from RBR, the deepest FIFO and ring fill, the
# receive overruns, the share of the time spent polling UART0's THRE (the
# console), and what a line costs: busy cycles (60 MHz) per line of the
# recording. Any overrun, or a run that does not end in "DOWN", makes the
# status 1. The figures are the model's own time, never the host's clock.
#
# usage: bench/board-budget.sh [--max-bytes N] [--min-bytes N] [--jobs N]
#   --max-bytes N, --min-bytes N: only recordings of at most / more than N
#     bytes (the 2.5 MB recording is some 5200 s of model time a run);
#   --jobs N: runs at a time (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
max_bytes=0
min_bytes=0
jobs=2
while [ $# -gt 0 ]; do
    case "$1" in
        --max-bytes) max_bytes=$2; shift ;;
        --min-bytes) min_bytes=$2; shift ;;
        --jobs) jobs=$2; shift ;;
        *) echo "usage: bench/board-budget.sh [--max-bytes N] [--min-bytes N] [--jobs N]" >&2; exit 2 ;;
    esac
    shift
done

data="$root/../shared/data/nmea"
if [ ! -d "$data" ]; then
    echo "board-budget: skipped: no ../shared/data/nmea beside the repository"
    exit 0
fi
export MTOOLS_SKIP_CHECK=1

# The model and the board image, built as scripts/board-sim builds them.
work=$(mktemp -d "${TMPDIR:-/tmp}/board-budget.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkfs.fat -C -F 16 -i 2e3b1a7c "$work/warm.img" 32768 > /dev/null
scripts/board-sim -i "$work/warm.img" > /dev/null 2> "$work/warm.err" < /dev/null || true
sim="${ZENDREL_SIM_BUILD:-$root/build/normal}/hal/lpc2148sim/zendrel-board-sim"
hex="${ZENDREL_LPC2148_BUILD:-$root/build/lpc2148}/app/zendrel.hex"
if [ ! -x "$sim" ] || [ ! -f "$hex" ]; then
    echo "board-budget: FAILED: no model or no board image"
    cat "$work/warm.err"
    exit 1
fi

# The settings: board-sim-check's table, kept there once.
mapfile -t settings < <(sed -n '/^settings=(/,/^)/p' scripts/board-sim-check | sed -n 's/^ *"\(.*\)"$/\1/p')
if [ ${#settings[@]} -eq 0 ]; then
    echo "board-budget: FAILED: no settings found in scripts/board-sim-check"
    exit 1
fi

sources=()
while read -r size path; do
    [ "$max_bytes" -gt 0 ] && [ "$size" -gt "$max_bytes" ] && {
        echo "board-budget: skipped $(basename "$path") ($size bytes, above --max-bytes $max_bytes)"
        continue
    }
    [ "$size" -le "$min_bytes" ] && {
        echo "board-budget: skipped $(basename "$path") ($size bytes, not above --min-bytes $min_bytes)"
        continue
    }
    sources+=("$path")
done < <(for f in "$data"/*; do
    [ -f "$f" ] && [ "${f##*.}" != md ] && echo "$(stat -c %s "$f") $f"
done | sort -n)

# One run: writes its row (or a failure) to $work/rows/NNNN.
one () {
    local n=$1 source=$2 name=$3 config=$4 trace=$5
    local dir="$work/$n"
    mkdir -p "$dir"
    mkfs.fat -C -F 16 -i 2e3b1a7c "$dir/card.img" 32768 > /dev/null
    { tr ';' '\n' <<< "$config"; [ "$trace" = off ] && echo "debug = none"; } > "$dir/GPSCONFG.TXT"
    mcopy -i "$dir/card.img" "$dir/GPSCONFG.TXT" ::GPSCONFG.TXT
    local status=0
    nice "$sim" --real-time -i "$dir/card.img" -f "$source" "$hex" > "$dir/out" 2> "$dir/err" < /dev/null \
        || status=$?
    local lines
    lines=$(wc -l < "$source")
    [ -n "$(tail -c 1 "$source")" ] && lines=$((lines + 1))
    local verdict=ok
    [ $status = 0 ] && tail -n 1 "$dir/out" | tr -d '\r' | grep -qx DOWN || verdict="FAILED(status $status)"
    awk -v rec="$(basename "$source")" -v name="$name" -v trace="$trace" -v lines="$lines" \
        -v verdict="$verdict" '
        /^real-time: busy / { busy = $3; sub("%", "", busy); idle = $5; total = $7 }
        /^real-time: worst UART1 latency/ { ms = $7; sub("\\(", "", ms) }
        /^real-time: deepest UART1 FIFO/ { fifo = $5 }
        /^real-time: deepest ring/ { ring = $4 }
        /^real-time: receive overruns/ { over = $4 }
        /^real-time: UART0 THRE wait/ { thre = $7; sub("\\(", "", thre); sub("%", "", thre) }
        END {
            if (total == "") { verdict = verdict "(no measurements)"; busy = ms = fifo = ring = over = thre = "-"; cost = "-" }
            else if (over + 0 > 0) verdict = "FAILED(overruns)"
            if (total != "") cost = sprintf ("%.0f", (total - idle) / (lines > 0 ? lines : 1))
            printf "%-44s %-11s %-5s %7s %8s %4s %5s %5s %7s %9s %s\n", rec, name, trace, busy, ms, fifo, ring,
                over, thre, cost, verdict
        }' "$dir/err" > "$work/rows/$n"
    rm -f "$dir/card.img"
}

mkdir -p "$work/rows"
start=$(date +%s)
n=0
running=0
for source in "${sources[@]}"; do
    for row in "${settings[@]}"; do
        IFS='|' read -r name config <<< "$row"
        if [ "$name" = clock ] && ! grep -qaE '^\$..(ZDA|RMC),' "$source"; then
            continue
        fi
        for trace in on off; do
            n=$((n + 1))
            one "$(printf '%04d' $n)" "$source" "$name" "$config" "$trace" &
            running=$((running + 1))
            if [ $running -ge "$jobs" ]; then
                wait -n || true
                running=$((running - 1))
            fi
        done
    done
done
wait

printf '%-44s %-11s %-5s %7s %8s %4s %5s %5s %7s %9s %s\n' recording setting trace "busy%" "worst-ms" fifo ring \
    overr "thre%" cycles/ln verdict
cat "$work/rows"/*
end=$(date +%s)
echo "board-budget: $n runs in $((end - start)) s (the host's time, for the record only)"
if grep -q FAILED "$work/rows"/*; then
    echo "board-budget: $(grep -l FAILED "$work/rows"/* | wc -l) runs FAILED"
    exit 1
fi
