// Emulator core: command line, lifecycle, the timer thread with its delta
// queue of emulated timers, timer 0 and the shutdown input.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/emu/emu_platform.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

char *emu_spi_file = NULL;
char *emu_file_dir = NULL;
std::FILE *emu_gps_source_file = NULL;
std::uint32_t emu_timer_scale = 0;

namespace
{
boolean lpc21XX_init_flag = FALSE;

// The queue and every x_rsecs/x_next in it are guarded by emu_timer_lock.
std::mutex emu_timer_lock;
emu_timer_t *emu_timer_queue = NULL;
// Every record that exists, queued or not, so that a reset frees them all.
std::set<emu_timer_t *> emu_timer_records;

std::thread emu_timer_thread;
std::atomic<boolean> emu_timer_isrunning{FALSE};
std::atomic<boolean> emu_timer_isticking{FALSE};
std::atomic<boolean> emu_timer_suspended{FALSE};
std::atomic<std::uint64_t> emu_timer_tick_count{0};
unsigned int emu_timer_suspend_depth = 0;
thread_local boolean emu_timer_ticking_here = FALSE;

// The pause between ticks waits here, so that termination cuts it short.
std::mutex emu_timer_pause_lock;
std::condition_variable emu_timer_pause_wakeup;

boolean lpc21XX_timer0_init_flag = FALSE;
lpc21XX_timer_callback_t lpc21XX_timer0_callback = NULL;
emu_timer_t *lpc21XX_timer0_timectx = NULL;

std::atomic<boolean> lpc21XX_shutdown_init_flag{FALSE};
std::atomic<lpc21XX_shutdown_callback_t> lpc21XX_shutdown_callback{NULL};
std::atomic<boolean> lpc21XX_shutdown_fired{FALSE};

// While the shutdown input is enabled, the shutdown signals are blocked on
// every thread and a thread of their own waits for them. No signal handler
// ever interrupts the firmware: the input's callback runs as ordinary code
// on that thread, a console write on the main thread is never cut short, and
// no interrupted thread has to have its state restored by a handler's
// return (which some emulators of 32-bit processes get wrong for threads).
std::thread emu_shutdown_thread;
std::atomic<boolean> emu_shutdown_stopping{FALSE};
// The logger was started with hangups ignored (nohup): whoever started it
// that way wants it to outlive its terminal, so a hangup is dropped. (A
// blocked signal reaches the waiting thread even when ignored.)
boolean emu_shutdown_hangup_ignored = FALSE;
sigset_t emu_shutdown_saved_mask;

// The signals of the shutdown input. A hangup (the terminal closed, the
// remote session ended) ends the run in order as an interrupt does, rather
// than killing the logger with its cache unwritten.
sigset_t emu_shutdown_signals ()
{
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGHUP);
    return signals;
}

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
// Command line.

[[noreturn]] void emu_usage (const char *name, int status)
{
    std::fprintf (stderr,
                  "usage: %s [-v] [-h] [-i fat_image|-d file_dir] [-f gps_source] [-s timer_scale] [--] "
                  "[--cfg-nowrite] [--cfg_<name>=<value>]\n",
                  name);
    std::exit (status);
}

[[noreturn]] void emu_fatal (const char *format, const char *argument)
{
    std::fprintf (stderr, format, argument);
    std::exit (1);
}

boolean emu_exists_file (const char *file)
{
    struct stat info;
    return (::stat (file, &info) == 0 && S_ISREG (info.st_mode)) ? TRUE : FALSE;
}

boolean emu_exists_dirt (const char *dirt)
{
    struct stat info;
    return (::stat (dirt, &info) == 0 && S_ISDIR (info.st_mode)) ? TRUE : FALSE;
}

