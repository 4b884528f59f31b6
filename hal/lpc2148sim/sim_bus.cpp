// The memory map: the VPB's peripheral blocks and the VIC, each access
// dispatched to its device, and sim_update, which recomputes the interrupt
// lines and the next moment a device changes by itself after every change.
//
// Whatever the model does not know (an address, a register, a bit, a
// reserved value) or the manual does not allow stops the run (sim_stop),
// so that a wrong driver cannot pass unseen.
#include <algorithm>

#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148sim/sim_int.h"

// Takes a register access from the processor, checks its alignment, splits its offset into block
// and register, and passes it to the handler of the device it falls in. The device records below
// are shared by those handlers, which act on one another's state: PCONP gates other peripherals,
// for instance. Because an access can change an interrupt condition or a pending moment, the four
// access functions end with sim_update. Time enters by two other ways: sim_chip_advance catches
// the devices up with sim_now, and sim_tick adds a whole second.
std::uint64_t sim_due = SIM_NEVER;
sim_measure_t sim_measure;

namespace chip
{
scb_t scb;
pins_t pins;
uart_t uart0;
uart_t uart1;
spi_t spi;
timer0_t timer0;
rtc_t rtc;
wdt_t wdt;
vic_t vic;

// Stops with the access named.
void bad_access (const char *device, std::uint32_t address, bool write, std::uint32_t value, const char *why)
{
    if (write)
        sim_stop ("%s: write of 0x%08x to 0x%08x: %s", device, value, address, why);
    else
        sim_stop ("%s: read of 0x%08x: %s", device, address, why);
}

// Tests the device's bit in PCONP, so a driver that touches a peripheral it has powered off is
// stopped with the address it used.
void need_power (const char *device, std::uint32_t bit, std::uint32_t address, bool write,
                 std::uint32_t value)
{
    if ((scb.pconp & bit) == 0)
        bad_access (device, address, write, value, "the peripheral is powered off in PCONP");
}

// After every change: the interrupt lines and the next moment a device
// changes by itself.
void sim_update ()
{
    vic_update ();
    std::uint64_t due = std::min ({uart_due (uart0), uart_due (uart1), timer_due (), rtc_due (), wdt_due ()});
    if (spi.busy)
        due = std::min (due, spi.done_at);
    // While the PLL is enabled but not yet locked, the lock is an event of its own: a processor
    // waiting for PLOCK must be given that moment. Once it has passed it drops out, so sim_due
    // does not stay in the past.
    if ((scb.pllcon_fed & 1U) && sim_now < scb.plock_at)
        due = std::min (due, scb.plock_at);
    sim_due = due;
}

static void check_alignment (std::uint32_t address, unsigned int size, bool write, std::uint32_t value)
{
    // The address must be a multiple of 4, but a byte or half-word access at such an address
    // passes: 0xE000C014 is accepted, 0xE000C015 stops the run.
    if ((address & 3U) != 0 || size == 0)
        bad_access ("VPB", address, write, value, "an access off a register's word");
}
} // namespace chip

using namespace chip;

void sim_chip_reset ()
{
    scb = scb_t{};
    pins = pins_t{};
    led1_toggles = 0;
    uart0 = uart_t{};
    uart0.number = 0;
    uart0.vic = VIC_UART0;
    uart0.pconp = PCUART0;
    uart0.want_baud = 9600;
    uart1 = uart_t{};
    uart1.number = 1;
    uart1.vic = VIC_UART1;
    uart1.pconp = PCUART1;
    uart1.want_baud = 4800;
    spi = spi_t{};
    timer0 = timer0_t{};
    rtc = rtc_t{};
    wdt = wdt_t{};
    vic = vic_t{};
    // The fresh scb record holds a cost of 0, so the cost per instruction is derived again here,
    // after the clock registers are back at their reset values.
    recompute_cost ();
    emu_spi_card_reset ();
    sim_update ();
}

