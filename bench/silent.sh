#!/usr/bin/env bash
# CPU use of the logger at -s 0 on a live source: a pipe that stays silent
# for SECONDS_SILENT seconds (default 20), then a pipe that sends a sentence
# every tenth of a second for as long. Emulated time then follows the lines,
# so a silent source holds it still and the logger sleeps. Baseline: the same
# silent pipe at -s 1000000 (a timer thread ticking at real time). CPU is
# user plus system time of the logger process (all its threads), from wait4.
#
# usage: bench/silent.sh [ZENDREL_BINARY] (built by scripts/bench when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_SILENT:-20}
. bench/program.sh
program=$(bench_program "${1:-}" zendrel app/zendrel)
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-silent.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$program" "$work" "$seconds" << 'EOF_PY'
import os, subprocess, sys, time

program, work, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sentence = b"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"


def run(name, scale, paced):
    card = os.path.join(work, "card%d" % len(os.listdir(work)))
    os.mkdir(card)
    p = subprocess.Popen([program, "-d", card, "-f", "-", "-s", str(scale), "--", "--cfg_debug=none"],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if paced:
            p.stdin.write(sentence)
            p.stdin.flush()
        time.sleep(0.1)
    p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - start
    err = p.stderr.read().decode(errors="replace")
    if "DOWN" not in err:
        sys.exit("%s: the run did not end with DOWN:\n%s" % (name, err))
    cpu = usage.ru_utime + usage.ru_stime
    print("%-44s %6.1f s  CPU %.3f s = %.3f %% of one core" % (name, elapsed, cpu, 100 * cpu / elapsed))


run("silent pipe, -s 0", 0, False)
run("a sentence every 0.1 s, -s 0", 0, True)
run("silent pipe, -s 1000000 (baseline)", 1000000, False)
EOF_PY
