// Emulated time on the board: ticks, one an emulated second, delivered only
// where the firmware waits (the GPS port, the idle pass); the emulated
// timers they run, in a delta queue ordered as the host emulator's (equal
// expiries fire newest first); and on them timer 0, the real-time clock and
// the watchdog. A timer's record is static: each device has one.
#include "hal/emu/mod_lpc21XXemu_clock.h"
#include "hal/mod_lpc21XXhal_contract.h"
#include "hal/semihost/mod_lpc21XXsemihost_int.h"
#include "util/mod_util.h"

namespace
{
struct semihost_timer_t
{
    void (*callback) ();
    std::int32_t secs;        // period, >= 1
    boolean repeat;           // queued again at every expiry
    boolean queued;           // in the queue
    std::int32_t x_rsecs;     // ticks after the previous queued timer expires
    semihost_timer_t *x_next; // next queued timer
};

semihost_timer_t *semihost_timer_queue = NULL;
std::uint32_t semihost_time_ticks = 0;
// TRUE while a tick runs: the firmware must not suspend it from a callback.
boolean semihost_time_in_tick = FALSE;
unsigned int semihost_timer0_suspended = 0;

void semihost_timer_enqueue (semihost_timer_t &timer)
{
    std::int32_t remaining = timer.secs;
    semihost_timer_t **link = &semihost_timer_queue;
    while (*link != NULL && (*link)->x_rsecs < remaining)
    {
        remaining -= (*link)->x_rsecs;
        link = &(*link)->x_next;
    }
    timer.x_rsecs = remaining;
    timer.x_next = *link;
    if (timer.x_next != NULL)
        timer.x_next->x_rsecs -= remaining;
    *link = &timer;
    timer.queued = TRUE;
}

void semihost_timer_dequeue (semihost_timer_t &timer)
{
    for (semihost_timer_t **link = &semihost_timer_queue; *link != NULL; link = &(*link)->x_next)
    {
        if (*link == &timer)
        {
            *link = timer.x_next;
            if (timer.x_next != NULL)
                timer.x_next->x_rsecs += timer.x_rsecs;
            break;
        }
    }
    timer.x_next = NULL;
    timer.queued = FALSE;
}

// (Re)starts a timer: out of the queue, then in it as the newest.
void semihost_timer_start (semihost_timer_t &timer, std::int32_t secs, boolean repeat)
{
    semihost_timer_dequeue (timer);
    timer.secs = secs;
    timer.repeat = repeat;
    semihost_timer_enqueue (timer);
}

// ---------------------------------------------------------------------------
// Timer 0.

lpc21XX_timer_callback_t lpc21XX_timer0_callback = NULL;

void semihost_timer0_trigger ()
{
    if (lpc21XX_contract_timer0_registered () && lpc21XX_timer0_callback != NULL)
        semihost_interrupt (lpc21XX_timer0_callback);
}
semihost_timer_t semihost_timer0{semihost_timer0_trigger, 1, FALSE, FALSE, 0, NULL};

// ---------------------------------------------------------------------------
// Real-time clock: its count of seconds since 1980-01-01 00:00:00, where a
// clock switched on but never set starts.

std::int64_t semihost_rtc_count = 0;

void semihost_rtc_tick ()
{
    semihost_rtc_count++;
}
semihost_timer_t semihost_rtc{semihost_rtc_tick, 1, TRUE, FALSE, 0, NULL};

// ---------------------------------------------------------------------------
// Watchdog: it expires when the count before a tick exceeds the timeout,
// which is on the (T + 2)-th tick without a kick.

std::uint32_t semihost_watchdog_timeout = 0;
std::uint32_t semihost_watchdog_counter = 0;

void semihost_watchdog_trigger ()
{
    if (semihost_watchdog_counter++ > semihost_watchdog_timeout)
    {
        if (debug_trace)
            semihost_printf ("watchdog: expired after %ld secs\n", 1L);
        lpc21XX_halt_reason (LPC21XX_REASON_WATCHDOG, NULL, NULL, NULL);
        lpc21XX_halt ();
    }
}
semihost_timer_t semihost_watchdog{semihost_watchdog_trigger, 1, TRUE, FALSE, 0, NULL};
} // namespace

