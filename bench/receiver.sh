#!/usr/bin/env bash
# CPU use of the whole logger at real time on a receiver: a pseudo-terminal
# plays a GPS receiver that sends its set of 10 sentences once a second, for
# SECONDS_REALTIME seconds (default 60), with the logger's default settings
# (KML, tracing on, standard output to /dev/null). Beside it, the baseline of
# the same run length: the built-in generator at -s 1000000. CPU is user plus
# system time of the logger process (all its threads), from wait4.
#
# usage: bench/receiver.sh [ZENDREL_BINARY] (built by scripts/bench when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_REALTIME:-60}
. bench/program.sh
program=$(bench_program "${1:-}" zendrel app/zendrel)
work=$(mktemp -d "${TMPDIR:-/tmp}/zendrel-receiver.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench/make_track.py $((seconds * 10 + 10)) > "$work/track.nmea"

python3 - "$program" "$work" "$seconds" << 'EOF'
import os, pty, signal, subprocess, sys, termios, time

program, work, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
track = open(os.path.join(work, "track.nmea"), "rb").read().splitlines(keepends=True)


def run(name, args, feed):
    card = os.path.join(work, "card%d" % len(os.listdir(work)))
    os.mkdir(card)
    p = subprocess.Popen([program, "-d", card] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    start = time.monotonic()
    sent = feed(start)
    p.send_signal(signal.SIGINT)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - start
    err = p.stderr.read().decode(errors="replace")
    if "DOWN" not in err:
        sys.exit("%s: the run did not end with DOWN:\n%s" % (name, err))
    cpu = usage.ru_utime + usage.ru_stime
    line = "%-38s %6.1f s  CPU %.3f s = %.3f %% of one core" % (name, elapsed, cpu, 100 * cpu / elapsed)
    if sent is not None:
        logged = open(os.path.join(card, "GPS00000.TXT"), "rb").read().count(b"\n")
        gga = sum(1 for l in track[:sent] if l.startswith(b"$GPGGA"))
        line += "  (%d lines sent, %d GGA, %d coordinate lines logged)" % (sent, gga, logged)
    print(line)


master, slave = pty.openpty()
device = os.ttyname(slave)


def receiver(start):
    # Wait for the logger to set the line up, then a burst of 10 lines a
    # second, on the second.
    while termios.tcgetattr(slave)[3] & termios.ICANON:
        time.sleep(0.01)
    sent = 0
    for second in range(seconds):
        os.write(master, b"".join(track[sent:sent + 10]))
        sent += 10
        time.sleep(max(0.0, start + second + 1 - time.monotonic()))
    return sent


def generator(start):
    time.sleep(seconds)
    return None


run("receiver (pty, 10 lines/s, real time)", ["-f", device], receiver)
run("generator at -s 1000000", ["-s", "1000000"], generator)
EOF
