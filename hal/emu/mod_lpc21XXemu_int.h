// What the pieces of the board's emulation share: the lifecycle's helpers,
// the timer thread's start and end, the shutdown input's signals, the
// console, the GPS receiver's buffer, producer, generator and source file,
// the SD card's store and injected faults, and the resets that bring each piece back to power-on state. Users
// of the emulation include hal/emu/mod_lpc21XXemu.h only.
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_INT_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_INT_H

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "hal/emu/mod_lpc21XXemu.h"
#include "hal/emu/mod_lpc21XXemu_sdcard.h"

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
// TRUE when emulated time follows the GPS lines: the timer thread runs at
// full speed (-s 0) and the source is no receiver. The timer thread then only
// produces lines, and the firmware's own thread runs the ticks where it
// waits: line k of the source is taken in emulated second k, its end comes
// a second after the last line, and each idle pass is a second.
[[nodiscard]] boolean emu_time_paced ();
// TRUE when the timer thread ticks on its own.
[[nodiscard]] boolean emu_timer_free_running ();
// One tick on the calling thread, as the timer thread runs it; nothing while
// the calling thread holds a suspension. Only when emulated time follows the
// lines.
void emu_timer_advance ();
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

// ---------------------------------------------------------------------------
// The console.

// The emulator's own trace lines (its start and end, the card's statistics,
// the watchdog), printed as the firmware's trace is. The emulator prints
// them itself rather than through util's print routine, which would make the
// board layer call up into the firmware for its output.
void emu_printf (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// The calling thread is the console's: its bytes are gathered into blocks.
void emu_console_open ();
// Writes the byte to standard output, unless the console has gone away: on
// the console's thread when the firmware waits, prints trace text or ends
// (or the buffer is full), else at once.
void emu_console_putc (unsigned char ch);
// Writes what the console's thread has pending; nothing on another thread.
void emu_console_flush ();
// The console check without the flush: a console that failed under trace
// text is said and dropped.
void emu_console_watch ();
// The console back in place.
void emu_console_reset ();

// ---------------------------------------------------------------------------
// The GPS receiver.

// Longest line the producer hands over at once, its line feed included, plus
// one.
constexpr std::uint32_t EMU_GPS_LINE_SIZE = 512;

// The receive buffer, producer side (the timer thread): appends the whole
// line, or nothing when it does not fit (counted as a refusal); end: it is
// the last line of the source.
[[nodiscard]] boolean emu_gps_buffer_put (const char *line, std::uint32_t length, boolean end);
// The source has ended with the bytes published so far.
void emu_gps_buffer_end ();
// Producer side, on the free-running timer thread after each tick: when the
// line offered last did not fit, wakes the reader and sleeps until half the
// buffer is free, stopping() turns TRUE or a short while has passed; else,
// with hand_over, wakes a reader that sleeps while bytes wait for it.
void emu_gps_buffer_flow (boolean hand_over, boolean (*stopping) ());
// Cuts a producer's sleep in emu_gps_buffer_flow short (once stopping()
// has turned TRUE).
void emu_gps_buffer_release ();
// The producer has stopped: no line waits for room any more.
void emu_gps_buffer_withdraw ();
// Consumer side (the firmware): the next byte, or up to length bytes as far
// as the next line feed; waiting while the buffer is empty. The end of the
// source raises the shutdown input once every byte has been taken.
[[nodiscard]] unsigned char emu_gps_getchar ();
[[nodiscard]] unsigned int emu_gps_getstring (unsigned char *buffer, unsigned int length);
// The timer thread, after each tick it runs on its own: a reader that waits
// at the start of a line looks again, and gives nothing if nothing came.
void emu_gps_tick_passed ();
// Forgets a shutdown input that came while the port was closed.
void emu_gps_interrupt_clear ();
// Empty, no end of source, no refusals.
void emu_gps_buffer_reset ();

// The producer: a line at a time from the source file, or from the generator
// when there is none. When the timer thread ticks on its own, a one-second
// emulated timer offers a line a tick; when emulated time follows the lines,
// the timer thread offers them in emu_gps_produce as fast as they fit.
void emu_gps_init ();
void emu_gps_term ();
// What one offer did: a line placed (or a receiver's lines taken), a line
// that did not fit (it is offered again next time), nothing to offer yet (a
// silent source), or the source has ended.
enum emu_gps_offer_t
{
    EMU_GPS_OFFER_PLACED,
    EMU_GPS_OFFER_REFUSED,
    EMU_GPS_OFFER_QUIET,
    EMU_GPS_OFFER_ENDED
};
// The timer thread when emulated time follows the lines: offers lines while
// the port is open and the source goes on, sleeping while the buffer is full,
// the source is silent or the port is closed, until stopping() turns TRUE
// and emu_gps_release has been called.
void emu_gps_produce (boolean (*stopping) ());
// Cuts a sleep of emu_gps_produce short, to look at stopping() again.
void emu_gps_release ();
// Sleeps until the source file has something to read or stopping() turns
// TRUE (woken by emu_gps_receiver_wake).
void emu_gps_source_wait (boolean (*stopping) ());
// The producer stopped, without a line waiting.
void emu_gps_reset ();

// The generator: a GGA sentence without its checksum (or a no-fix one), at
// most size - 1 characters; returns its length.
[[nodiscard]] std::uint32_t emu_gps_populate_rand (char *buffer, std::uint32_t size);
// Appends the checksum trailer "*hh" CR LF; returns the new length.
[[nodiscard]] std::uint32_t emu_gps_populate_csum (char *buffer, std::uint32_t length);
// No no-fix run under way.
void emu_gps_gen_reset ();

// The source file: the next piece of it into buffer (EMU_GPS_LINE_SIZE
// bytes), up to and including a line feed, at most 511 bytes; 0 while the
// piece has not come whole.
[[nodiscard]] std::uint32_t emu_gps_populate_file (std::FILE *file, char *buffer);
// TRUE once file has ended (or failed) and every byte of it has been handed
// over.
[[nodiscard]] boolean emu_gps_source_ended (std::FILE *file);
// No source read yet, no read error, no receiver (its device given back).
void emu_gps_source_reset ();

// A receiver: a source that is a terminal device (a serial port), other than
// standard input. Emulated time then follows the wall clock, and the
// receiver's lines are handed over as they come, not one a tick.
// Notes whether the source is such a device (main thread, before the timer
// thread reads it).
void emu_gps_receiver_detect ();
// TRUE when it is: an emulated second is then a real one.
[[nodiscard]] boolean emu_gps_receiver_attached ();
// The port opens (main thread): the device is set to raw 8N1 at baud_rate,
// its own settings kept to be given back, and its lines are taken from now
// on. Nothing when the source is no receiver.
void emu_gps_receiver_open (unsigned int baud_rate);
// The port closes: no more lines taken, the device's settings given back.
void emu_gps_receiver_close ();
// Timer thread: hands every whole line that has come to the receive buffer,
// without waiting; a line that does not fit is lost and counted. FALSE once
// the receiver has gone away (hang-up, read error): what was left of its
// last line and the end of the source have then been handed over.
[[nodiscard]] boolean emu_gps_receiver_take ();
// Timer thread: waits until the time given, taking the receiver's lines as
// they come while the port is open; returns early once running is FALSE and
// emu_gps_receiver_wake has been called.
void emu_gps_receiver_wait (std::chrono::steady_clock::time_point until, const std::atomic<boolean> &running);
// Wakes a wait under way: it looks at the port and at running again.
void emu_gps_receiver_wake ();
// The board's end: the device's settings given back, and the lost lines, if
// any, reported on standard error.
void emu_gps_receiver_term ();

// ---------------------------------------------------------------------------
// The SD card: its protocol, and what each side supplies to it, are in
// hal/emu/mod_lpc21XXemu_sdcard.h.

// The card's store: the image named by emu_spi_file, or the blank card.
// Opening ends the process with a "fatal:" message when the image cannot be
// used.
void emu_spi_open ();
[[nodiscard]] boolean emu_spi_is_open ();
void emu_spi_close ();
// Closes the store and names the image the next opening uses (NULL: the
// blank card), read-only or not.
void emu_spi_image_name (const char *path, boolean read_only);

// No fault, no freeze, no hook.
void emu_spi_fault_reset ();

#endif
