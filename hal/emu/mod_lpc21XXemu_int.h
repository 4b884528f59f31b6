// What the pieces of the board's emulation share: the lifecycle's helpers,
// the timer thread's start and end, the shutdown input's signals and the
// resets that bring each piece back to power-on state. Users of the
// emulation include hal/emu/mod_lpc21XXemu.h only.
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_INT_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_INT_H

#include <csignal>

#include "hal/emu/mod_lpc21XXemu.h"

// ---------------------------------------------------------------------------
// Lifecycle.

// Writes the whole text to standard error through its descriptor, with no
// stdio buffer in between: safe on any thread and at the very end.
void emu_write_stderr (const char *text);

// ---------------------------------------------------------------------------
// Command line.

// Prints the banner and reads the options into the command line state. Ends
// the process on -v, -h and every option it refuses.
void emu_init (int argc, char **argv);

// ---------------------------------------------------------------------------
// The timer thread.

// Starts ticking: on a thread of its own with threaded TRUE, else by
// emu_timer_step only. FALSE when the thread cannot be started.
[[nodiscard]] boolean emu_timer_init (boolean threaded);
// Stops ticking and ends the thread (on the thread itself it is left to end
// with the process).
void emu_timer_term ();
// TRUE on the timer thread.
[[nodiscard]] boolean emu_timer_on_thread ();
// Timer 0 back to power-on state.
void emu_timer0_reset ();
// Frees every emulated timer, queued or not, and zeroes the tick count.
void emu_timer_records_free ();

// ---------------------------------------------------------------------------
// The shutdown input.

// The signals the shutdown input takes; every other thread keeps them
// blocked.
[[nodiscard]] sigset_t emu_shutdown_signals ();
// Notes whether the logger was started with hangups ignored.
void emu_shutdown_init ();
// Ends the thread waiting for the signals, if there is one.
void emu_shutdown_stop ();
// The input disabled and the signals' dispositions back to their defaults.
void emu_shutdown_reset ();

#endif
