// The board's plain pins: the LEDs and the GPS receiver's power switch (GPIO
// outputs, high = on), and the two inputs that interrupt: the power-fail
// comparator on EINT0 and the shutdown button on EINT2, both edge
// sensitive on the falling edge. An input's handler clears its flag in
// EXTINT, counts the input raised (lpc2148_stop_count, which ends the GPS
// port's waits) and calls the firmware's callback, in interrupt context.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

volatile std::uint32_t lpc2148_stop_count = 0;

namespace
{
constexpr std::uint32_t lpc2148_pin_mask (unsigned int pin)
{
    return lpc2148_bit (pin);
}

// ---------------------------------------------------------------------------
// LEDs.

std::uint32_t lpc2148_led_mask (unsigned char led)
{
    return lpc2148_pin_mask (BOARD_LED_PIN [led]);
}

// ---------------------------------------------------------------------------
// External interrupts.

lpc21XX_shutdown_callback_t lpc21XX_shutdown_callback = NULL;
lpc21XX_powerfail_callback_t lpc21XX_powerfail_callback = NULL;

void lpc2148_eint0_irq () LPC2148_IRQ_HANDLER;
void lpc2148_eint0_irq ()
{
    EXTINT = EXTINT_EINT0;
    lpc2148_stop_count = lpc2148_stop_count + 1U;
    const lpc21XX_powerfail_callback_t callback = lpc21XX_powerfail_callback;
    if (callback != NULL)
        callback ();
    VICVectAddr = VICVectAddr_DONE;
}

void lpc2148_eint2_irq () LPC2148_IRQ_HANDLER;
void lpc2148_eint2_irq ()
{
    EXTINT = EXTINT_EINT2;
    lpc2148_stop_count = lpc2148_stop_count + 1U;
    const lpc21XX_shutdown_callback_t callback = lpc21XX_shutdown_callback;
    if (callback != NULL)
        callback ();
    VICVectAddr = VICVectAddr_DONE;
}

// The pin as its external interrupt, falling edge; a flag raised while the
// mode was being set (the manual asks for it to be cleared after) cleared.
void lpc2148_eint_setup (unsigned int channel, std::uint32_t bit)
{
    lpc2148_vic_disable (channel);
    EXTMODE.set_bits (bit);
    EXTPOLAR.clear_bits (bit);
    EXTINT = bit;
}
} // namespace

void lpc21XX_led_init ()
{
    lpc21XX_contract_led_init ();
    std::uint32_t pins = 0;
    for (const unsigned int pin : BOARD_LED_PIN)
        pins |= lpc2148_pin_mask (pin);
    IO0CLR = pins;
    IO0DIR.set_bits (pins);
}

unsigned char lpc21XX_led_size ()
{
    lpc21XX_contract_led_use ();
    return static_cast<unsigned char> (BOARD_LED_COUNT);
}

void lpc21XX_led_enable (unsigned char led)
{
    lpc21XX_contract_led_use<BOARD_LED_COUNT> (led);
    IO0SET = lpc2148_led_mask (led);
}

void lpc21XX_led_disable (unsigned char led)
{
    lpc21XX_contract_led_use<BOARD_LED_COUNT> (led);
    IO0CLR = lpc2148_led_mask (led);
}

void lpc21XX_led_toggle (unsigned char led)
{
    lpc21XX_contract_led_use<BOARD_LED_COUNT> (led);
    const std::uint32_t mask = lpc2148_led_mask (led);
    if ((IO0PIN & mask) != 0)
        IO0CLR = mask;
    else
        IO0SET = mask;
}

// ---------------------------------------------------------------------------
// Shutdown button: EINT2 on P0.15.

void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    lpc21XX_contract_shutdown_enable (callback);
    lpc21XX_shutdown_callback = callback;
    PINSEL0.clear_bits (PINSEL_MASK << (2U * PIN_SHUTDOWN));
    PINSEL0.set_bits (PINSEL_P0_15_EINT2 << (2U * PIN_SHUTDOWN));
    lpc2148_eint_setup (VIC_CHANNEL_EINT2, EXTINT_EINT2);
    lpc2148_vic_vector (LPC2148_SLOT_EINT2, VIC_CHANNEL_EINT2, LPC2148_IRQ_ADDRESS (lpc2148_eint2_irq));
    lpc2148_vic_enable (VIC_CHANNEL_EINT2);
}

void lpc21XX_shutdown_disable ()
{
    lpc21XX_contract_shutdown_disable ();
    lpc2148_vic_disable (VIC_CHANNEL_EINT2);
    lpc21XX_shutdown_callback = NULL;
}

// As if the button were pressed: the callback, if one is registered, with
// interrupts masked as in its handler.
void lpc21XX_shutdown_trigger ()
{
    const std::uint32_t cpsr = lpc2148_irq_mask ();
    lpc2148_stop_count = lpc2148_stop_count + 1U;
    const lpc21XX_shutdown_callback_t callback = lpc21XX_shutdown_callback;
    if (callback != NULL)
        callback ();
    lpc2148_irq_restore (cpsr);
}

// ---------------------------------------------------------------------------
// Power-fail input: EINT0 on P0.16.

void lpc21XX_powerfail_enable (lpc21XX_powerfail_callback_t callback)
{
    lpc21XX_contract_powerfail_enable (callback);
    lpc21XX_powerfail_callback = callback;
    PINSEL1.clear_bits (PINSEL_MASK << (2U * (PIN_POWERFAIL - 16U)));
    PINSEL1.set_bits (PINSEL_P0_16_EINT0 << (2U * (PIN_POWERFAIL - 16U)));
    lpc2148_eint_setup (VIC_CHANNEL_EINT0, EXTINT_EINT0);
    lpc2148_vic_vector (LPC2148_SLOT_EINT0, VIC_CHANNEL_EINT0, LPC2148_IRQ_ADDRESS (lpc2148_eint0_irq));
    lpc2148_vic_enable (VIC_CHANNEL_EINT0);
}

void lpc21XX_powerfail_disable ()
{
    lpc21XX_contract_powerfail_disable ();
    lpc2148_vic_disable (VIC_CHANNEL_EINT0);
    lpc21XX_powerfail_callback = NULL;
}

// ---------------------------------------------------------------------------
// GPS receiver power: P0.13, high = on.

void lpc21XX_gpshw_enable ()
{
    lpc21XX_contract_gpshw_enable ();
    IO0SET = lpc2148_pin_mask (PIN_GPS_POWER);
    IO0DIR.set_bits (lpc2148_pin_mask (PIN_GPS_POWER));
}

void lpc21XX_gpshw_disable ()
{
    lpc21XX_contract_gpshw_disable ();
    IO0CLR = lpc2148_pin_mask (PIN_GPS_POWER);
}
