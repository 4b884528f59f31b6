// What the pieces of the board layer that runs the firmware on the board's
// own processor share. The processor is emulated (qemu-arm), and the host's
// files are reached through semihosting: the card image, the GPS source,
// standard input, output and error, the command line and the exit status.
//
// There is one thread, the firmware's. Time is emulated seconds, ticked only
// where the firmware waits: at the start of each line it asks of the GPS
// port (line k is taken in second k) and in every idle pass. A tick runs the
// emulated timers (the clock, the watchdog, timer 0) in the host emulator's
// order, and the firmware's interrupt callbacks on the interrupt stack.
//
// Three stacks: the board's program stack and interrupt stack, both in the
// board's 32 KiB of RAM and filled with a pattern at the start so that the
// deepest use of each can be read at the end; and the emulated devices'
// stack in the emulator's own RAM, on which the card, the receiver, the
// console and the clock do their work, so that the board's stacks hold only
// the firmware and the board layer's entry points, as on the board.
#ifndef ZENDREL_HAL_SEMIHOST_MOD_LPC21XXSEMIHOST_INT_H
#define ZENDREL_HAL_SEMIHOST_MOD_LPC21XXSEMIHOST_INT_H

#include <cstdint>
#include <type_traits>

#include "hal/mod_lpc21XXhal.h"

// ---------------------------------------------------------------------------
// The host's files through semihosting (mod_lpc21XXsemihost_host.cpp).

// Opening modes of a host file.
constexpr std::uint32_t SEMIHOST_READ = 1;       // "rb"
constexpr std::uint32_t SEMIHOST_READ_WRITE = 3; // "r+b"

// A handle, or -1 when the file cannot be opened.
[[nodiscard]] std::int32_t semihost_open (const char *name, std::uint32_t mode);
void semihost_close (std::int32_t handle);
// Bytes read, 0 at the end (or on a failure); a pipe gives what has come,
// waiting for the first byte.
[[nodiscard]] std::uint32_t semihost_read (std::int32_t handle, unsigned char *data, std::uint32_t length);
// TRUE when every byte was written.
[[nodiscard]] boolean semihost_write (std::int32_t handle, const unsigned char *data, std::uint32_t length);
[[nodiscard]] boolean semihost_seek (std::int32_t handle, std::uint32_t position);
// The file's length, or -1.
[[nodiscard]] std::int64_t semihost_length (std::int32_t handle);
// The standard streams of the emulator's process.
[[nodiscard]] std::int32_t semihost_stdin ();
[[nodiscard]] std::int32_t semihost_stdout ();
// Writes the text on standard error, the console's pending bytes first.
void semihost_stderr (const char *text);
// Ends the emulator's process with the status.
[[noreturn]] void semihost_exit (int status);

// ---------------------------------------------------------------------------
// Stacks (mod_lpc21XXsemihost.cpp).

// Runs function (context) on the devices' stack (at once when already there).
void semihost_device_call (void (*function) (void *), void *context);
template <typename Work>
void semihost_device (Work &&work)
{
    using work_t = std::remove_reference_t<Work>;
    semihost_device_call ([] (void *context) { (*static_cast<work_t *> (context)) (); }, &work);
}
// Runs the firmware's interrupt callback on the interrupt stack.
void semihost_interrupt (void (*callback) ());
// Writes the deepest use of the program's and the interrupt stack on
// standard error.
void semihost_stack_report ();

// ---------------------------------------------------------------------------
// Lifecycle and console (mod_lpc21XXsemihost.cpp).

// Ends with a "fatal:" message (a printf format with one string) and
// status 1.
[[noreturn]] void semihost_fatal (const char *format, const char *argument);
// Writes what the console port holds on standard output.
void semihost_console_flush ();
// The board layer's own trace lines, printed as the firmware's trace is.
void semihost_printf (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// ---------------------------------------------------------------------------
// Emulated time (mod_lpc21XXsemihost_time.cpp). Devices' stack.

// Ticks delivered since the layer started.
[[nodiscard]] std::uint32_t semihost_time_now ();
// One tick: every emulated timer that is due fires.
void semihost_tick ();

// ---------------------------------------------------------------------------
// The GPS receiver's source (mod_lpc21XXsemihost_gps.cpp).

// The recording (NULL: standard input). Ends with a "fatal:" message when it
// cannot be opened.
void semihost_gps_source (const char *path);

// ---------------------------------------------------------------------------
// The SD card (mod_lpc21XXsemihost_card.cpp).

// Names the card image; ends with a "fatal:" message when it cannot be
// opened for reading.
void semihost_card_image (const char *path);
// The statistics line of the card, when an image is in use.
void semihost_card_stat_print ();

#endif
