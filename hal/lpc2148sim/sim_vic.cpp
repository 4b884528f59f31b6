// The VIC: vectored slots 0-15 by priority, then the non-vectored IRQs.

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// VIC: vectored slots 0-15 by priority, then the non-vectored IRQs.

static std::uint32_t vic_irq_status ()
{
    // A software interrupt passes through the same enable as a peripheral's. Bits selected for FIQ
    // are left out.
    return (vic.raw | vic.soft) & vic.enable & ~vic.select;
}

// The priority the VIC would present now (0-15 a slot, 16 non-vectored, 17
// none), of those above the one in service.
static unsigned int vic_pending_priority ()
{
    const std::uint32_t status = vic_irq_status ();
    // The top of the service stack is the interrupt being handled; 17, with none, lets everything
    // through.
    const unsigned int current = vic.depth > 0 ? vic.service [vic.depth - 1] : 17;
    std::uint32_t vectored = 0;
    for (unsigned int slot = 0; slot < 16; slot++)
    {
        if ((vic.cntl [slot] & 0x20U) == 0)
            continue;
        const std::uint32_t bit = 1U << (vic.cntl [slot] & 0x1FU);
        // Noted even when the slot cannot be presented: a channel that has an enabled slot must
        // not pass for a non-vectored one below.
        vectored |= bit;
        // With slot 3 in service, a request in slot 1 is returned and one in slot 5 is not: it
        // waits until slot 3 is done.
        if ((status & bit) && slot < current)
            return slot;
    }
    // Non-vectored requests get through only with nothing in service; they do not interrupt one
    // another.
    if ((status & ~vectored) && current > 16)
        return 16;
    return 17;
}

void vic_update ()
{
    // Built afresh from the peripherals' flags on each call, so a request lasts as long as its
    // flag does. Software interrupts are kept apart in vic.soft, or this would wipe them.
    std::uint32_t raw = 0;
    if (wdt.wdmod & 8U)
        raw |= 1U << VIC_WDT;
    if (timer0.ir & 0xFFU)
        raw |= 1U << VIC_TIMER0;
    // IIR's bit 0 is clear while an interrupt is pending.
    if ((uart_iir (uart0) & 1U) == 0)
        raw |= 1U << VIC_UART0;
    if ((uart_iir (uart1) & 1U) == 0)
        raw |= 1U << VIC_UART1;
    if (spi.spint & 1U)
        raw |= 1U << VIC_SPI0;
    if (pllstat () & (1U << 10))
        raw |= 1U << VIC_PLL;
    if (rtc.ilr & 3U)
        raw |= 1U << VIC_RTC;
    if (scb.extint & (1U << BOARD_EINT_POWERFAIL))
        raw |= 1U << VIC_EINT0;
    if (scb.extint & (1U << BOARD_EINT_SHUTDOWN))
        raw |= 1U << VIC_EINT2;
    vic.raw = raw;
    // Must follow the store to vic.raw, which vic_pending_priority reads.
    vic.irq = vic_pending_priority () < 17;
}

std::uint32_t vic_read_register (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case VICIRQStatus:
            return vic_irq_status ();
        case VICFIQStatus:
            return 0;
        case VICRawIntr:
            return vic.raw | vic.soft;
        case VICIntSelect:
            return vic.select;
        case VICIntEnable:
            return vic.enable;
        case VICSoftInt:
            return vic.soft;
        case VICProtection:
            return vic.protection;
        case VICVectAddr:
        {
            // This read changes state: it puts the presented interrupt in service, and a write to
            // the same register ends it. vic.irq stays as it was until the next vic_update.
            const unsigned int priority = vic_pending_priority ();
            // Each push has a strictly higher priority than the entry below it, so these reads
            // nest at most 17 deep: 16, then 15 down to 0.
            if (priority < 17)
                vic.service [vic.depth++] = priority;
            // With nothing pending the default address is returned as well, but nothing is pushed,
            // so no end-of-interrupt write is owed for it.
            return priority < 16 ? vic.vect [priority] : vic.defvect;
        }
        case VICDefVectAddr:
            return vic.defvect;
        default:
            // Sixteen registers of 4 bytes: offset 0x0C from the first is slot 3.
            if (reg >= VICVectAddr0 && reg < VICVectAddr0 + 64)
                return vic.vect [(reg - VICVectAddr0) / 4];
            if (reg >= VICVectCntl0 && reg < VICVectCntl0 + 64)
                return vic.cntl [(reg - VICVectCntl0) / 4];
            break;
    }
    bad_access ("VIC", address, false, 0, "no such register (or write-only)");
    return 0;
}

void vic_write_register (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    switch (reg)
    {
        case VICIntSelect:
            if (value != 0)
                bad_access ("VIC", address, true, value, "FIQ is not modelled (VICIntSelect)");
            vic.select = value;
            return;
        case VICIntEnable:
            if (value & ~VIC_MODELLED)
                bad_access ("VIC", address, true, value,
                            "an interrupt of a peripheral the model does not know");
            // Ones enable and zeros change nothing; disabling goes through VICIntEnClr.
            vic.enable |= value;
            return;
        case VICIntEnClr:
            vic.enable &= ~value;
            return;
        case VICSoftInt:
            if (value & ~VIC_MODELLED)
                bad_access ("VIC", address, true, value,
                            "a software interrupt of a channel the model does not know");
            vic.soft |= value;
            return;
        case VICSoftIntClear:
            vic.soft &= ~value;
            return;
        case VICProtection:
            vic.protection = value & 1U;
            return;
        case VICVectAddr:
            // The value does not matter: any write ends the innermost interrupt in service, and
            // with none it does nothing.
            if (vic.depth > 0)
                vic.depth--;
            return;
        case VICDefVectAddr:
            vic.defvect = value;
            return;
        default:
            if (reg >= VICVectAddr0 && reg < VICVectAddr0 + 64)
            {
                vic.vect [(reg - VICVectAddr0) / 4] = value;
                return;
            }
            if (reg >= VICVectCntl0 && reg < VICVectCntl0 + 64)
            {
                if (value & ~0x3FU)
                    bad_access ("VIC", address, true, value, "VICVectCntl: reserved bits");
                // The channel is checked only when the slot is enabled: 0x24 is channel 4 with the
                // enable bit, while 0x04 passes unchecked.
                if ((value & 0x20U) && (VIC_MODELLED & (1U << (value & 0x1FU))) == 0)
                    bad_access ("VIC", address, true, value,
                                "a vector slot for a channel the model does not know");
                vic.cntl [(reg - VICVectCntl0) / 4] = value;
                return;
            }
            break;
    }
    bad_access ("VIC", address, true, value, "no such register (or read-only)");
}

} // namespace chip

using namespace chip;

bool sim_irq_line ()
{
    // The answer as of the last vic_update, priorities included.
    return vic.irq;
}

bool sim_wake_line ()
{
    // Unlike sim_irq_line, this ignores what is in service: an enabled request of lower priority
    // counts here even while it has to wait.
    return vic_irq_status () != 0;
}
