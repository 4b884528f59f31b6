// Utilities of the firmware: trace output and assertions, the cooperative
// scheduler and software timers, the static buffer pool, string, CSV-field,
// file-name, bit-packing, date and random-number routines, and the clock
// reading for file time stamps. Nothing here allocates from the heap.
#ifndef ZENDREL_UTIL_MOD_UTIL_H
#define ZENDREL_UTIL_MOD_UTIL_H

#include "util/common.h"

// ---------------------------------------------------------------------------
// Trace output.

// Trace switch: TRUE from power-up until the debug setting is applied. Every
// caller of util_printf tests it first. Read from interrupt context too.
extern util_flag_t debug_trace;

// printf-style trace print to the console (standard output on the host).
void util_printf (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// ---------------------------------------------------------------------------
// Module lifecycle.

// Restores power-on state: no tasks, all timer slots free (timer 0 released
// when it was registered), the pool empty, the generator at 0.
void util_init ();
// Stops every software timer and releases timer 0.
void util_term ();
// Self-test of the whole module; runs the software timers on the live timer,
// waiting with lpc21XX_idle. 0 when it passed, else the failing line.
[[nodiscard]] test_result_t util_test ();

// ---------------------------------------------------------------------------
// Cooperative scheduler: at most UTIL_SCHEDULER_SIZE tasks, run pass after
// pass by the main loop.

using util_scheduler_handle_t = unsigned char;
inline constexpr unsigned int UTIL_SCHEDULER_SIZE = 5;
#define UTIL_SCHEDULER_HANDLE_VALID(handle) ((handle) != static_cast<util_scheduler_handle_t> (255))

// A task: TRUE to carry on, FALSE to end the current pass with FALSE.
using util_scheduler_callback_t = boolean (*) (const void *calltoken);

struct util_scheduler_item_t
{
    util_scheduler_callback_t callback;
    const void *calltoken;
    volatile boolean *trigger; // NULL: runs in every pass
};

// Appends a task that runs in every pass (trigger NULL) or only in passes
// after *trigger was raised (it is cleared just before the call). Returns the
// task's position, or 255 when the table is full.
[[nodiscard]] util_scheduler_handle_t
util_scheduler_create (util_scheduler_callback_t callback, const void *calltoken, volatile boolean *trigger);
// Removes the task at handle, or the last task when handle lies at or beyond
// the last position; the tasks behind it move down one position.
void util_scheduler_destroy (util_scheduler_handle_t handle);
// Number of tasks in the table.
[[nodiscard]] unsigned char util_scheduler_count ();
// One pass over the tasks; idles when nothing ran. FALSE when a task
// returned FALSE.
[[nodiscard]] boolean util_scheduler_process ();

// ---------------------------------------------------------------------------
// Software timers: at most UTIL_TIMER_SIZE one-shot timers in whole seconds,
// driven by timer 0. Callbacks run in timer-interrupt context and only raise
// flags.

using util_timer_handle_t = unsigned char;
inline constexpr unsigned int UTIL_TIMER_SIZE = 5;
#define UTIL_TIMER_HANDLE_VALID(handle) ((handle) != static_cast<util_timer_handle_t> (255))

using util_timer_callback_t = void (*) (const void *calltoken);

struct util_timer_t
{
    util_timer_callback_t callback;
    const void *calltoken;
    std::uint32_t secs;    // delay, >= 1; 0 marks a free slot
    std::uint32_t x_rsecs; // seconds after the previous running timer
    util_timer_t *x_next;  // next running timer
};

// Starts a timer in the lowest free slot; its handle, or 255 when all slots
// are in use. Preconditions: callback not NULL, secs > 0.
[[nodiscard]] util_timer_handle_t util_timer_create (util_timer_callback_t callback, const void *calltoken,
                                                     std::uint32_t secs);
// Starts the timer again with its full delay, running or expired.
void util_timer_restart (util_timer_handle_t handle);
// Stops the timer and frees its slot.
void util_timer_destroy (util_timer_handle_t handle);

// ---------------------------------------------------------------------------
// Buffer pool: one static block, handed out front to back and released whole.

inline constexpr unsigned int UTIL_BUFFER_SIZE = 24576;

// The next size bytes of the pool, or NULL when fewer are left.
[[nodiscard]] unsigned char *util_buffer_alloc (unsigned int size);
void util_buffer_reset ();
[[nodiscard]] unsigned char *util_buffer_get ();
[[nodiscard]] unsigned int util_buffer_len ();

// ---------------------------------------------------------------------------
// Strings (NUL-terminated; case folding maps only a-z onto A-Z).

unsigned int util_strlen (const char *content);
char *util_strend (char *string);
unsigned int util_strcpy (char *string, const char *content);
unsigned int util_strcat (char *string, const char *content);
// Right-aligns content in a field of len characters filled with pad; never
// truncates. Returns the length written.
unsigned int util_strpad (char *string, const char *content, char pad, unsigned int len);
// Decimal text of integer (at most 11 characters and the NUL); its length.
unsigned int util_stratol (char *string, std::int32_t integer);
// Blanks, an optional sign, decimal digits; wraps like a 32-bit long.
[[nodiscard]] std::int32_t util_strtol (const char *content);
[[nodiscard]] boolean util_strcmpi (const char *namea, const char *nameb);
// TRUE when name is one whole item of the sep-separated list.
[[nodiscard]] boolean util_strcmpix (const char *name, const char *list, char sep);

// ---------------------------------------------------------------------------
// Fields of comma-separated text.

// Address just after the first ',', else of the NUL; NULL for an empty input.
const char *util_csv_field_next (const char *input);
// Copies the current field (at most size - 1 characters and a NUL) and
// returns the address after its ',', or where copying stopped; NULL for an
// empty input (output untouched).
const char *util_csv_field_extract (const char *input, char *output, unsigned char size);

// ---------------------------------------------------------------------------
// Other routines.

// 8.3 name: prefix (at most 8), the low digits of count, ".", suffix (at
// most 3). string holds at least 13 bytes.
char *util_makenumberedfn (char *string, const char *prefix, const char *suffix, unsigned int count);
// Packs the low nbits of integer at bit offset offs of data, MSB first;
// returns offs + nbits.
unsigned int util_binpack (unsigned char *data, unsigned int offs, std::uint32_t integer, unsigned int nbits);
// Days since 1 January 1980 (every fourth year a leap year).
[[nodiscard]] unsigned int util_date_mjd (unsigned int year, unsigned char month, unsigned char day);
void util_rand_seed (unsigned int seed);
[[nodiscard]] unsigned int util_rand ();

void *util_memcpy (void *dst, const void *src, std::size_t len);
void *util_memset (void *dst, int chr, std::size_t len);
[[nodiscard]] int util_memcmp (const void *dst, const void *src, std::size_t len);

// Reads the board clock into the first six bytes of buffer: years since
// 1980, month, day, hour, minute, second. length >= 6.
void util_clock_get (unsigned char *buffer, unsigned int length);

#endif
