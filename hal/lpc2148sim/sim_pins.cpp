// The pin connect block and GPIO: the board's pins as the outside sees them
// (the card's chip select, the shutdown button, the power-fail input, the
// GPS power, the LEDs).

#include "hal/emu/mod_lpc21XXemu.h"
#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// Pins.

std::uint32_t pin_function (unsigned int pin)
{
    if (pin < 16)
        return (pins.pinsel0 >> (2 * pin)) & 3U;
    return (pins.pinsel1 >> (2 * (pin - 16))) & 3U;
}

// The level of a port 0 pin as the outside sees it.
static bool pin_level (unsigned int pin)
{
    const std::uint32_t bit = 1U << pin;
    if (pin_function (pin) == 0 && (pins.io0dir & bit) != 0)
        return (pins.io0out & bit) != 0;
    if (pin == PIN_SHUTDOWN)
        return !pins.shutdown_pressed;
    if (pin == PIN_POWERFAIL)
        return !pins.supply_failing;
    // Pulled up: boot select (run the user code), and anything floating.
    return true;
}

// The board's two external interrupts: their pin and the function that
// selects it (PINSEL).
struct eint_pin_t
{
    unsigned int channel, pin, function;
};
constexpr std::array<eint_pin_t, 2> eint_pins{
    {{BOARD_EINT_POWERFAIL, PIN_POWERFAIL, 1}, {BOARD_EINT_SHUTDOWN, PIN_SHUTDOWN, 2}}};

void eint_update ()
{
    // A level-sensitive input at its level keeps its flag raised.
    for (const eint_pin_t &e : eint_pins)
    {
        if ((scb.extmode & (1U << e.channel)) == 0 && pin_function (e.pin) == e.function)
        {
            const bool high = (scb.extpolar & (1U << e.channel)) != 0;
            if (pin_level (e.pin) == high)
                scb.extint |= 1U << e.channel;
        }
    }
}

// An input pin falls from outside: an edge-sensitive external interrupt on
// the falling edge raises its flag.
static void eint_fall (unsigned int pin)
{
    for (const eint_pin_t &e : eint_pins)
    {
        if (e.pin != pin || pin_function (e.pin) != e.function)
            continue;
        const bool edge = (scb.extmode & (1U << e.channel)) != 0;
        const bool rising = (scb.extpolar & (1U << e.channel)) != 0;
        if (edge && !rising)
            scb.extint |= 1U << e.channel;
    }
    eint_update ();
}

// LED 1's toggles before an injected card fault struck, as the host
// emulator counts them (its "data reached the card" notification).
std::uint32_t led1_toggles = 0;

static void card_select_update ()
{
    // Counted while the pin drives the LED, from the level it first drives.
    const std::uint32_t led1 = 1U << PIN_LED1;
    if (pin_function (PIN_LED1) != 0 || (pins.io0dir & led1) == 0)
        pins.led1_driven = false;
    else
    {
        const bool lit = (pins.io0out & led1) != 0;
        if (pins.led1_driven && lit != pins.led1_lit && !emu_spi_hook_struck_yet ())
            led1_toggles++;
        pins.led1_lit = lit;
        pins.led1_driven = true;
    }
    const bool selected = !pin_level (PIN_CARD_CS);
    if (pins.card_selected && !selected)
    {
        emu_spi_deselect ();
        spi.awaiting_token = false;
    }
    pins.card_selected = selected;
}

// ---------------------------------------------------------------------------
// Pins and GPIO.

std::uint32_t gpio_read (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case IO0PIN:
        {
            std::uint32_t levels = 0;
            for (unsigned int pin = 0; pin < 32; pin++)
                if (pin_level (pin))
                    levels |= 1U << pin;
            return levels;
        }
        case IO0SET:
            return pins.io0out;
        case IO0DIR:
            return pins.io0dir;
        case IO1PIN:
            return (pins.io1out & pins.io1dir) | ~pins.io1dir;
        case IO1SET:
            return pins.io1out;
        case IO1DIR:
            return pins.io1dir;
        default:
            break;
    }
    bad_access ("GPIO", address, false, 0, "no such register (or write-only)");
    return 0;
}

void gpio_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    switch (reg)
    {
        case IO0PIN:
            pins.io0out = value;
            break;
        case IO0SET:
            pins.io0out |= value;
            break;
        case IO0CLR:
            pins.io0out &= ~value;
            break;
        case IO0DIR:
            pins.io0dir = value;
            break;
        case IO1PIN:
            pins.io1out = value;
            break;
        case IO1SET:
            pins.io1out |= value;
            break;
        case IO1CLR:
            pins.io1out &= ~value;
            break;
        case IO1DIR:
            pins.io1dir = value;
            break;
        default:
            bad_access ("GPIO", address, true, value, "no such register");
            return;
    }
    card_select_update ();
}

std::uint32_t pcb_read (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case PINSEL0:
            return pins.pinsel0;
        case PINSEL1:
            return pins.pinsel1;
        case PINSEL2:
            return pins.pinsel2;
        default:
            break;
    }
    bad_access ("pin connect", address, false, 0, "no such register");
    return 0;
}

void pcb_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    switch (reg)
    {
        case PINSEL0:
            pins.pinsel0 = value;
            break;
        case PINSEL1:
            pins.pinsel1 = value;
            break;
        case PINSEL2:
            pins.pinsel2 = value;
            break;
        default:
            bad_access ("pin connect", address, true, value, "no such register");
            return;
    }
    card_select_update ();
}

} // namespace chip

using namespace chip;

void sim_press_shutdown ()
{
    if (pins.shutdown_pressed)
        return;
    pins.shutdown_pressed = true;
    eint_fall (PIN_SHUTDOWN);
    sim_update ();
}

void sim_power_fail ()
{
    if (pins.supply_failing)
        return;
    pins.supply_failing = true;
    eint_fall (PIN_POWERFAIL);
    sim_update ();
}

std::uint32_t emu_led_toggles_before_fault ()
{
    return led1_toggles;
}

bool sim_gps_powered ()
{
    return pin_level (PIN_GPS_POWER) && pin_function (PIN_GPS_POWER) == 0 &&
           (pins.io0dir & (1U << PIN_GPS_POWER));
}
