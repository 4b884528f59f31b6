// The timer thread and the emulated timers it ticks: a delta queue counted
// in ticks, one tick an emulated second, and the board's timer 0 on top of
// it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

namespace
{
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
// Emulated time follows the GPS lines; set before the thread starts.
std::atomic<boolean> emu_timer_paced{FALSE};
unsigned int emu_timer_suspend_depth = 0;
thread_local boolean emu_timer_ticking_here = FALSE;

// The pause between ticks waits here, so that termination cuts it short.
std::mutex emu_timer_pause_lock;
std::condition_variable emu_timer_pause_wakeup;

// A suspension and a tick wait for each other here: the suspender for the
// tick under way to end, the timer thread for the suspension to end. Both
// last a few microseconds at most, so each side first looks some thousand
// times before it sleeps; it never yields, which on a busy host would hand
// the processor to another process for a whole time slice. A side that
// changes what the other waits for wakes it only when somebody sleeps here:
// the count is raised before the sleeper's last look, and both are
// sequentially consistent, so either the sleeper sees the change or the
// changer sees the sleeper.
std::mutex emu_timer_gate_lock;
std::condition_variable emu_timer_gate_wakeup;
std::atomic<unsigned int> emu_timer_gate_sleepers{0};
constexpr unsigned int EMU_TIMER_GATE_LOOKS = 4000;

template <typename Ready>
void emu_timer_gate_wait (Ready ready)
{
    for (unsigned int look = 0; look < EMU_TIMER_GATE_LOOKS; look++)
        if (ready ())
            return;
    std::unique_lock<std::mutex> lock (emu_timer_gate_lock);
    emu_timer_gate_sleepers.fetch_add (1);
    emu_timer_gate_wakeup.wait (lock, ready);
    emu_timer_gate_sleepers.fetch_sub (1);
}

void emu_timer_gate_open (boolean always = FALSE)
{
    if (!always && emu_timer_gate_sleepers.load () == 0)
        return;
    {
        std::lock_guard<std::mutex> lock (emu_timer_gate_lock);
    }
    emu_timer_gate_wakeup.notify_all ();
}

lpc21XX_timer_callback_t lpc21XX_timer0_callback = NULL;
emu_timer_t *lpc21XX_timer0_timectx = NULL;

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

boolean emu_timer_stopping ()
{
    return emu_timer_isrunning.load () ? FALSE : TRUE;
}

// With a receiver on the GPS port an emulated second is a real one, whatever
// the pace asked for: the cache's time-outs then mean what they say, and the
// wait between ticks is spent waiting for the receiver's next bytes. Ticks
// keep to the wall clock; after a tick that came late (a busy or sleeping
// host) the count starts afresh rather than catching up in a burst.
std::chrono::steady_clock::time_point emu_timer_next_tick{};

void emu_timer_pause_real_time ()
{
    const auto now = std::chrono::steady_clock::now ();
    if (now >= emu_timer_next_tick + std::chrono::seconds (1))
        emu_timer_next_tick = now;
    emu_timer_next_tick += std::chrono::seconds (1);
    emu_gps_receiver_wait (emu_timer_next_tick, emu_timer_isrunning);
}

void emu_timer_pause ()
{
    if (emu_gps_receiver_attached ())
    {
        emu_timer_pause_real_time ();
        return;
    }
    const std::uint32_t scale = emu_timer_scale;
    if (scale == 0)
    {
        // As fast as the host allows (a test's own thread at -s 0), never
        // yielding: on a busy host a yield hands the processor to another
        // process for a whole time slice. The thread sleeps instead while
        // the GPS receiver's next line waits for room.
        emu_gps_buffer_flow (FALSE, emu_timer_stopping);
        return;
    }
    std::unique_lock<std::mutex> lock (emu_timer_pause_lock);
    emu_timer_pause_wakeup.wait_for (lock, std::chrono::microseconds (scale),
                                     [] { return !emu_timer_isrunning.load (); });
}

void emu_timer_exec ()
{
    emu_timer_next_tick = std::chrono::steady_clock::time_point{};
    emu_timer_isrunning.store (TRUE);
    if (emu_timer_paced.load ())
    {
        emu_gps_produce (emu_timer_stopping);
        return;
    }
    while (emu_timer_isrunning.load ())
    {
        if (emu_timer_suspended.load ())
        {
            emu_timer_gate_wait ([] { return !emu_timer_suspended.load () || !emu_timer_isrunning.load (); });
            continue;
        }
        // Announce the tick, then look again: a suspension that came in
        // between wins, and the tick is withdrawn.
        emu_timer_isticking.store (TRUE);
        if (emu_timer_suspended.load ())
        {
            emu_timer_isticking.store (FALSE);
            emu_timer_gate_open ();
            continue;
        }
        emu_timer_run_tick ();
        emu_timer_isticking.store (FALSE);
        emu_timer_gate_open ();
        emu_gps_tick_passed ();
        emu_timer_pause ();
    }
}
} // namespace

