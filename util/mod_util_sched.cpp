// Cooperative scheduler and software timers.
#include <array>

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
// Runs main-loop tasks from a compact table and times one-shot delays with a single hardware
// timer. Running timers form a linked list in which each entry stores its delay after the one
// before, so timer 0 only has to count down the head. The expiry routine edits this list in
// interrupt context, so the main-loop functions that change the list suspend timer 0 around the
// change. The scheduler table has no such guard and belongs to the main loop.
std::array<util_scheduler_item_t, UTIL_SCHEDULER_SIZE> util_scheduler_list;
unsigned char util_scheduler_size = 0;

std::array<util_timer_t, UTIL_TIMER_SIZE> util_timer_list;
util_timer_t *util_timer_head = NULL;
// Raised by the first util_timer_create, which then claims timer 0; util_term lowers it so that a
// later create claims it again.
boolean util_timer_init = FALSE;

// Links ctx into the delta list of running timers: in front of the first
// timer that expires at the same moment or later, so that of timers expiring
// together the newest fires first. Timer 0 restarts when the head changes.
void util_timer_enqueue (util_timer_t *ctx)
{
    // Walks the list subtracting each delta passed. With one timer due in 2 s, a new 3 s timer
    // passes it and is stored with delta 1; a new 2 s timer stops in front of it, and the old
    // one's delta drops to 0.
    util_timer_t *const head_before = util_timer_head;
    std::uint32_t remaining = ctx->secs;
    util_timer_t **link = &util_timer_head;
    while (*link != NULL && (*link)->x_rsecs < remaining)
    {
        remaining -= (*link)->x_rsecs;
        link = &(*link)->x_next;
    }
    ctx->x_rsecs = remaining;
    ctx->x_next = *link;
    // The walk stopped because this delta is at least remaining, so the unsigned subtraction
    // cannot wrap.
    if (ctx->x_next != NULL)
        ctx->x_next->x_rsecs -= remaining;
    *link = ctx;
    if (util_timer_head != head_before)
        lpc21XX_timer0_start (util_timer_head->x_rsecs);
}

// Unlinks ctx if it is running; its successor inherits its delta so that the
// others keep their expiry. An expired timer is left alone.
void util_timer_dequeue (util_timer_t *ctx)
{
    util_timer_t *const head_before = util_timer_head;
    for (util_timer_t **link = &util_timer_head; *link != NULL; link = &(*link)->x_next)
    {
        if (*link == ctx)
        {
            *link = ctx->x_next;
            // With deltas 2 and 1, removing the first leaves the second with 3.
            if (ctx->x_next != NULL)
                ctx->x_next->x_rsecs += ctx->x_rsecs;
            ctx->x_next = NULL;
            break;
        }
    }
    if (util_timer_head == NULL)
        lpc21XX_timer0_stop ();
    else if (util_timer_head != head_before)
        lpc21XX_timer0_start (util_timer_head->x_rsecs);
}