std::uint32_t semihost_time_now ()
{
    return semihost_time_ticks;
}

// The head's delta counts down, and every timer that has reached zero
// fires, in queue order; a repeating one is queued again before its
// callback runs.
void semihost_tick ()
{
    semihost_time_ticks++;
    if (semihost_timer_queue == NULL)
        return;
    semihost_time_in_tick = TRUE;
    semihost_timer_queue->x_rsecs--;
    while (semihost_timer_queue != NULL && semihost_timer_queue->x_rsecs == 0)
    {
        semihost_timer_t &expired = *semihost_timer_queue;
        semihost_timer_queue = expired.x_next;
        expired.x_next = NULL;
        expired.queued = FALSE;
        if (expired.repeat)
            semihost_timer_enqueue (expired);
        expired.callback ();
    }
    semihost_time_in_tick = FALSE;
}

// ---------------------------------------------------------------------------
// Timer 0: one-shot intervals in whole seconds; the callback runs in
// interrupt context, on the interrupt stack. Ticks come only where the
// firmware waits, on its own thread, so a suspension never has a tick to
// wait for: it only checks that it is not asked for inside one.

void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback)
{
    lpc21XX_contract_timer0_init (callback);
    lpc21XX_timer0_callback = callback;
}

void lpc21XX_timer0_start (std::uint32_t secs)
{
    lpc21XX_contract_timer0_start (secs);
    semihost_timer_start (semihost_timer0, static_cast<std::int32_t> (secs), FALSE);
}

void lpc21XX_timer0_stop ()
{
    lpc21XX_contract_timer0_use ();
    semihost_timer_dequeue (semihost_timer0);
}

void lpc21XX_timer0_term ()
{
    lpc21XX_contract_timer0_term ();
    lpc21XX_timer0_callback = NULL;
    semihost_timer_dequeue (semihost_timer0);
}

void lpc21XX_timer0_suspend ()
{
    UTIL_ASSERT (!semihost_time_in_tick);
    semihost_timer0_suspended++;
}

void lpc21XX_timer0_resume ()
{
    UTIL_ASSERT (semihost_timer0_suspended > 0);
    semihost_timer0_suspended--;
}

// ---------------------------------------------------------------------------
// Real-time clock. The calendar is the host emulator's
// (hal/emu/mod_lpc21XXemu_clock.h); its arithmetic runs on the devices'
// stack, as a clock chip's registers need none of the board's.

void lpc21XX_rtc_enable ()
{
    lpc21XX_contract_rtc_enable ();
    semihost_timer_start (semihost_rtc, 1, TRUE);
}

void lpc21XX_rtc_disable ()
{
    lpc21XX_contract_rtc_disable ();
    semihost_timer_dequeue (semihost_rtc);
}

boolean lpc21XX_rtc_enabled ()
{
    return lpc21XX_contract_rtc_enabled ();
}

void lpc21XX_rtc_set (const lpc21XX_rtc_t *c)
{
    lpc21XX_contract_rtc_set (c);
    semihost_device ([c] { semihost_rtc_count = emu_clock_count (*c); });
}

void lpc21XX_rtc_get (lpc21XX_rtc_t *c)
{
    if (!lpc21XX_contract_rtc_get (c))
        return;
    semihost_device ([c] { emu_clock_elements (semihost_rtc_count, *c); });
}

// ---------------------------------------------------------------------------
// Watchdog.

void lpc21XX_watchdog_enable (std::uint32_t secs)
{
    lpc21XX_contract_watchdog_enable (secs);
    semihost_watchdog_counter = 0;
    semihost_watchdog_timeout = secs;
    semihost_timer_start (semihost_watchdog, 1, TRUE);
}

void lpc21XX_watchdog_kick ()
{
    lpc21XX_contract_watchdog_kick ();
    semihost_watchdog_counter = 0;
}

void lpc21XX_watchdog_disable ()
{
    lpc21XX_contract_watchdog_disable ();
    semihost_timer_dequeue (semihost_watchdog);
}
