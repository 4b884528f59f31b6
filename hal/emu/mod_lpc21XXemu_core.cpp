// The emulator's lifecycle: start and end of the board layer, halt and
// power-down, the idle pass and the test control's start and reset.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <mutex>
#include <string>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/emu/mod_lpc21XXemu_reason.h"
#include "hal/mod_lpc21XXhal_contract.h"
// The trace switch is the firmware's (the board layer traces when the
// firmware does), and with the assertion handler of util/common.h it is all
// the board layer takes from util: both belong to the basics the board
// interface is written in, and a switch of the layer's own would need a new
// operation in that interface.
#include "util/mod_util.h"

namespace
{
// The reason told for the next halt and the line that says it. The firmware
// tells it on its own thread, the watchdog on the timer thread.
std::mutex emu_halt_lock;
lpc21XX_reason_t emu_halt_reason = LPC21XX_REASON_NONE;
std::string emu_halt_line;
// The note told for the end of the run, and the line that says it.
std::string emu_note_line;

// The line a halt says for a reason (hal/emu/mod_lpc21XXemu_reason.h), whole.
std::string emu_halt_line_of (lpc21XX_reason_t reason, const char *text1, const char *text2,
                              const char *text3)
{
    std::string line;
    emu_halt_compose (
        reason, text1, text2, text3,
        [] (char ch, void *context) { static_cast<std::string *> (context)->push_back (ch); }, &line);
    return line;
}

// Says the note told, if any, once.
void emu_note_say ()
{
    std::lock_guard<std::mutex> lock (emu_halt_lock);
    emu_write_stderr (emu_note_line.c_str ());
    emu_note_line.clear ();
}

boolean emu_start (boolean threaded)
{
    emu_shutdown_init ();
    emu_gps_receiver_detect ();
    std::srand (static_cast<unsigned int> (std::time (NULL)) ^ static_cast<unsigned int> (::getpid ()));
    if (!emu_timer_init (threaded))
        return FALSE;
    if (debug_trace)
        emu_printf ("lpc21XX_init\n");
    lpc21XX_led_init ();
    return TRUE;
}
} // namespace

void emu_write_stderr (const char *text)
{
    std::size_t length = std::strlen (text);
    while (length > 0)
    {
        const ssize_t written = ::write (STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t> (written);
    }
}

// ---------------------------------------------------------------------------
// Lifecycle.

boolean lpc21XX_init (int argc, char **argv)
{
    lpc21XX_contract_init ();
    // A console that nobody reads any more (a closed pipe) must not end the
    // logger: the write fails instead, and the console port drops it.
    std::signal (SIGPIPE, SIG_IGN);
    emu_init (argc, argv);
    return emu_start (TRUE);
}

boolean lpc21XX_term ()
{
    lpc21XX_contract_term ();
    if (debug_trace)
    {
        emu_printf ("lpc21XX_term\n");
        if (emu_spi_file != NULL)
            emu_spi_stat_print ();
    }
    emu_console_check ();
    emu_shutdown_stop ();
    emu_timer_term ();
    emu_gps_receiver_term ();
    emu_spi_hook_report ();
    return TRUE;
}

void lpc21XX_halt_reason (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3)
{
    std::lock_guard<std::mutex> lock (emu_halt_lock);
    if (!emu_halt_reason_replaces (emu_halt_reason, reason))
        return;
    emu_halt_reason = reason;
    emu_halt_line = emu_halt_line_of (reason, text1, text2, text3);
}

void lpc21XX_note (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3)
{
    std::string line;
    emu_note_compose (
        note, text1, text2, text3,
        [] (char ch, void *context) { static_cast<std::string *> (context)->push_back (ch); }, &line);
    std::lock_guard<std::mutex> lock (emu_halt_lock);
    emu_note_line = line;
}

void lpc21XX_halt ()
{
    if (lpc21XX_contract_initialised ())
        lpc21XX_term ();
    emu_console_flush ();
    std::fflush (stdout);
    emu_note_say ();
    boolean fault = TRUE;
    {
        std::lock_guard<std::mutex> lock (emu_halt_lock);
        emu_write_stderr (emu_halt_line.c_str ());
        fault = emu_halt_reason_fault ();
    }
    emu_write_stderr ("\nHALT\n");
    // A card, a setting or a full card is no fault of the program: the
    // abnormal end stays (the board resets), but no core dump is left.
    if (!fault)
    {
        rlimit limit{};
        if (::getrlimit (RLIMIT_CORE, &limit) == 0)
        {
            limit.rlim_cur = 0;
            static_cast<void> (::setrlimit (RLIMIT_CORE, &limit));
        }
    }
    std::abort ();
}

void lpc21XX_down ()
{
    const boolean on_timer_thread = emu_timer_on_thread ();
    if (lpc21XX_contract_initialised ())
        lpc21XX_term ();
    emu_console_flush ();
    std::fflush (stdout);
    emu_note_say ();
    emu_write_stderr ("\nDOWN\n");
    if (on_timer_thread)
        std::_Exit (0);
    std::exit (0);
}

// When emulated time follows the lines, an idle pass waits for the next
// interrupt, and the next one is the next second's tick.
void lpc21XX_idle ()
{
    emu_console_check ();
    emu_write_stderr (".");
    if (emu_time_paced ())
        emu_timer_advance ();
    else
        ::sched_yield ();
}

test_result_t lpc21XX_test ()
{
    return 0;
}

void lpc21XX_delay (unsigned int) {}

// ---------------------------------------------------------------------------
// Test control.

const char *emu_halt_reason_line ()
{
    return emu_halt_line.c_str ();
}

void emu_halt_reason_clear ()
{
    std::lock_guard<std::mutex> lock (emu_halt_lock);
    emu_halt_reason = LPC21XX_REASON_NONE;
    emu_halt_line.clear ();
    emu_note_line.clear ();
}

std::string emu_note_text ()
{
    std::lock_guard<std::mutex> lock (emu_halt_lock);
    return emu_note_line;
}

boolean emu_halt_reason_fault ()
{
    return emu_halt_reason_is_fault (emu_halt_reason);
}

boolean emu_test_start (boolean threaded)
{
    lpc21XX_contract_init ();
    return emu_start (threaded);
}

void emu_test_reset ()
{
    emu_halt_reason_clear ();
    emu_timer_term ();
    lpc21XX_contract_lifecycle_reset ();
    emu_uart_reset ();
    emu_spi_reset ();
    emu_board_reset ();
    emu_timer0_reset ();
    emu_shutdown_reset ();
    emu_timer_records_free ();
}