// Timer 0 expiry, in timer-interrupt context: fires the head and every timer
// that expires at the same moment, then programs the next interval.
void util_timer_expiry ()
{
    if (util_timer_head == NULL)
        return;
    // The head's interval has just run out; the following deltas already count from this moment.
    util_timer_head->x_rsecs = 0;
    for (;;)
    {
        util_timer_t *const expired = util_timer_head;
        // Unlinked before its callback runs, so the list is consistent during the call. secs stays
        // set, which keeps the slot reserved for a restart.
        util_timer_head = expired->x_next;
        expired->x_next = NULL;
        expired->callback (expired->calltoken);
        if (util_timer_head == NULL)
            return;
        // A delta of 0 means the next timer is due together with this one, so the loop fires it in
        // the same interrupt.
        if (util_timer_head->x_rsecs != 0)
        {
            lpc21XX_timer0_start (util_timer_head->x_rsecs);
            return;
        }
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Scheduler.

util_scheduler_handle_t util_scheduler_create (util_scheduler_callback_t callback, const void *calltoken,
                                               volatile boolean *trigger)
{
    UTIL_ASSERT (callback != NULL);
    if (util_scheduler_size >= UTIL_SCHEDULER_SIZE)
        return 255;
    util_scheduler_list [util_scheduler_size] = {callback, calltoken, trigger};
    return util_scheduler_size++;
}

void util_scheduler_destroy (util_scheduler_handle_t handle)
{
    UTIL_ASSERT (UTIL_SCHEDULER_HANDLE_VALID (handle));
    UTIL_ASSERT (handle < (util_scheduler_handle_t) UTIL_SCHEDULER_SIZE);
    UTIL_ASSERT (util_scheduler_size > (unsigned char) 0);
    // Closing the gap changes positions, and a handle is a position: after removing task 0 of
    // three, the former tasks 1 and 2 answer to handles 0 and 1.
    for (unsigned int position = handle + 1U; position < util_scheduler_size; position++)
        util_scheduler_list [position - 1U] = util_scheduler_list [position];
    util_scheduler_size--;
}

unsigned char util_scheduler_count ()
{
    return util_scheduler_size;
}

boolean util_scheduler_process ()
{
    boolean ran = FALSE;
    for (unsigned int position = 0; position < util_scheduler_size; position++)
    {
        // Works on a copy, so the entry in use stays intact if the callback changes the table.
        const util_scheduler_item_t item = util_scheduler_list [position];
        if (item.trigger != NULL)
        {
            if (!util_flag_get (*item.trigger))
                continue;
            // Cleared before the call, so that a trigger raised while the task runs is kept for
            // the next pass.
            util_flag_set (*item.trigger, FALSE);
        }
        ran = TRUE;
        // Later tasks are not reached in this pass; their triggers stay raised.
        if (!item.callback (item.calltoken))
            return FALSE;
    }
    if (!ran)
        lpc21XX_idle ();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Software timers.

util_timer_handle_t util_timer_create (util_timer_callback_t callback, const void *calltoken,
                                       std::uint32_t secs)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (secs > 0);
    if (!util_timer_init)
    {
        util_timer_init = TRUE;
        lpc21XX_timer0_init (util_timer_expiry);
        for (util_timer_t &slot : util_timer_list)
            slot.secs = 0;
    }
    for (unsigned int handle = 0; handle < UTIL_TIMER_SIZE; handle++)
    {
        util_timer_t &slot = util_timer_list [handle];
        if (slot.secs != 0)
            continue;
        // Filled before timer 0 is suspended, which is fine because the interrupt cannot reach a
        // slot that is not linked yet.
        slot = {callback, calltoken, secs, 0, NULL};
        lpc21XX_timer0_suspend ();
        util_timer_enqueue (&slot);
        lpc21XX_timer0_resume ();
        return static_cast<util_timer_handle_t> (handle);
    }
    return 255;
}

void util_timer_restart (util_timer_handle_t handle)
{
    UTIL_ASSERT (UTIL_TIMER_HANDLE_VALID (handle));
    UTIL_ASSERT (handle < (util_timer_handle_t) UTIL_TIMER_SIZE);
    UTIL_ASSERT (util_timer_list [handle].secs != 0);
    lpc21XX_timer0_suspend ();
    // Does nothing to the list for an expired timer, so running and expired timers take the same
    // path; secs still holds the full delay for the enqueue.
    util_timer_dequeue (&util_timer_list [handle]);
    util_timer_enqueue (&util_timer_list [handle]);
    lpc21XX_timer0_resume ();
}

void util_timer_destroy (util_timer_handle_t handle)
{
    UTIL_ASSERT (UTIL_TIMER_HANDLE_VALID (handle));
    UTIL_ASSERT (handle < (util_timer_handle_t) UTIL_TIMER_SIZE);
    UTIL_ASSERT (util_timer_list [handle].secs != 0);
    lpc21XX_timer0_suspend ();
    util_timer_dequeue (&util_timer_list [handle]);
    lpc21XX_timer0_resume ();
    // Marked free only after unlinking, so a slot on the list is never handed out again.
    util_timer_list [handle].secs = 0;
}

// ---------------------------------------------------------------------------
// Module lifecycle.

void util_term ()
{
    if (!util_timer_init)
        return;
    lpc21XX_timer0_suspend ();
    // An expiry that arrives after the resume finds an empty list and returns without calling
    // back.
    util_timer_head = NULL;
    lpc21XX_timer0_resume ();
    lpc21XX_timer0_term ();
    util_timer_init = FALSE;
    for (util_timer_t &slot : util_timer_list)
        slot.secs = 0;
}

void util_init ()
{
    util_term ();
    util_scheduler_size = 0;
    util_buffer_reset ();
    util_rand_seed (0);
}