// The pace: a decimal number of microseconds from 0 to 4294967295, digits
// only. A sign, a space or anything after the digits is refused rather than
// read as far as it goes: "-1" would otherwise pause 71 minutes a tick.
boolean emu_scale_parse (const char *text, std::uint32_t &scale)
{
    std::uint64_t value = 0;
    if (*text == '\0')
        return FALSE;
    for (const char *p = text; *p != '\0'; p++)
    {
        if (*p < '0' || *p > '9')
            return FALSE;
        value = value * 10U + static_cast<std::uint64_t> (*p - '0');
        if (value > 0xFFFFFFFFU)
            return FALSE;
    }
    scale = static_cast<std::uint32_t> (value);
    return TRUE;
}

char *emu_strdup (const char *text)
{
    char *copy = ::strdup (text);
    if (copy == NULL)
        emu_fatal ("fatal: out of memory for '%s'\n", text);
    return copy;
}

void emu_init (int argc, char **argv)
{
    emu_write_stderr (emu_platform.banner);
    const char *const name = (argc > 0 && argv [0] != NULL) ? argv [0] : "zendrel";
    // The parser may reorder what it scans; it works on a copy so that the
    // firmware gets the arguments exactly as they were given.
    std::vector<char *> scan (argv, argv + (argc > 0 ? argc : 0));
    scan.push_back (NULL);
    int option;
    while ((option = ::getopt (argc, scan.data (), "i:d:f:s:hv")) != -1)
    {
        switch (option)
        {
            case 'i':
                if (!emu_exists_file (optarg))
                    emu_fatal ("fatal: cannot open sd-fat16 image '%s'\n", optarg);
                std::free (emu_spi_file);
                emu_spi_file = emu_strdup (optarg);
                break;
            case 'd':
                if (!emu_exists_dirt (optarg))
                    emu_fatal ("fatal: cannot open sd-fat16 directory '%s'\n", optarg);
                std::free (emu_file_dir);
                emu_file_dir = emu_strdup (optarg);
                break;
            case 'f':
            {
                std::FILE *source = (std::strcmp (optarg, "-") == 0) ? stdin : std::fopen (optarg, "r");
                if (source == NULL)
                    emu_fatal ("fatal: cannot open source file '%s'\n", optarg);
                if (emu_gps_source_file != NULL && emu_gps_source_file != stdin)
                    std::fclose (emu_gps_source_file);
                emu_gps_source_file = source;
                break;
            }
            case 's':
                if (!emu_scale_parse (optarg, emu_timer_scale))
                    emu_fatal ("fatal: timer scale '%s' is not a number from 0 to 4294967295\n", optarg);
                break;
            case 'v':
                std::exit (0);
            default:
                emu_usage (name, 0);
        }
    }
    if (emu_spi_file == NULL && emu_file_dir == NULL)
        emu_usage (name, 1);
    emu_spi_hook_init (std::getenv ("ZENDREL_EMU_CARD_FAULT"));
}

// ---------------------------------------------------------------------------
// The delta queue. All of these run with emu_timer_lock held.

void emu_timer_enqueue_locked (emu_timer_t *ctx)
{
    std::int32_t remaining = ctx->secs;
    emu_timer_t **link = &emu_timer_queue;
    while (*link != NULL && (*link)->x_rsecs < remaining)
    {
        remaining -= (*link)->x_rsecs;
        link = &(*link)->x_next;
    }
    ctx->x_rsecs = remaining;
    ctx->x_next = *link;
    if (ctx->x_next != NULL)
        ctx->x_next->x_rsecs -= remaining;
    *link = ctx;
}

void emu_timer_dequeue_locked (emu_timer_t *ctx)
{
    for (emu_timer_t **link = &emu_timer_queue; *link != NULL; link = &(*link)->x_next)
    {
        if (*link == ctx)
        {
            *link = ctx->x_next;
            if (ctx->x_next != NULL)
                ctx->x_next->x_rsecs += ctx->x_rsecs;
            ctx->x_next = NULL;
            return;
        }
    }
}

