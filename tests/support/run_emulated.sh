#!/usr/bin/env bash
# run_emulated.sh EMULATOR PROGRAM [ARGS...]
# Runs a test program under a user-mode emulator (qemu-i386) as if the kernel
# ran it: the same streams, exit status, terminating signal and process; the
# emulator finds the program's loader through tests/support/qemu-prefix.
# The emulator adds one line of its own on standard error when the program
# ends by a signal ("qemu: uncaught target signal 6 (Aborted) - core
# dumped"); it is taken out, so that tests read exactly what the program
# wrote. The filter ignores the interrupt signals a test sends to the
# program's process group, and the emulator replaces this shell, so signals
# and the exit status reach the caller unchanged.
set -eu
emulator=$1
shift
# The programs built for the emulator name their loader inside this folder.
# (No dirname: this script starts thousands of programs in a test run.)
case $0 in
*/*) here=${0%/*} ;;
*) here=. ;;
esac
QEMU_LD_PREFIX=$(cd "$here" && pwd)/qemu-prefix
export QEMU_LD_PREFIX
exec "$emulator" "$@" 2> >(
    trap '' INT TERM
    exec sed -u '/^qemu: uncaught target signal [0-9]* (.*)\( - core dumped\)\?$/d' >&2
)
