// The pin connect block and GPIO: the board's pins as the outside sees them
// (the card's chip select, the shutdown button, the GPS power).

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
    // Pulled up: boot select (run the user code), power-fail (supply good),
    // and anything floating.
    return true;
}

void eint_update ()
{
    // A level-sensitive input low keeps its flag raised.
    if ((scb.extmode & (1U << BOARD_EINT_SHUTDOWN)) == 0 && pin_function (PIN_SHUTDOWN) == 2)
    {
        const bool high = (scb.extpolar & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        if (pin_level (PIN_SHUTDOWN) == high)
            scb.extint |= 1U << BOARD_EINT_SHUTDOWN;
    }
}

static void card_select_update ()
{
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
    if (pin_function (PIN_SHUTDOWN) == 2)
    {
        const bool edge = (scb.extmode & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        const bool rising = (scb.extpolar & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        if (edge && !rising)
            scb.extint |= 1U << BOARD_EINT_SHUTDOWN;
    }
    eint_update ();
    sim_update ();
}

bool sim_gps_powered ()
{
    return pin_level (PIN_GPS_POWER) && pin_function (PIN_GPS_POWER) == 0 &&
           (pins.io0dir & (1U << PIN_GPS_POWER));
}