// One tick: the head's delta counts down, and every timer that has reached
// zero fires, in queue order; callbacks run with the lock released.
void emu_timer_tick (std::unique_lock<std::mutex> &lock)
{
    emu_timer_tick_count.fetch_add (1, std::memory_order_relaxed);
    if (emu_timer_queue == NULL)
        return;
    emu_timer_queue->x_rsecs--;
    while (emu_timer_queue != NULL && emu_timer_queue->x_rsecs == 0)
    {
        emu_timer_t *const expired = emu_timer_queue;
        emu_timer_queue = expired->x_next;
        expired->x_next = NULL;
        if (expired->repeat)
        {
            emu_timer_enqueue_locked (expired);
            UTIL_ASSERT (emu_timer_queue != NULL);
        }
        const emu_callback_t callback = expired->callback;
        const std::int32_t secs = expired->secs;
        lock.unlock ();
        callback (expired, secs);
        lock.lock ();
    }
}

void emu_timer_run_tick ()
{
    emu_timer_ticking_here = TRUE;
    {
        std::unique_lock<std::mutex> lock (emu_timer_lock);
        emu_timer_tick (lock);
    }
    emu_timer_ticking_here = FALSE;
}

constexpr unsigned int EMU_TIMER_TICKS_PER_YIELD = 64;

void emu_timer_pause ()
{
    const std::uint32_t scale = emu_timer_scale;
    if (scale == 0)
    {
        // As fast as the host allows: the processor is offered to the other
        // threads now and then, not after every tick, since a yield that
        // hands the processor away on a busy host costs far more than a
        // tick.
        static unsigned int ticks = 0;
        if (++ticks % EMU_TIMER_TICKS_PER_YIELD == 0)
            ::sched_yield ();
        return;
    }
    std::unique_lock<std::mutex> lock (emu_timer_pause_lock);
    emu_timer_pause_wakeup.wait_for (lock, std::chrono::microseconds (scale),
                                     [] { return !emu_timer_isrunning.load (); });
}

void emu_timer_exec ()
{
    emu_timer_isrunning.store (TRUE);
    while (emu_timer_isrunning.load ())
    {
        if (emu_timer_suspended.load ())
        {
            ::sched_yield ();
            continue;
        }
        // Announce the tick, then look again: a suspension that came in
        // between wins, and the tick is withdrawn.
        emu_timer_isticking.store (TRUE);
        if (emu_timer_suspended.load ())
        {
            emu_timer_isticking.store (FALSE);
            continue;
        }
        emu_timer_run_tick ();
        emu_timer_isticking.store (FALSE);
        emu_timer_pause ();
    }
}

boolean emu_timer_init (boolean threaded)
{
    if (!threaded)
    {
        emu_timer_isrunning.store (TRUE);
        return TRUE;
    }
    // The thread starts with the shutdown signals blocked, so that it never
    // takes one of them: the shutdown input's own thread does.
    const sigset_t shutdown_signals = emu_shutdown_signals ();
    sigset_t previous;
    ::pthread_sigmask (SIG_BLOCK, &shutdown_signals, &previous);
    boolean started = TRUE;
    try
    {
        emu_timer_thread = std::thread (emu_timer_exec);
    }
    catch (const std::system_error &)
    {
        started = FALSE;
    }
    ::pthread_sigmask (SIG_SETMASK, &previous, NULL);
    if (!started)
        return FALSE;
    while (!emu_timer_isrunning.load ())
        ::sched_yield ();
    return TRUE;
}

void emu_timer_term ()
{
    emu_timer_suspended.store (FALSE);
    {
        std::lock_guard<std::mutex> lock (emu_timer_pause_lock);
        emu_timer_isrunning.store (FALSE);
    }
    emu_timer_pause_wakeup.notify_all ();
    if (emu_timer_thread.joinable ())
    {
        // On the timer thread itself (the watchdog halting the board)
        // nothing can wait for it; the process ends right after.
        if (emu_timer_thread.get_id () == std::this_thread::get_id ())
            emu_timer_thread.detach ();
        else
            emu_timer_thread.join ();
    }
    emu_timer_suspend_depth = 0;
}

