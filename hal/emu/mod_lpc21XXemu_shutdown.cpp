// The shutdown input: the shutdown signals, taken by a thread of their own
// while the input is enabled.
#include <atomic>
#include <csignal>
#include <thread>

#include <pthread.h>

#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

namespace
{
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

} // namespace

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

void emu_shutdown_init ()
{
    struct sigaction hangup;
    emu_shutdown_hangup_ignored =
        (::sigaction (SIGHUP, NULL, &hangup) == 0 && hangup.sa_handler == SIG_IGN) ? TRUE : FALSE;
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

// ---------------------------------------------------------------------------
// Shutdown input.

void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    lpc21XX_contract_shutdown_enable (callback);
    UTIL_ASSERT (!emu_shutdown_thread.joinable ());
    lpc21XX_shutdown_callback.store (callback);
    lpc21XX_shutdown_fired.store (FALSE);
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
    lpc21XX_contract_shutdown_disable ();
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

void emu_shutdown_reset ()
{
    if (lpc21XX_contract_shutdown_enabled ())
        lpc21XX_shutdown_disable ();
    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGHUP, SIG_DFL);
}