boolean emu_timer_init (boolean threaded)
{
    emu_timer_paced.store ((threaded && emu_timer_scale == 0 && !emu_gps_receiver_attached ()) ? TRUE
                                                                                               : FALSE);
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
    emu_timer_gate_open (TRUE);
    emu_gps_buffer_release ();
    emu_gps_release ();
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
    emu_timer_paced.store (FALSE);
}

boolean emu_time_paced ()
{
    return emu_timer_paced.load ();
}

boolean emu_timer_free_running ()
{
    return (emu_timer_thread.joinable () && !emu_timer_paced.load ()) ? TRUE : FALSE;
}

boolean emu_timer_on_thread ()
{
    return (emu_timer_thread.joinable () && emu_timer_thread.get_id () == std::this_thread::get_id ())
               ? TRUE
               : FALSE;
}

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
    emu_timer_gate_wait ([] { return !emu_timer_isticking.load (); });
}

void emu_timer_resume ()
{
    if (emu_timer_ticking_here)
        return;
    UTIL_ASSERT (emu_timer_suspend_depth > 0);
    if (--emu_timer_suspend_depth == 0)
    {
        emu_timer_suspended.store (FALSE);
        emu_timer_gate_open ();
    }
}

boolean emu_timer_in_tick ()
{
    return emu_timer_ticking_here;
}

// ---------------------------------------------------------------------------
// Timer 0.

namespace
{
void emu_lpc21XX_timer0_trigger (emu_timer_t *t, std::int32_t s)
{
    UTIL_ASSERT (t != NULL && t == lpc21XX_timer0_timectx);
    UTIL_ASSERT (s > 0);
    if (lpc21XX_contract_timer0_registered () && lpc21XX_timer0_callback != NULL)
        lpc21XX_timer0_callback ();
}
} // namespace

void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback)
{
    lpc21XX_contract_timer0_init (callback);
    lpc21XX_timer0_callback = callback;
}

void lpc21XX_timer0_start (std::uint32_t secs)
{
    lpc21XX_contract_timer0_start (secs);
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
    lpc21XX_contract_timer0_use ();
    emu_timer_stop (lpc21XX_timer0_timectx);
}

void lpc21XX_timer0_term ()
{
    lpc21XX_contract_timer0_term ();
    emu_timer_suspend ();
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
// Test control.

void emu_timer0_reset ()
{
    lpc21XX_contract_timer0_reset ();
    lpc21XX_timer0_callback = NULL;
    emu_timer_stop (lpc21XX_timer0_timectx);
}

void emu_timer_records_free ()
{
    std::lock_guard<std::mutex> lock (emu_timer_lock);
    for (emu_timer_t *ctx : emu_timer_records)
        delete ctx;
    emu_timer_records.clear ();
    emu_timer_queue = NULL;
    emu_timer_tick_count.store (0);
}

void emu_timer_advance ()
{
    UTIL_ASSERT (emu_timer_paced.load ());
    if (emu_timer_suspend_depth > 0 || emu_timer_ticking_here)
        return;
    emu_timer_isticking.store (TRUE);
    emu_timer_run_tick ();
    emu_timer_isticking.store (FALSE);
    emu_timer_gate_open ();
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