boolean emu_start (boolean threaded)
{
    struct sigaction hangup;
    emu_shutdown_hangup_ignored =
        (::sigaction (SIGHUP, NULL, &hangup) == 0 && hangup.sa_handler == SIG_IGN) ? TRUE : FALSE;
    std::srand (static_cast<unsigned int> (std::time (NULL)) ^ static_cast<unsigned int> (::getpid ()));
    if (!emu_timer_init (threaded))
        return FALSE;
    if (debug_trace)
        util_printf ("lpc21XX_init\n");
    lpc21XX_led_init ();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Timer 0 and the shutdown input.

void emu_lpc21XX_timer0_trigger (emu_timer_t *t, std::int32_t s)
{
    UTIL_ASSERT (t != NULL && t == lpc21XX_timer0_timectx);
    UTIL_ASSERT (s > 0);
    if (lpc21XX_timer0_init_flag && lpc21XX_timer0_callback != NULL)
        lpc21XX_timer0_callback ();
}

void emu_signals_ignore ()
{
    std::signal (SIGINT, SIG_IGN);
    std::signal (SIGTERM, SIG_IGN);
    std::signal (SIGHUP, SIG_IGN);
}

// A shutdown signal, taken by the waiting thread. Only the first one after
// the input was enabled counts; later ones are dropped.
void lpc21XX_shutdown_sig_handler (int)
{
    if (lpc21XX_shutdown_fired.exchange (TRUE))
        return;
    emu_write_stderr ("\nInterrupted\n");
    const lpc21XX_shutdown_callback_t callback = lpc21XX_shutdown_callback.load ();
    if (callback != NULL)
        callback ();
    // A task waiting for the next line from a silent receiver would
    // otherwise hold the logger until the receiver spoke again.
    emu_gps_interrupt ();
}

void emu_shutdown_exec ()
{
    const sigset_t signals = emu_shutdown_signals ();
    for (;;)
    {
        int sig = 0;
        if (::sigwait (&signals, &sig) != 0)
            continue;
        if (emu_shutdown_stopping.load ())
            return;
        if (sig == SIGHUP && emu_shutdown_hangup_ignored)
            continue;
        lpc21XX_shutdown_sig_handler (sig);
    }
}

// Ends the waiting thread, if there is one. Its own wake-up is a signal sent
// to it alone, so nothing reaches the rest of the process.
void emu_shutdown_stop ()
{
    if (!emu_shutdown_thread.joinable ())
        return;
    emu_shutdown_stopping.store (TRUE);
    if (emu_shutdown_thread.get_id () == std::this_thread::get_id ())
        emu_shutdown_thread.detach ();
    else
    {
        ::pthread_kill (emu_shutdown_thread.native_handle (), SIGINT);
        emu_shutdown_thread.join ();
    }
    emu_shutdown_stopping.store (FALSE);
}
} // namespace

// ---------------------------------------------------------------------------
// Emulated timers.

emu_timer_t *emu_timer_create (emu_callback_t callback, std::int32_t secs, boolean repeat)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (secs > 0);
    auto *const ctx = new (std::nothrow) emu_timer_t{callback, secs, repeat, 0, NULL};
    UTIL_ASSERT (ctx != NULL);
    std::lock_guard<std::mutex> lock (emu_timer_lock);
    emu_timer_records.insert (ctx);
    emu_timer_enqueue_locked (ctx);
    return ctx;
}

void emu_timer_destroy (emu_timer_t *ctx)
{
    UTIL_ASSERT (ctx != NULL);
    emu_timer_suspend ();
    {
        std::lock_guard<std::mutex> lock (emu_timer_lock);
        emu_timer_dequeue_locked (ctx);
        emu_timer_records.erase (ctx);
    }
    delete ctx;
    emu_timer_resume ();
}

