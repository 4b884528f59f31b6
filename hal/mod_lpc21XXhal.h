// The board's hardware interface: everything the firmware asks of the LPC21xx
// board goes through these free functions. The firmware links only against
// this header; a board layer (or the host emulation in hal/emu) implements it.
//
// Every group keeps an initialised flag and asserts it on every call: calling
// a group out of order is a precondition failure that halts the board.
// The flags and the preconditions are kept once, for every layer, in
// hal/mod_lpc21XXhal_contract.h.
#ifndef ZENDREL_HAL_MOD_LPC21XXHAL_H
#define ZENDREL_HAL_MOD_LPC21XXHAL_H

#include <cstdarg>

#include "util/common.h"

// Callbacks registered with the hardware layer: no arguments, no result.
// Timer 0 callbacks run in timer-interrupt context, shutdown and power-fail
// callbacks in whatever context delivers the event; they only raise flags.
using lpc21XX_timer_callback_t = void (*) ();
using lpc21XX_shutdown_callback_t = void (*) ();
using lpc21XX_powerfail_callback_t = void (*) ();

// ---------------------------------------------------------------------------
// Lifecycle.

// Starts the hardware layer: board options, the timer, the LEDs. TRUE when
// the layer is ready. The host emulation parses its command line here and
// may end the process itself (version, help, bad options).
[[nodiscard]] boolean lpc21XX_init (int argc, char **argv);
// Stops the timer and ends the layer; always TRUE.
boolean lpc21XX_term ();
// Failure end: terminates the layer (when it runs), says the reason told
// (lpc21XX_halt_reason), prints "\nHALT\n" on the error stream and resets the
// board (the emulation aborts). Works in every state, also from
// timer-interrupt context.
[[noreturn]] void lpc21XX_halt ();
// Why a halt comes, in terms a user can act on. Everything but a fault of
// the program itself has a reason: the card, the settings, a full card.
enum lpc21XX_reason_t : unsigned char
{
    LPC21XX_REASON_NONE = 0,
    LPC21XX_REASON_FAULT,           // a check of the program failed: text1 file, text2 line, text3 check
    LPC21XX_REASON_BOARD,           // the board did not start
    LPC21XX_REASON_WATCHDOG,        // the watchdog was not kicked in time
    LPC21XX_REASON_CARD_ANSWER,     // the card does not answer
    LPC21XX_REASON_CARD_READ,       // a read from the card failed
    LPC21XX_REASON_CARD_WRITE,      // a write to the card failed
    LPC21XX_REASON_CARD_VOLUME,     // no FAT16 volume: text1 the volume found (FAT12, FAT32, ...) or NULL
    LPC21XX_REASON_CARD_FULL,       // no free cluster (or no room in a host directory's file)
    LPC21XX_REASON_CARD_DIRECTORY,  // the root directory has no free entry
    LPC21XX_REASON_CARD_NAMES,      // every numbered output name is taken
    LPC21XX_REASON_CARD_FILE,       // the card refused a file: text1 its name, text2 the error number
    LPC21XX_REASON_SETTING_REFUSED, // text1 the file (NULL: the command line), text2 name, text3 value
    LPC21XX_REASON_SETTING_UNKNOWN, // text1 the file (NULL: the command line), text2 name
    LPC21XX_REASON_SETTING_TEXT,    // text1 the file: a line holds a NUL byte
    LPC21XX_REASON_SETTING_LONG,    // text1 a command-line setting too long to take
    LPC21XX_REASON_SETTING_MEMORY,  // the cache and the compressor do not fit: text1 the largest cache
    LPC21XX_REASON_SETTINGS,        // the settings could not be applied
    LPC21XX_REASON_START,           // the GPS pipeline could not start
    LPC21XX_REASON_OUTPUT,          // not everything logged reached the card
    LPC21XX_REASON_SELFTEST,        // a self-test failed: text1 its name, text2 the line
    LPC21XX_REASON_SETTING_LINE,    // text1 the file, text2 a line that is no setting (name = value)
};

