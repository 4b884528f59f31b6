// Host emulation of the board: what the emulation's own parts share, and the
// test-control side that unit tests use to drive it (manual ticks, reset to
// power-on state, device state).
//
// Time: one tick is one emulated second. Every emulated device does its
// periodic work as an emulated timer of the core. The timer thread runs the
// ticks on its own, except at pace 0 with a source that is no receiver:
// emulated time then follows the GPS lines, and the firmware's own thread
// runs the ticks where it waits (emu_time_paced).
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_H

#include <cstdio>
#include <string>

#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/mod_lpc21XXhal.h"

// ---------------------------------------------------------------------------
// Emulated timers: a delta queue counted in ticks.

struct emu_timer_t;
// Called on expiry with the timer and its period; runs on the timer thread
// with the queue unlocked, so it may create and destroy timers (its own too).
using emu_callback_t = void (*) (emu_timer_t *timer, std::int32_t secs);

struct emu_timer_t
{
    emu_callback_t callback;
    std::int32_t secs;    // period, >= 1
    boolean repeat;       // re-armed on every expiry
    std::int32_t x_rsecs; // ticks after the previous queued timer expires
    emu_timer_t *x_next;  // next queued timer
};

// Creates and queues a timer; its first expiry comes secs ticks later.
emu_timer_t *emu_timer_create (emu_callback_t callback, std::int32_t secs, boolean repeat);
// Unqueues and frees a timer. Off the timer thread it waits for a running
// tick to end first, so a callback never runs on a freed timer.
void emu_timer_destroy (emu_timer_t *ctx);

// Creates a timer and stores it in ctx with no tick in between, so that its
// callback can check that it is the timer it expects.
void emu_timer_start (emu_timer_t *&ctx, emu_callback_t callback, std::int32_t secs, boolean repeat);
// Destroys the timer held in ctx (if any) and clears ctx, with no tick in
// between.
void emu_timer_stop (emu_timer_t *&ctx);

// Suspends ticking (nestable); returns once no tick is in progress. Inside a
// tick (on the timer thread) it does nothing: the tick already excludes all
// others.
void emu_timer_suspend ();
void emu_timer_resume ();
// TRUE on the thread that is running a tick right now.
[[nodiscard]] boolean emu_timer_in_tick ();

// ---------------------------------------------------------------------------
// Command line state (set by lpc21XX_init from the options).

extern char *emu_spi_file;             // -i: the SD card image, or NULL
extern char *emu_file_dir;             // -d: the host directory, or NULL
extern std::FILE *emu_gps_source_file; // -f: the GPS source, NULL: generator
extern std::uint32_t emu_timer_scale;  // -s: microseconds slept per tick

// ---------------------------------------------------------------------------
// Hooks between the emulation's parts.

// Prints the SD card statistics line (the image's read and write counts).
void emu_spi_stat_print ();

// The shutdown input fired: a reader of the GPS port that waits for the next
// line stops waiting and is told the data has ended, so that a silent source
// cannot hold the logger. A reader inside a line still waits for its end.
// Any thread; it lasts until the port is opened again.
void emu_gps_interrupt ();

// Writes what the console port holds; and when the console (standard
// output) failed a write, says so once on standard error and drops all that
// follows, trace included; the run goes on. Called on the main thread where
// the firmware waits (each idle pass) and at the end; each read of the GPS
// port looks at the failure only, and the port's bytes go out when the read
// has to wait.
void emu_console_check ();

// Power-on state of each device group, for emu_test_reset. Only while no
// timer thread runs. The UART reset stops the GPS producer and empties its
// buffer; emu_gps_source_file is left to the caller. The SD card's reset
// also closes its image (so that the next test may name another one with
// emu_spi_image_use), forgets the blank card, the counters, the block length
// and any injected fault, and closes the files of the host-directory mode
// (emu_files_reset).
void emu_uart_reset ();
void emu_spi_reset ();
void emu_board_reset ();
void emu_files_reset ();

// ---------------------------------------------------------------------------
// Test control.