void emu_timer_start (emu_timer_t *&ctx, emu_callback_t callback, std::int32_t secs, boolean repeat)
{
    emu_timer_suspend ();
    ctx = emu_timer_create (callback, secs, repeat);
    emu_timer_resume ();
}

void emu_timer_stop (emu_timer_t *&ctx)
{
    emu_timer_suspend ();
    if (ctx != NULL)
        emu_timer_destroy (ctx);
    ctx = NULL;
    emu_timer_resume ();
}

void emu_timer_suspend ()
{
    if (emu_timer_ticking_here)
        return;
    if (emu_timer_suspend_depth++ > 0)
        return;
    emu_timer_suspended.store (TRUE);
    while (emu_timer_isticking.load ())
        ::sched_yield ();
}

void emu_timer_resume ()
{
    if (emu_timer_ticking_here)
        return;
    UTIL_ASSERT (emu_timer_suspend_depth > 0);
    if (--emu_timer_suspend_depth == 0)
        emu_timer_suspended.store (FALSE);
}

boolean emu_timer_in_tick ()
{
    return emu_timer_ticking_here;
}

// ---------------------------------------------------------------------------
// Lifecycle.

boolean lpc21XX_init (int argc, char **argv)
{
    UTIL_ASSERT (!lpc21XX_init_flag);
    lpc21XX_init_flag = TRUE;
    // A console that nobody reads any more (a closed pipe) must not end the
    // logger: the write fails instead, and the console port drops it.
    std::signal (SIGPIPE, SIG_IGN);
    emu_init (argc, argv);
    return emu_start (TRUE);
}

boolean lpc21XX_term ()
{
    UTIL_ASSERT (lpc21XX_init_flag);
    if (debug_trace)
    {
        util_printf ("lpc21XX_term\n");
        if (emu_spi_file != NULL)
            emu_spi_stat_print ();
    }
    emu_console_check ();
    emu_shutdown_stop ();
    emu_timer_term ();
    emu_spi_hook_report ();
    lpc21XX_init_flag = FALSE;
    return TRUE;
}

void lpc21XX_halt ()
{
    if (lpc21XX_init_flag)
        lpc21XX_term ();
    std::fflush (stdout);
    emu_write_stderr ("\nHALT\n");
    std::abort ();
}

void lpc21XX_down ()
{
    const boolean on_timer_thread =
        (emu_timer_thread.joinable () && emu_timer_thread.get_id () == std::this_thread::get_id ()) ? TRUE
                                                                                                    : FALSE;
    if (lpc21XX_init_flag)
        lpc21XX_term ();
    std::fflush (stdout);
    emu_write_stderr ("\nDOWN\n");
    if (on_timer_thread)
        std::_Exit (0);
    std::exit (0);
}

void lpc21XX_idle ()
{
    emu_console_check ();
    emu_write_stderr (".");
    ::sched_yield ();
}

test_result_t lpc21XX_test ()
{
    return 0;
}

void lpc21XX_delay (unsigned int) {}

// ---------------------------------------------------------------------------
// Timer 0.

void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (!lpc21XX_timer0_init_flag);
    lpc21XX_timer0_callback = callback;
    lpc21XX_timer0_init_flag = TRUE;
}

void lpc21XX_timer0_start (std::uint32_t secs)
{
    UTIL_ASSERT (secs > 0);
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
    emu_timer_suspend ();
    if (lpc21XX_timer0_timectx != NULL)
        emu_timer_destroy (lpc21XX_timer0_timectx);
    lpc21XX_timer0_timectx =
        emu_timer_create (emu_lpc21XX_timer0_trigger, static_cast<std::int32_t> (secs), FALSE);
    UTIL_ASSERT (lpc21XX_timer0_timectx != NULL);
    emu_timer_resume ();
}

void lpc21XX_timer0_stop ()
{
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
    emu_timer_stop (lpc21XX_timer0_timectx);
}

void lpc21XX_timer0_term ()
{
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
    emu_timer_suspend ();
    lpc21XX_timer0_init_flag = FALSE;
    lpc21XX_timer0_callback = NULL;
    emu_timer_stop (lpc21XX_timer0_timectx);
    emu_timer_resume ();
}

