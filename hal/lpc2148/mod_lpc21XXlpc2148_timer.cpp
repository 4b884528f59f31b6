// Timer 0: one-shot intervals in whole seconds. The prescaler divides the
// peripheral clock down to one count a second (T0PR = PCLK - 1); an
// interval of secs seconds is match register 0 at secs with an interrupt,
// a stop and a reset on the match. Its handler acknowledges the match and
// calls the firmware's callback, in interrupt context.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

namespace
{
lpc21XX_timer_callback_t lpc21XX_timer0_callback = NULL;
// Suspensions in force: the channel is masked while any is.
unsigned int lpc2148_timer0_suspended = 0;

void lpc2148_timer0_irq () LPC2148_IRQ_HANDLER;
void lpc2148_timer0_irq ()
{
    T0IR = TIR_MR0;
    const lpc21XX_timer_callback_t callback = lpc21XX_timer0_callback;
    if (lpc21XX_contract_timer0_registered () && callback != NULL)
        callback ();
    VICVectAddr = VICVectAddr_DONE;
}

// The count stopped and reset, the match's interrupt cleared.
void lpc2148_timer0_reset ()
{
    T0TCR = TTCR_COUNTER_RESET;
    T0IR = TIR_ALL;
}
} // namespace

void lpc2148_timer0_halt ()
{
    lpc2148_vic_disable (VIC_CHANNEL_TIMER0);
    if ((PCONP & PCONP_PCTIM0) != 0)
        lpc2148_timer0_reset ();
}

void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback)
{
    lpc21XX_contract_timer0_init (callback);
    PCONP.set_bits (PCONP_PCTIM0);
    lpc2148_timer0_reset ();
    T0PR = lpc2148_pclk_hz () - 1U;
    T0MCR = TMCR_NONE;
    lpc21XX_timer0_callback = callback;
    lpc2148_vic_vector (LPC2148_SLOT_TIMER0, VIC_CHANNEL_TIMER0, LPC2148_IRQ_ADDRESS (lpc2148_timer0_irq));
    if (lpc2148_timer0_suspended == 0)
        lpc2148_vic_enable (VIC_CHANNEL_TIMER0);
}

// Called from the callback too (the firmware's next interval).
void lpc21XX_timer0_start (std::uint32_t secs)
{
    lpc21XX_contract_timer0_start (secs);
    lpc2148_timer0_reset ();
    T0MR0 = secs;
    T0MCR = TMCR_MR0I | TMCR_MR0R | TMCR_MR0S;
    T0TCR = TTCR_COUNTER_ENABLE;
}

void lpc21XX_timer0_stop ()
{
    lpc21XX_contract_timer0_use ();
    lpc2148_timer0_reset ();
}

void lpc21XX_timer0_term ()
{
    lpc21XX_contract_timer0_term ();
    lpc2148_timer0_halt ();
    T0MCR = TMCR_NONE;
    PCONP.clear_bits (PCONP_PCTIM0);
    lpc21XX_timer0_callback = NULL;
}

// A handler runs whole between two instructions of the program, so once
// the channel is masked no tick is in progress and none begins.
void lpc21XX_timer0_suspend ()
{
    lpc2148_vic_disable (VIC_CHANNEL_TIMER0);
    lpc2148_timer0_suspended++;
}

void lpc21XX_timer0_resume ()
{
    UTIL_ASSERT (lpc2148_timer0_suspended > 0);
    lpc2148_timer0_suspended--;
    if (lpc2148_timer0_suspended == 0 && lpc21XX_contract_timer0_registered ())
        lpc2148_vic_enable (VIC_CHANNEL_TIMER0);
}