// Tells the board why the run is failing: a reason and up to three texts
// that name what failed (NULL when unused; the board copies them). The first
// reason told stands, since what fails after it is its consequence (a full
// card fails the output, then its shut-down); a fault of the program
// replaces any. The next lpc21XX_halt says it once, in the board's way (the
// host on the error stream). A halt without a reason, or for a fault, is a
// fault of the program (the host keeps its core dump); any other is not.
void lpc21XX_halt_reason (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3);
// What the user should know of a run that did not fail it: the firmware
// counts, the board says it.
enum lpc21XX_note_t : unsigned char
{
    LPC21XX_NOTE_NONE = 0,
    LPC21XX_NOTE_TALKERS, // sentences of GNSS talkers left out: text1 the talkers, text2 "N sentences"
};

// Tells the board a note for the user and up to three texts that it names
// (NULL when unused; the board copies them). The board says it once, at the
// end of the run (lpc21XX_down or lpc21XX_halt), in its own way: the host
// on the error stream, before "DOWN" and before a halt's reason. A later
// note replaces an earlier one; LPC21XX_NOTE_NONE withdraws it.
void lpc21XX_note (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3);
// Orderly end: terminates the layer, prints "\nDOWN\n", ends with status 0.
[[noreturn]] void lpc21XX_down ();
// Nothing to do: prints one "." on the error stream and yields the processor.
void lpc21XX_idle ();
// Self-test of the layer; always 0.
[[nodiscard]] test_result_t lpc21XX_test ();
// Busy delay of count empty loop iterations on the board; nothing on the host.
void lpc21XX_delay (unsigned int count);

// ---------------------------------------------------------------------------
// Timer 0: one-shot intervals counted in whole seconds; the callback runs in
// timer-interrupt context.

// Registers the callback. Preconditions: callback not NULL, not registered.
void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback);
// Starts a one-shot interval of secs seconds (secs > 0), replacing any
// interval that is running.
void lpc21XX_timer0_start (std::uint32_t secs);
// Stops the running interval, if any; the callback stays registered.
void lpc21XX_timer0_stop ();
// Stops the interval and unregisters the callback.
void lpc21XX_timer0_term ();
// Masks the timer interrupt: returns once no tick is in progress, and no tick
// begins until lpc21XX_timer0_resume. Must not be called from a callback.
void lpc21XX_timer0_suspend ();
// Unmasks the timer interrupt.
void lpc21XX_timer0_resume ();

// ---------------------------------------------------------------------------
// Shutdown input (on the host: SIGINT, SIGTERM and SIGHUP, taken on a thread
// of the emulator's own, and the end of the GPS source).

// Registers the callback, called at most once per signal. Preconditions:
// callback not NULL, not enabled.
void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback);
// Unregisters the callback; further signals are ignored.
void lpc21XX_shutdown_disable ();
// Calls the callback if one is registered.
void lpc21XX_shutdown_trigger ();

// ---------------------------------------------------------------------------
// Serial ports. UART0 is the console, UART1 the GPS receiver.

// TRUE for the eight supported speeds: 1200, 2400, 4800, 9600, 19200, 38400,
// 57600 and 115200 bit/s.
[[nodiscard]] boolean lpc21XX_uart_baud_supported (unsigned int baud_rate);

// Opens the console at a supported speed. Precondition: not open.
void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts);
void lpc21XX_uart0_term ();
void lpc21XX_uart0_putc (unsigned char ch);
// Next byte from the console, waiting for it; 255 at the end of its input.
unsigned char lpc21XX_uart0_getc ();
// One line (at most length - 1 characters, line end kept, NUL added);
// returns its length, 0 when nothing was read.
unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length);
void lpc21XX_uart0_set_fifo_level (unsigned char value);
// Trace text on the console, printf-style, whether or not UART0 is open: the
// one way util_printf reaches the outside. The board formats into a bounded
// buffer of its own (a longer text is cut) and sends it out by polling; the
// host writes it to standard output.
void lpc21XX_console_vprintf (const char *format, std::va_list args) __attribute__ ((format (printf, 1, 0)));