void lpc21XX_timer0_suspend ()
{
    UTIL_ASSERT (!emu_timer_in_tick ());
    emu_timer_suspend ();
}

void lpc21XX_timer0_resume ()
{
    emu_timer_resume ();
}

// ---------------------------------------------------------------------------
// Shutdown input.

void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (!lpc21XX_shutdown_init_flag);
    UTIL_ASSERT (!emu_shutdown_thread.joinable ());
    lpc21XX_shutdown_callback.store (callback);
    lpc21XX_shutdown_fired.store (FALSE);
    lpc21XX_shutdown_init_flag.store (TRUE);
    // Blocked first, so that a signal from now on waits for the thread.
    // The thread created next starts with the same mask; the timer thread
    // has blocked them from its start.
    const sigset_t signals = emu_shutdown_signals ();
    ::pthread_sigmask (SIG_BLOCK, &signals, &emu_shutdown_saved_mask);
    // A parent may have started the logger with SIGINT and SIGTERM ignored
    // (a background job): the input takes them all the same. An ignored
    // signal would be thrown away before anyone could wait for it. A hangup
    // keeps its disposition: ignored from the start, it is dropped.
    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    boolean started = TRUE;
    try
    {
        emu_shutdown_thread = std::thread (emu_shutdown_exec);
    }
    catch (const std::system_error &)
    {
        started = FALSE;
    }
    UTIL_ASSERT (started);
}

void lpc21XX_shutdown_disable ()
{
    UTIL_ASSERT (lpc21XX_shutdown_init_flag);
    lpc21XX_shutdown_init_flag.store (FALSE);
    emu_shutdown_stop ();
    // Ignored from now on, pending ones included, and no longer blocked.
    emu_signals_ignore ();
    ::pthread_sigmask (SIG_SETMASK, &emu_shutdown_saved_mask, NULL);
    lpc21XX_shutdown_callback.store (NULL);
}

void lpc21XX_shutdown_trigger ()
{
    const lpc21XX_shutdown_callback_t callback = lpc21XX_shutdown_callback.load ();
    if (callback != NULL)
        callback ();
}

// ---------------------------------------------------------------------------
// Test control.

boolean emu_test_start (boolean threaded)
{
    UTIL_ASSERT (!lpc21XX_init_flag);
    lpc21XX_init_flag = TRUE;
    return emu_start (threaded);
}

void emu_test_reset ()
{
    emu_timer_term ();
    lpc21XX_init_flag = FALSE;
    emu_timer_isrunning.store (FALSE);
    emu_uart_reset ();
    emu_spi_reset ();
    emu_board_reset ();
    lpc21XX_timer0_init_flag = FALSE;
    lpc21XX_timer0_callback = NULL;
    emu_timer_stop (lpc21XX_timer0_timectx);
    if (lpc21XX_shutdown_init_flag)
        lpc21XX_shutdown_disable ();
    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGHUP, SIG_DFL);
    std::lock_guard<std::mutex> lock (emu_timer_lock);
    for (emu_timer_t *ctx : emu_timer_records)
        delete ctx;
    emu_timer_records.clear ();
    emu_timer_queue = NULL;
    emu_timer_tick_count.store (0);
}

void emu_timer_step ()
{
    UTIL_ASSERT (!emu_timer_thread.joinable ());
    emu_timer_isticking.store (TRUE);
    emu_timer_run_tick ();
    emu_timer_isticking.store (FALSE);
}

std::uint64_t emu_timer_ticks ()
{
    return emu_timer_tick_count.load ();
}

unsigned int emu_timer_queued ()
{
    std::lock_guard<std::mutex> lock (emu_timer_lock);
    unsigned int count = 0;
    for (const emu_timer_t *ctx = emu_timer_queue; ctx != NULL; ctx = ctx->x_next)
        count++;
    return count;
}