// Starts the layer as lpc21XX_init does after its options: with threaded
// TRUE the timer thread ticks on its own at emu_timer_scale; with FALSE no
// thread runs and the test advances time with emu_timer_step.
[[nodiscard]] boolean emu_test_start (boolean threaded);
// Stops the thread, frees every emulated timer and brings every device group
// back to power-on state (options are kept).
void emu_test_reset ();
// The line the next halt says on standard error for the reason told
// (lpc21XX_halt_reason): "zendrel: ..." and a line feed; empty when none was
// told. Only while no other thread tells one.
[[nodiscard]] const char *emu_halt_reason_line ();
// Forgets the reason told and the note, as at power-on.
void emu_halt_reason_clear ();
// The line the end of the run says for the note told (lpc21XX_note),
// "zendrel: ..." and a line feed; empty when none was told.
[[nodiscard]] std::string emu_note_text ();
// TRUE when the next halt is a fault of the program (no reason, or a failed
// check), which keeps its core dump.
[[nodiscard]] boolean emu_halt_reason_fault ();
// One tick, exactly as the timer thread runs it. Only without the thread.
void emu_timer_step ();
// Ticks counted since the layer started.
[[nodiscard]] std::uint64_t emu_timer_ticks ();
// Number of emulated timers in the queue.
[[nodiscard]] unsigned int emu_timer_queued ();

// The GPS receiver (UART1). Its receive buffer holds at most 16383 bytes; a
// source file arrives byte for byte, one line (at most 511 bytes, a last line
// without a line feed gets one) per tick, a line that does not fit waiting
// for room. The readers block while the buffer is empty: without the timer
// thread, read only what is buffered.

// Bytes waiting in the receive buffer.
[[nodiscard]] std::uint32_t emu_gps_buffer_fill ();
// TRUE once the source file has ended and the producer has stopped.
[[nodiscard]] boolean emu_gps_buffer_ended ();
// Lines the producer could not place whole since the reset: a file line held
// back for the next tick, or a generated line dropped.
[[nodiscard]] std::uint32_t emu_gps_buffer_refusals ();
// Lines a receiver (a terminal device as source) sent that found the buffer
// too full and were lost, since the reset; reported at the board's end.
[[nodiscard]] std::uint32_t emu_gps_receiver_lost ();
// The next count generated sentences are no-fix sentences. Only while no
// tick runs.
void emu_gps_zero_run_set (std::int32_t count);

// ---------------------------------------------------------------------------
// SD card test control.

// Names the image that the next switch-on opens (a copy of path is kept in
// emu_spi_file), closing the one open now; NULL gives the blank in-memory
// card of 1 MB. With read_only the image (a regular file or a block device)
// is opened for reading only, under a shared lock, and never written: the
// blocks written to the card are kept in memory until it is closed.
// Precondition: the port is off.
void emu_spi_image_use (const char *path, boolean read_only = FALSE);
// The counters (emu_spi_stat_reads, _writes, _commands) and the fault
// (emu_spi_fault_t): hal/emu/mod_lpc21XXemu_sdcard.h.
// Installs the fault (replacing any other) or removes it.
void emu_spi_fault_set (const emu_spi_fault_t &fault);
void emu_spi_fault_clear ();
// Power loss: after the next writes accepted blocks, the image is frozen;
// later blocks are acknowledged but not stored. -1: never (the default).
void emu_spi_freeze_after (std::int32_t writes);

// ---------------------------------------------------------------------------
// The program's card-fault hook: a test of the whole program sets the
// environment variable ZENDREL_EMU_CARD_FAULT to one of
//   freeze-after=N     power cut: the image keeps the first N accepted block
//                      writes of the process; later blocks are acknowledged
//                      but not stored, and nothing is said at that moment
//                      (the program carries on as a real one would while its
//                      supply fails);
//   no-answer-after=N  after N accepted block writes the card answers no
//                      command at all;
//   write-error-at=N   the N-th block write and every later one gets the
//                      "write error" data response and is not stored;
//   r1-error-at=N      the N-th CMD24 and every later one is answered with
//                      the R1 address error and nothing else.
// Only the emulator reads it; the firmware never sees it. Any other text
// ends the program with a "fatal:" message and status 1. When the program
// ends (lpc21XX_term), a statistics line goes to standard error:
//   emu_card_fault: <hook>; struck=yes|no, blocks_stored=S,
//   blocks_dropped=D, led1_before=L
// with L the toggles of LED 1 (the output's "data reached the card"
// notification) before the fault struck.

// Reads the hook's text (NULL or empty: no hook). Called once by
// lpc21XX_init after the options.
void emu_spi_hook_init (const char *text);
// Writes the statistics line when a hook is set.
void emu_spi_hook_report ();
// TRUE once the injected fault has taken effect (a block dropped, a command
// unanswered or faulted).
[[nodiscard]] boolean emu_spi_hook_struck_yet ();
// Toggles of LED 1 before the fault struck (all of them without a hook).
[[nodiscard]] std::uint32_t emu_led_toggles_before_fault ();

// Device state that has no other visible effect.
[[nodiscard]] boolean emu_led_state (unsigned char led);
[[nodiscard]] boolean emu_gpshw_state ();
[[nodiscard]] boolean emu_powerfail_enabled ();

#endif