// Opens the GPS port at a supported speed and starts reception.
void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts);
// Stops reception; received bytes stay buffered.
void lpc21XX_uart1_term ();
// Transmit to the receiver (which takes no input).
void lpc21XX_uart1_putc (unsigned char ch);
// Next received byte, waiting for it. When the receiver's data has ended,
// raises the shutdown input and returns a line feed.
unsigned char lpc21XX_uart1_getc ();
// Copies received bytes until a line feed (included) or length bytes have
// been copied; adds no NUL; returns the count. At the start of a line it does
// not wait: 0 when no byte of the next line has come yet, so that the
// firmware's time-outs run while the receiver is silent (the host lets
// emulated time pass first); once a line has begun, it waits for the rest.
// When the receiver's data has ended, raises the shutdown input and returns
// 0. On the board the receiver's data never ends: a wait for the rest of a
// line ends when the shutdown or the power-fail input has been raised since
// the line began, and returns what has come.
unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length);
void lpc21XX_uart1_set_fifo_level (unsigned char value);

// ---------------------------------------------------------------------------
// SPI port with the SD card on it.

// Switches the port on. Precondition: the port is off.
void lpc21XX_spi_init ();
// Switches the port off and forgets any half-finished exchange.
void lpc21XX_spi_term ();
// Card select and deselect.
void lpc21XX_spi_acquire ();
void lpc21XX_spi_release ();
// Clocks one byte out to the card.
void lpc21XX_spi_put (unsigned char ch);
// Clocks one byte in; 0xFF when the card drives nothing.
unsigned char lpc21XX_spi_get ();

// ---------------------------------------------------------------------------
// Real-time clock.

// The clock's date and time: years since 1980 (0-89), month (1-12),
// day (1-31), hour, minute, second.
inline constexpr unsigned int LPC21XX_RTC_ELEM_YY = 0;
inline constexpr unsigned int LPC21XX_RTC_ELEM_MO = 1;
inline constexpr unsigned int LPC21XX_RTC_ELEM_DD = 2;
inline constexpr unsigned int LPC21XX_RTC_ELEM_HH = 3;
inline constexpr unsigned int LPC21XX_RTC_ELEM_MM = 4;
inline constexpr unsigned int LPC21XX_RTC_ELEM_SS = 5;
inline constexpr unsigned int LPC21XX_RTC_ELEM_XX = 6;

struct lpc21XX_rtc_t
{
    unsigned char e [LPC21XX_RTC_ELEM_XX];
};
static_assert (sizeof (lpc21XX_rtc_t) == LPC21XX_RTC_ELEM_XX);

// Starts the clock counting from its current value. Precondition: off.
void lpc21XX_rtc_enable ();
// Stops the clock; it keeps its value. Precondition: on.
void lpc21XX_rtc_disable ();
[[nodiscard]] boolean lpc21XX_rtc_enabled ();
// Sets the clock (on, elements in range).
void lpc21XX_rtc_set (const lpc21XX_rtc_t *c);
// Reads the clock; 1980-01-01 00:00:00 while it is off.
void lpc21XX_rtc_get (lpc21XX_rtc_t *c);

// ---------------------------------------------------------------------------
// Watchdog: halts the board when not kicked within secs seconds.

void lpc21XX_watchdog_enable (std::uint32_t secs);
void lpc21XX_watchdog_kick ();
void lpc21XX_watchdog_disable ();

// ---------------------------------------------------------------------------
// LEDs, numbered 0 to lpc21XX_led_size () - 1.

void lpc21XX_led_init ();
[[nodiscard]] unsigned char lpc21XX_led_size ();
void lpc21XX_led_enable (unsigned char led);
void lpc21XX_led_disable (unsigned char led);
void lpc21XX_led_toggle (unsigned char led);

// ---------------------------------------------------------------------------
// Power-fail input: the callback runs when the supply fails.

void lpc21XX_powerfail_enable (lpc21XX_powerfail_callback_t callback);
void lpc21XX_powerfail_disable ();

// ---------------------------------------------------------------------------
// GPS receiver power.

void lpc21XX_gpshw_enable ();
void lpc21XX_gpshw_disable ();

#endif