std::uint32_t sim_vpb_read (std::uint32_t offset, unsigned int size)
{
    const std::uint32_t address = 0xE0000000U + offset;
    check_alignment (address, size, false, 0);
    // A block is 16 KB: offset 0x24020 gives block 0x24000 and register 0x20.
    const std::uint32_t block = offset & ~0x3FFFU;
    const std::uint32_t reg = offset & 0x3FFFU;
    std::uint32_t value = 0;
    switch (block)
    {
        case VPB_WDT:
            value = wdt_read (reg, address);
            break;
        case VPB_TIMER0:
            value = timer_read (reg, address);
            break;
        case VPB_UART0:
            value = uart_read (uart0, reg, address);
            break;
        case VPB_UART1:
            value = uart_read (uart1, reg, address);
            break;
        case VPB_SPI0:
            value = spi_read (reg, address);
            break;
        case VPB_RTC:
            value = rtc_read (reg, address);
            break;
        case VPB_GPIO:
            value = gpio_read (reg, address);
            break;
        case VPB_PCB:
            value = pcb_read (reg, address);
            break;
        case VPB_SCB:
            value = scb_read (reg, address);
            break;
        default:
            bad_access ("VPB", address, false, 0, "a peripheral the model does not know");
            break;
    }
    // Reads need this too, since some have effects: taking a byte from a UART's FIFO can end its
    // receive interrupt.
    sim_update ();
    return value;
}

void sim_vpb_write (std::uint32_t offset, unsigned int size, std::uint32_t value)
{
    const std::uint32_t address = 0xE0000000U + offset;
    check_alignment (address, size, true, value);
    const std::uint32_t block = offset & ~0x3FFFU;
    const std::uint32_t reg = offset & 0x3FFFU;
    switch (block)
    {
        case VPB_WDT:
            wdt_write (reg, value, address);
            break;
        case VPB_TIMER0:
            timer_write (reg, value, address);
            break;
        case VPB_UART0:
            uart_write (uart0, reg, value, address);
            break;
        case VPB_UART1:
            uart_write (uart1, reg, value, address);
            break;
        case VPB_SPI0:
            spi_write (reg, value, address);
            break;
        case VPB_RTC:
            rtc_write (reg, value, address);
            break;
        case VPB_GPIO:
            gpio_write (reg, value, address);
            break;
        case VPB_PCB:
            pcb_write (reg, value, address);
            break;
        case VPB_SCB:
            scb_write (reg, value, address);
            break;
        default:
            bad_access ("VPB", address, true, value, "a peripheral the model does not know");
            break;
    }
    sim_update ();
}

std::uint32_t sim_vic_read (std::uint32_t offset, unsigned int size)
{
    const std::uint32_t address = 0xFFFFF000U + offset;
    if ((offset & 3U) != 0 || size != 4)
        bad_access ("VIC", address, false, 0, "an access other than a whole word");
    // Events due by now are applied first, so that the status or vector read includes an interrupt
    // whose moment has just passed.
    sim_chip_advance ();
    const std::uint32_t value = vic_read_register (offset, address);
    sim_update ();
    return value;
}

void sim_vic_write (std::uint32_t offset, unsigned int size, std::uint32_t value)
{
    const std::uint32_t address = 0xFFFFF000U + offset;
    if ((offset & 3U) != 0 || size != 4)
        bad_access ("VIC", address, true, value, "an access other than a whole word");
    vic_write_register (offset, value, address);
    sim_update ();
}

void sim_chip_advance ()
{
    uart_tx_sync (uart0);
    uart_tx_sync (uart1);
    spi_sync ();
    timer_sync ();
    rtc_sync ();
    wdt_sync ();
    sim_update ();
}

void sim_tick ()
{
    sim_chip_advance ();
    // One second is as many PCLK periods as PCLK has hertz, for example 15,000,000 at 15 MHz.
    timer_advance (pclk ());
    if ((rtc.ccr & 1U) && (scb.pconp & PCRTC))
        rtc_second ();
    // A watchdog that counts cycles is advanced by wdt_sync; adding the second here as well would
    // count it twice.
    if (!wdt.by_cycles)
        wdt_advance (pclk () / 4);
    sim_update ();
}
