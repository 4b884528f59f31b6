// The LPC2148's peripherals as the user manual (UM10139) describes them:
// one state record per device, a read and a write handler that switch on the
// register's offset, and sim_update, which recomputes the interrupt lines
// and the next moment a device changes by itself after every change.
//
// Whatever the model does not know (an address, a register, a bit, a
// reserved value) or the manual does not allow stops the run (sim_stop),
// so that a wrong driver cannot pass unseen.
#include <algorithm>
#include <array>
#include <cstdio>

#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148/lpc2148_pins.h"
#include "hal/lpc2148sim/sim.h"

// Turns register accesses, elapsed cycles and outside events into changes of the device records
// below. An access passes from sim_vpb_read or its siblings to a device's handler, which refuses
// what is not allowed and, where the device counts time, first catches it up with sim_now.
// Interrupts are not sent by the devices: vic_update derives them from the records after a change.
// In real time the timer and RTC follow sim_now, in line time they move by sim_tick.
// sim_chip_reset must run first, as it gives the UART records their power bits and wanted baud
// rates.
std::uint64_t sim_due = SIM_NEVER;
sim_measure_t sim_measure;

namespace
{
// ---------------------------------------------------------------------------
// Register offsets (UM10139), written once here.

// Peripheral blocks on the VPB, as offsets from 0xE0000000.
constexpr std::uint32_t VPB_WDT = 0x00000;
// Blocks are 16 KB apart or more, so the dispatcher gets the block by clearing the offset's low 14
// bits and hands those bits on as the register.
constexpr std::uint32_t VPB_TIMER0 = 0x04000;
constexpr std::uint32_t VPB_UART0 = 0x0C000;
constexpr std::uint32_t VPB_UART1 = 0x10000;
constexpr std::uint32_t VPB_SPI0 = 0x20000;
constexpr std::uint32_t VPB_RTC = 0x24000;
constexpr std::uint32_t VPB_GPIO = 0x28000;
constexpr std::uint32_t VPB_PCB = 0x2C000;
constexpr std::uint32_t VPB_SCB = 0x1FC000;

// System control block.
constexpr std::uint32_t MAMCR = 0x000, MAMTIM = 0x004, MEMMAP = 0x040, PLLCON = 0x080, PLLCFG = 0x084,
                        PLLSTAT = 0x088, PLLFEED = 0x08C, PCON = 0x0C0, PCONP = 0x0C4, VPBDIV = 0x100,
                        EXTINT = 0x140, INTWAKE = 0x144, EXTMODE = 0x148, EXTPOLAR = 0x14C, RSID = 0x180,
                        SCS = 0x1A0;
// Pin connect block.
constexpr std::uint32_t PINSEL0 = 0x00, PINSEL1 = 0x04, PINSEL2 = 0x14;
// GPIO (legacy, on the VPB).
constexpr std::uint32_t IO0PIN = 0x00, IO0SET = 0x04, IO0DIR = 0x08, IO0CLR = 0x0C, IO1PIN = 0x10,
                        IO1SET = 0x14, IO1DIR = 0x18, IO1CLR = 0x1C;
// UARTs.
constexpr std::uint32_t URBR = 0x00, UIER = 0x04, UIIR = 0x08, ULCR = 0x0C, UMCR = 0x10, ULSR = 0x14,
                        UMSR = 0x18, USCR = 0x1C, UACR = 0x20, UFDR = 0x28, UTER = 0x30;
// SPI0.
constexpr std::uint32_t S0SPCR = 0x00, S0SPSR = 0x04, S0SPDR = 0x08, S0SPCCR = 0x0C, S0SPINT = 0x1C;
// Timer 0.
constexpr std::uint32_t TIR = 0x00, TTCR = 0x04, TTC = 0x08, TPR = 0x0C, TPC = 0x10, TMCR = 0x14, TMR0 = 0x18,
                        TCCR = 0x28, TCR0 = 0x2C, TEMR = 0x3C, TCTCR = 0x70;
// RTC.
constexpr std::uint32_t RILR = 0x00, RCTC = 0x04, RCCR = 0x08, RCIIR = 0x0C, RAMR = 0x10, RCTIME0 = 0x14,
                        RCTIME2 = 0x1C, RSEC = 0x20, RYEAR = 0x3C, RALSEC = 0x60, RALYEAR = 0x7C,
                        RPREINT = 0x80, RPREFRAC = 0x84;
// Watchdog.
constexpr std::uint32_t WDMOD = 0x00, WDTC = 0x04, WDFEED = 0x08, WDTV = 0x0C;
// VIC (offsets from 0xFFFFF000).
constexpr std::uint32_t VICIRQStatus = 0x000, VICFIQStatus = 0x004, VICRawIntr = 0x008, VICIntSelect = 0x00C,
                        VICIntEnable = 0x010, VICIntEnClr = 0x014, VICSoftInt = 0x018,
                        VICSoftIntClear = 0x01C, VICProtection = 0x020, VICVectAddr = 0x030,
                        VICDefVectAddr = 0x034, VICVectAddr0 = 0x100, VICVectCntl0 = 0x200;

// VIC channels.
constexpr unsigned int VIC_WDT = 0, VIC_TIMER0 = 4, VIC_UART0 = 6, VIC_UART1 = 7, VIC_SPI0 = 10, VIC_PLL = 12,
                       VIC_RTC = 13, VIC_EINT0 = 14, VIC_EINT2 = 16;
// One bit per channel that a device here can raise. Enabling, vectoring or software-raising a
// channel outside this mask stops the run, since its interrupt would have no modelled source.
constexpr std::uint32_t VIC_MODELLED = (1U << VIC_WDT) | (1U << VIC_TIMER0) | (1U << VIC_UART0) |
                                       (1U << VIC_UART1) | (1U << VIC_SPI0) | (1U << VIC_PLL) |
                                       (1U << VIC_RTC) | (1U << VIC_EINT0) | (1U << VIC_EINT2);

// PCONP bits.
constexpr std::uint32_t PCTIM0 = 1U << 1, PCUART0 = 1U << 3, PCUART1 = 1U << 4, PCSPI0 = 1U << 8,
                        PCRTC = 1U << 9;

constexpr std::uint64_t XTAL_HZ = BOARD_XTAL_HZ;

// ---------------------------------------------------------------------------
// State records.

struct scb_t
{
    std::uint32_t mamcr = 0, mamtim = 7, memmap = 0;
    std::uint32_t pllcon = 0, pllcfg = 0;         // written, not yet fed
    std::uint32_t pllcon_fed = 0, pllcfg_fed = 0; // in effect
    std::uint64_t plock_at = SIM_NEVER;           // when the PLL locks
    // Set by 0xAA to PLLFEED; the next 0x55 there completes the feed, and a write to another
    // system control register in between cancels it.
    bool feed_aa = false;
    std::uint32_t vpbdiv = 0;
    std::uint32_t pconp = 0x001817BE;
    std::uint32_t extint = 0, intwake = 0, extmode = 0, extpolar = 0, scs = 0;
    std::uint64_t cost = 0; // cycles per instruction, 16.16
};

struct pins_t
{
    std::uint32_t pinsel0 = 0, pinsel1 = 0, pinsel2 = 0;
    // The out fields are latches: they keep what was written for a pin that is still an input, and
    // drive it once its direction bit is set.
    std::uint32_t io0dir = 0, io0out = 0, io1dir = 0, io1out = 0;
    bool shutdown_pressed = false;
    bool card_selected = false;
};

struct uart_t
{
    unsigned int number = 0;
    std::uint32_t vic = 0;
    std::uint32_t pconp = 0;
    // The rate the far end uses. Traffic at a divisor more than 2% away from it stops the run.
    unsigned int want_baud = 0;
    std::array<unsigned char, 16> rx{};
    std::array<std::uint64_t, 16> rx_at{}; // arrival of each byte (latency)
    // The receive FIFO is a ring: rx_head is the oldest byte, and the next one goes to (rx_head +
    // rx_count) % 16.
    unsigned int rx_head = 0, rx_count = 0;
    std::uint64_t timeout_at = SIM_NEVER; // character time-out (CTI)
    bool overrun = false;
    std::uint32_t ier = 0, lcr = 0, dll = 1, dlm = 0, fdr = 0x10, scr = 0, ter = 0x80, mcr = 0, acr = 0;
    bool fifo_on = false;
    unsigned int trigger = 1;
    unsigned int tx_count = 0; // bytes in the transmit FIFO
    // The byte in the shift register is not part of tx_count, so a port can hold 17 unsent bytes:
    // 16 waiting and one on the line.
    bool tx_busy = false;      // the shift register sends a byte
    std::uint64_t tx_done = SIM_NEVER;
    bool thre_pending = false; // the THRE interrupt
    bool thre_waiting = false; // a poll of LSR saw THRE clear
    std::uint64_t thre_wait_from = 0;
};

struct spi_t
{
    std::uint32_t spcr = 0, spccr = 0, spint = 0;
    bool spif = false;
    bool spsr_read = false; // SPSR read with SPIF set: the next SPDR access clears it
    bool busy = false;
    std::uint64_t done_at = SIM_NEVER;
    unsigned char received = 0xFF;
    // The card's side, mirrored to tell a read (0xFF out) from a frame's or
    // a block's byte.
    unsigned int frame_left = 0;
    std::array<unsigned char, 6> frame{};
    unsigned int frame_size = 0;
    unsigned char awaiting_r1 = 0; // command whose R1 is awaited
    bool awaiting_token = false;
    std::uint32_t data_left = 0;
    // Length of the data that follows a start token; a CMD16 frame can change it.
    std::uint32_t block_length = 512;
    bool card_ready = false; // the card answered CMD1 with "ready"
};

struct timer0_t
{
    std::uint32_t ir = 0, tcr = 0, tc = 0, pr = 0, pc = 0, mcr = 0;
    std::array<std::uint32_t, 4> mr{};
    std::uint32_t emr = 0;
    std::uint64_t synced = 0; // real time: the moment counted up to
    // Remainder of the conversion from cycles to PCLK periods, carried into the next sync so that
    // frequent short syncs lose no time.
    std::uint64_t fraction = 0;
};

struct rtc_t
{
    // A set AMR bit leaves that field out of the alarm comparison; 0xFF therefore means no alarm.
    std::uint32_t ilr = 0, ccr = 0, ciir = 0, amr = 0xFF;
    std::array<std::uint32_t, 8> time{}; // SEC MIN HOUR DOM DOW DOY MONTH YEAR
    std::array<std::uint32_t, 8> alarm{};
    std::uint32_t preint = 0, prefrac = 0;
    // Seconds are counted from this moment, so the next one falls at origin + (seconds + 1) *
    // SIM_CYCLE_HZ, however late the last was handled.
    std::uint64_t origin = 0; // real time: the oscillator's phase
    std::uint64_t seconds = 0;
};

struct wdt_t
{
    std::uint32_t wdmod = 0, wdtc = 0xFF, counter = 0xFF;
    bool running = false;
    bool feed_aa = false;
    bool by_cycles = false; // counts cycles (real time, or a count fed shorter than a second)
    std::uint64_t synced = 0;
    std::uint64_t fraction = 0;
};

struct vic_t
{
    std::uint32_t select = 0, enable = 0, soft = 0, protection = 0, defvect = 0;
    std::array<std::uint32_t, 16> vect{};
    std::array<std::uint32_t, 16> cntl{};
    // A stack: reading VICVectAddr pushes the priority presented, writing it pops. The top entry
    // blocks interrupts of the same or a lower priority.
    std::array<unsigned int, 18> service{}; // priorities in service (0-15 vectored, 16 the rest)
    unsigned int depth = 0;
    std::uint32_t raw = 0;
    bool irq = false;
};

scb_t scb;
pins_t pins;
uart_t uart0;
uart_t uart1;
spi_t spi;
timer0_t timer0;
rtc_t rtc;
wdt_t wdt;
vic_t vic;

// ---------------------------------------------------------------------------
// Clocks.

bool pll_connected ()
{
    // Both the enable and the connect bit must have been fed and the lock time must be over; until
    // then the chip runs from the crystal.
    return (scb.pllcon_fed & 3U) == 3U && sim_now >= scb.plock_at;
}

std::uint64_t cclk ()
{
    // The multiplier is the low five bits plus 1. With a 12 MHz crystal, for example, a field of 4
    // gives M 5 and 60 MHz.
    return pll_connected () ? XTAL_HZ * ((scb.pllcfg_fed & 0x1FU) + 1U) : XTAL_HZ;
}

std::uint64_t pclk ()
{
    // Indexed by VPBDIV: 0 divides by 4, 1 by 1, 2 by 2. Entry 3 merely keeps the index in range,
    // since scb_write refuses that value. At CCLK 60 MHz and VPBDIV 0, PCLK is 15 MHz.
    static constexpr std::array<std::uint64_t, 4> divider{4, 1, 2, 4};
    return cclk () / divider [scb.vpbdiv & 3U];
}

// Cycles (60 MHz units) that count PCLK periods take, rounded up.
std::uint64_t pclk_cycles (std::uint64_t count)
{
    // Rounding up keeps an event from being dated before its last period is over. 64 periods at 15
    // MHz are 256 cycles.
    const std::uint64_t hz = pclk ();
    return (count * SIM_CYCLE_HZ + hz - 1) / hz;
}

// Must be called after a change of the PLL's fed state, as the cost is cached: 0x10000 (one cycle)
// at CCLK 60 MHz, five times that at 12 MHz.
void recompute_cost ()
{
    scb.cost = (SIM_CYCLE_HZ << 16) / cclk ();
}

// Stops with the access named.
void bad_access (const char *device, std::uint32_t address, bool write, std::uint32_t value, const char *why)
{
    // sim_stop is not declared as never returning, and sim_uart1_receive tests sim_ended after it.
    // A handler may therefore go on after this call and must leave its record usable; the read
    // handlers return 0.
    if (write)
        sim_stop ("%s: write of 0x%08x to 0x%08x: %s", device, value, address, why);
    else
        sim_stop ("%s: read of 0x%08x: %s", device, address, why);
}

// Called at the start of the UART, SPI, timer and RTC handlers, before they touch their record.
void need_power (const char *device, std::uint32_t bit, std::uint32_t address, bool write,
                 std::uint32_t value)
{
    if ((scb.pconp & bit) == 0)
        bad_access (device, address, write, value, "the peripheral is powered off in PCONP");
}

// ---------------------------------------------------------------------------
// Pins.

std::uint32_t pin_function (unsigned int pin)
{
    // Two bits per pin, 16 pins per register: pin 9 is bits 18-19 of PINSEL0, pin 16 bits 0-1 of
    // PINSEL1. Function 0 is GPIO.
    if (pin < 16)
        return (pins.pinsel0 >> (2 * pin)) & 3U;
    return (pins.pinsel1 >> (2 * (pin - 16))) & 3U;
}

// The level of a port 0 pin as the outside sees it.
bool pin_level (unsigned int pin)
{
    const std::uint32_t bit = 1U << pin;
    // The latch counts only for a pin that is both GPIO and an output. A pin handed to a
    // peripheral falls through to the levels below, whatever its latch holds.
    if (pin_function (pin) == 0 && (pins.io0dir & bit) != 0)
        return (pins.io0out & bit) != 0;
    // The button pulls the pin low, so pressed reads as 0.
    if (pin == PIN_SHUTDOWN)
        return !pins.shutdown_pressed;
    // Pulled up: boot select (run the user code), power-fail (supply good),
    // and anything floating.
    return true;
}

// Run when the button is pressed and again after each write to EXTINT, so software cannot clear a
// level-sensitive flag while the level that raised it is still there.
void eint_update ()
{
    // A level-sensitive input low keeps its flag raised.
    if ((scb.extmode & (1U << BOARD_EINT_SHUTDOWN)) == 0 && pin_function (PIN_SHUTDOWN) == 2)
    {
        // EXTPOLAR picks the active level: with its bit clear, a low pin, that is a pressed
        // button, raises the flag.
        const bool high = (scb.extpolar & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        if (pin_level (PIN_SHUTDOWN) == high)
            scb.extint |= 1U << BOARD_EINT_SHUTDOWN;
    }
}

// Chip select is active low and depends on direction, latch and pin function together, so both
// gpio_write and pcb_write call this after a change.
void card_select_update ()
{
    const bool selected = !pin_level (PIN_CARD_CS);
    if (pins.card_selected && !selected)
    {
        // Acts on the change from selected to deselected, not on each write. A start token still
        // awaited is forgotten, so the next byte other than 0xFF begins a new command frame.
        emu_spi_deselect ();
        spi.awaiting_token = false;
    }
    pins.card_selected = selected;
}

// ---------------------------------------------------------------------------
// Timer 0: TC counts PR + 1 PCLK periods; matches per MCR.

bool timer_running ()
{
    // Enabled and not held in reset: with both TCR bits set the counter stands still.
    return (timer0.tcr & 3U) == 1U;
}

// TC increments until the next match that MCR acts on (0: none).
std::uint64_t timer_match_distance ()
{
    std::uint64_t best = 0;
    for (unsigned int i = 0; i < 4; i++)
    {
        if (((timer0.mcr >> (3 * i)) & 7U) == 0)
            continue;
        // The subtraction wraps at 32 bits, so a match below TC is reached after the overflow: TC
        // 0xFFFFFFFF and MR 2 are 3 increments apart. A difference of 0 means the match has just
        // been passed and is a full 2^32 away.
        std::uint64_t d = static_cast<std::uint32_t> (timer0.mr [i] - timer0.tc);
        if (d == 0)
            d = 0x100000000ULL;
        if (best == 0 || d < best)
            best = d;
    }
    return best;
}

// Takes PCLK periods, not cycles, and goes from match to match rather than period by period, so a
// whole second costs a few passes. A match that stops the timer ends the loop, and the rest of the
// count is dropped.
void timer_advance (std::uint64_t count)
{
    while (count > 0 && timer_running ())
    {
        const std::uint64_t period = static_cast<std::uint64_t> (timer0.pr) + 1;
        // The prescale counter may already be part of the way, so the first increment can take
        // fewer periods than the later ones.
        const std::uint64_t to_increment = period - timer0.pc;
        if (count < to_increment)
        {
            timer0.pc += static_cast<std::uint32_t> (count);
            return;
        }
        count -= to_increment;
        timer0.pc = 0;
        // Whole increments that reach no match go at once.
        const std::uint64_t distance = timer_match_distance ();
        // With PR 14999 and 15,000,000 periods, the first increment takes 15,000 and 999 more fit,
        // so steps is 1000. A match 400 increments away cuts it to 400 and leaves 9,000,000
        // periods for the next pass.
        std::uint64_t steps = 1 + count / period;
        if (distance != 0 && steps >= distance)
            steps = distance;
        count -= (steps - 1) * period;
        timer0.tc += static_cast<std::uint32_t> (steps);
        for (unsigned int i = 0; i < 4; i++)
        {
            // Equality is enough because steps was cut at the nearest match that has an action, so
            // the jump cannot pass over one.
            if (timer0.tc != timer0.mr [i])
                continue;
            // Three bits per match register: bit 0 raises the interrupt flag, bit 1 clears TC, bit
            // 2 stops the timer.
            const std::uint32_t action = (timer0.mcr >> (3 * i)) & 7U;
            if (action & 1U)
                timer0.ir |= 1U << i;
            if (action & 2U)
                timer0.tc = 0;
            if (action & 4U)
                timer0.tcr &= ~1U;
        }
    }
}

// In line time this does nothing: sim_tick moves the timer then, and counting cycles too would
// advance it twice.
void timer_sync ()
{
    if (!sim_real_time)
        return;
    if (sim_now > timer0.synced)
    {
        // Elapsed cycles times PCLK, in units of 1/60,000,000 period. Six cycles at 15 MHz make
        // 90,000,000 units: one period, with 30,000,000 kept in fraction for the next sync.
        const std::uint64_t units = (sim_now - timer0.synced) * pclk () + timer0.fraction;
        timer0.fraction = units % SIM_CYCLE_HZ;
        timer_advance (units / SIM_CYCLE_HZ);
    }
    timer0.synced = sim_now;
}

// Gives the cycle at which the next match with an action falls, the inverse of timer_sync. Without
// such a match the timer runs on but has nothing to wake anybody for.
std::uint64_t timer_due ()
{
    if (!sim_real_time || !timer_running ())
        return SIM_NEVER;
    const std::uint64_t distance = timer_match_distance ();
    if (distance == 0)
        return SIM_NEVER;
    const std::uint64_t period = static_cast<std::uint64_t> (timer0.pr) + 1;
    // The first increment needs what is left of the prescaler, the others a full period each. With
    // PR 0 and a match 15,000 increments away, 15,000 periods at 15 MHz fall due 60,000 cycles
    // after the last sync.
    const std::uint64_t ticks = (distance - 1) * period + (period - timer0.pc);
    const std::uint64_t units = ticks * SIM_CYCLE_HZ - std::min (ticks * SIM_CYCLE_HZ, timer0.fraction);
    const std::uint64_t hz = pclk ();
    return timer0.synced + (units + hz - 1) / hz;
}

// ---------------------------------------------------------------------------
// RTC: the calendar counts seconds.

constexpr unsigned int R_SEC = 0, R_MIN = 1, R_HOUR = 2, R_DOM = 3, R_DOW = 4, R_DOY = 5, R_MONTH = 6,
                       R_YEAR = 7;

// Carries from seconds up to the year and collects in changed a bit for each field that moved, in
// the order of the time array. CIIR, AMR and the alarm array use the same order.
void rtc_second ()
{
    if ((rtc.ccr & 1U) == 0)
        return;
    auto &t = rtc.time;
    std::uint32_t changed = 1; // CIIR's bits: SEC MIN HOUR DOM DOW DOY MON YEAR
    // The mask is the register's width, so a value out of the calendar's range still behaves: 61
    // goes to 62 and then to 0 with a carry, while 63 wraps to 0 without one.
    t [R_SEC] = (t [R_SEC] + 1) & 63U;
    if (t [R_SEC] >= 60)
    {
        t [R_SEC] = 0;
        t [R_MIN] = (t [R_MIN] + 1) & 63U;
        changed |= 2;
        if (t [R_MIN] >= 60)
        {
            t [R_MIN] = 0;
            t [R_HOUR] = (t [R_HOUR] + 1) & 31U;
            changed |= 4;
            if (t [R_HOUR] >= 24)
            {
                t [R_HOUR] = 0;
                static constexpr std::array<std::uint32_t, 13> days{0,  31, 28, 31, 30, 31, 30,
                                                                    31, 31, 30, 31, 30, 31};
                // The month register can hold 0 or 13 to 15; such a month is given January's 31
                // days, which keeps the index inside the table.
                const std::uint32_t month = (t [R_MONTH] >= 1 && t [R_MONTH] <= 12) ? t [R_MONTH] : 1;
                // A leap year is one divisible by 4, with no exception for centuries. After 28
                // February 2024 the length is 29, so the day becomes 29 and the month stays.
                const std::uint32_t length = days [month] + ((month == 2 && t [R_YEAR] % 4 == 0) ? 1 : 0);
                t [R_DOM] = (t [R_DOM] + 1) & 31U;
                t [R_DOW] = (t [R_DOW] + 1) % 7;
                t [R_DOY] = (t [R_DOY] + 1) & 511U;
                changed |= 8 | 16 | 32;
                if (t [R_DOM] > length)
                {
                    t [R_DOM] = 1;
                    t [R_MONTH] = (t [R_MONTH] + 1) & 15U;
                    changed |= 64;
                    if (t [R_MONTH] > 12)
                    {
                        t [R_MONTH] = 1;
                        t [R_DOY] = 1;
                        t [R_YEAR] = (t [R_YEAR] + 1) & 4095U;
                        changed |= 128;
                    }
                }
            }
        }
    }
    // CIIR selects the fields whose change raises the counter interrupt. With its bit 1 set the
    // flag rises once a minute, when the seconds wrap.
    if (rtc.ciir & changed)
        rtc.ilr |= 1U;
    // The alarm needs at least one field left unmasked, and each unmasked field must be equal. AMR
    // 0xF8 compares seconds, minutes and hours alone, which gives an alarm once a day.
    bool alarm = (rtc.amr & 0xFFU) != 0xFFU;
    for (unsigned int i = 0; i < 8 && alarm; i++)
        if ((rtc.amr & (1U << i)) == 0 && rtc.alarm [i] != t [i])
            alarm = false;
    if (alarm)
        rtc.ilr |= 2U;
}

void rtc_sync ()
{
    if (!sim_real_time || (rtc.ccr & 1U) == 0)
        return;
    // Missed seconds are replayed one by one, so that an alarm or a carry between two syncs is not
    // skipped. Being 2.5 seconds behind runs the loop twice.
    while (rtc.origin + (rtc.seconds + 1) * SIM_CYCLE_HZ <= sim_now)
    {
        rtc.seconds++;
        rtc_second ();
    }
}

std::uint64_t rtc_due ()
{
    if (!sim_real_time || (rtc.ccr & 1U) == 0)
        return SIM_NEVER;
    // Computed from the start and not from sim_now, so a late sync does not shift later seconds.
    return rtc.origin + (rtc.seconds + 1) * SIM_CYCLE_HZ;
}

// ---------------------------------------------------------------------------
// Watchdog: counts PCLK / 4.

void wdt_timeout ()
{
    // The count stops at its end, so a later sync cannot expire it again; a completed feed starts
    // it anew. With WDRESET the run ends here, otherwise WDINT stays set and holds the interrupt
    // raised.
    wdt.wdmod |= 4U; // WDTOF
    wdt.running = false;
    wdt.counter = 0;
    if (wdt.wdmod & 2U)
    {
        sim_end (SIM_STATUS_RESET);
        return;
    }
    wdt.wdmod |= 8U; // WDINT
}

void wdt_advance (std::uint64_t clocks)
{
    if (!wdt.running)
        return;
    // Reaching 0 exactly counts as expiry. A count of 9,375,000 at 3,750,000 clocks a second has
    // 5,625,000 left after the first tick, 1,875,000 after the second, and expires on the third.
    if (clocks >= wdt.counter)
    {
        wdt_timeout ();
        return;
    }
    wdt.counter -= static_cast<std::uint32_t> (clocks);
}

void wdt_sync ()
{
    // A watchdog that counts in ticks is left to sim_tick. The moment of sync moves on below in
    // either case.
    if (wdt.running && wdt.by_cycles && sim_now > wdt.synced)
    {
        const std::uint64_t units = (sim_now - wdt.synced) * pclk () + wdt.fraction;
        // A watchdog clock is four PCLK periods, hence the factor 4 in the divisor; the remainder
        // is carried as for the timer.
        wdt.fraction = units % (SIM_CYCLE_HZ * 4);
        wdt_advance (units / (SIM_CYCLE_HZ * 4));
    }
    wdt.synced = sim_now;
}

std::uint64_t wdt_due ()
{
    if (!wdt.running || !wdt.by_cycles)
        return SIM_NEVER;
    // The count turned back into cycles, less the part already run and rounded up. A count of 255
    // at PCLK 15 MHz is due 4080 cycles after the last sync.
    const std::uint64_t units = static_cast<std::uint64_t> (wdt.counter) * SIM_CYCLE_HZ * 4;
    const std::uint64_t left = units - std::min (units, wdt.fraction);
    const std::uint64_t hz = pclk ();
    return wdt.synced + (left + hz - 1) / hz;
}

// ---------------------------------------------------------------------------
// UARTs.

std::uint32_t uart_divisor (const uart_t &u)
{
    return (u.dlm << 8) | u.dll;
}

// Bit rate from PCLK, the divisor and the fractional divider (0: none).
double uart_baud (const uart_t &u)
{
    // Divisor 195 at PCLK 15 MHz, with the fractional divider at its reset value of 0x10
    // (DIVADDVAL 0, MULVAL 1), gives about 4808 bit/s. A divisor or MULVAL of 0 would divide by
    // zero and is reported as rate 0.
    const std::uint32_t divisor = uart_divisor (u);
    const std::uint32_t divadd = u.fdr & 15U;
    const std::uint32_t mul = (u.fdr >> 4) & 15U;
    if (divisor == 0 || mul == 0)
        return 0;
    return static_cast<double> (pclk ()) /
           (16.0 * divisor * (1.0 + static_cast<double> (divadd) / static_cast<double> (mul)));
}

bool uart_baud_right (const uart_t &u)
{
    const double baud = uart_baud (u);
    const double want = u.want_baud;
    // Two per cent either way: for 4800 bit/s the range is 4704 to 4896. Rate 0 fails, so a port
    // with no divisor is not taken as right.
    return baud > 0 && (baud - want) <= want * 0.02 && (want - baud) <= want * 0.02;
}

void uart_check_baud (const uart_t &u, const char *what)
{
    if (!uart_baud_right (u))
        sim_stop ("UART%u: %s at %.1f bit/s (divisor %u, FDR 0x%02x, PCLK %llu Hz); the board wants %u bit/s "
                  "within 2%%",
                  u.number, what, uart_baud (u), uart_divisor (u), u.fdr,
                  static_cast<unsigned long long> (pclk ()), u.want_baud);
}

// One character (start, 8 data, stop) in cycles.
std::uint64_t uart_char_cycles (const uart_t &u)
{
    // 160 is 16 clocks a bit times 10 bits. Divisor 195 at PCLK 15 MHz, without a fraction, gives
    // 124,800 cycles, about 2.1 ms. The floors of 1 here and for mul avoid a division by zero and
    // a character of no length.
    const std::uint64_t divisor = std::max<std::uint32_t> (uart_divisor (u), 1);
    const std::uint64_t divadd = u.fdr & 15U;
    const std::uint64_t mul = std::max<std::uint64_t> ((u.fdr >> 4) & 15U, 1);
    const std::uint64_t hz = pclk ();
    return (160 * divisor * (mul + divadd) * SIM_CYCLE_HZ + hz * mul - 1) / (hz * mul);
}

void uart_tx_sync (uart_t &u)
{
    // Loops because several characters may have ended since the last call. Each end is computed
    // from the previous end and not from sim_now, so a late call does not stretch the line's
    // timing.
    while (u.tx_busy && sim_now >= u.tx_done)
    {
        if (u.tx_count > 0)
        {
            u.tx_count--;
            u.tx_done += uart_char_cycles (u);
            // The last waiting byte has moved into the shift register: the FIFO is empty, which
            // raises THRE's interrupt while that byte is still being sent.
            if (u.tx_count == 0)
                u.thre_pending = true;
        }
        else
        {
            u.tx_busy = false;
            u.tx_done = SIM_NEVER;
        }
    }
}

bool uart_rda (const uart_t &u)
{
    // Depends on the fill alone, so it falls again as soon as reads bring the FIFO below the
    // trigger.
    return u.rx_count >= u.trigger;
}

bool uart_cti (const uart_t &u)
{
    // Hands over what stays below the trigger: with a trigger of 8 and 70 bytes drained in eights,
    // the last 6 are announced by this. The moment is put off by each byte that arrives or is
    // read.
    return u.rx_count > 0 && sim_now >= u.timeout_at;
}

// IIR's interrupt identification (bit 0 set: none).
std::uint32_t uart_iir (const uart_t &u)
{
    // The order is the priority: an overrun first, then data at the trigger, the character
    // time-out, and last the empty transmitter. vic_update uses the same answer, so what UIIR
    // reports and what raises the channel cannot differ.
    if ((u.ier & 4U) && u.overrun)
        return 0x06;
    if ((u.ier & 1U) && uart_rda (u))
        return 0x04;
    if ((u.ier & 1U) && uart_cti (u))
        return 0x0C;
    if ((u.ier & 2U) && u.thre_pending)
        return 0x02;
    return 0x01;
}

std::uint64_t uart_due (const uart_t &u)
{
    std::uint64_t due = u.tx_busy ? u.tx_done : SIM_NEVER;
    // A time-out already passed is left out: it is a standing condition by then, and reporting it
    // would keep sim_due in the past. Reaching the trigger needs no entry, as it happens when a
    // byte is received.
    if (u.rx_count > 0 && sim_now < u.timeout_at)
        due = std::min (due, u.timeout_at);
    return due;
}

void uart_output (uart_t &u, unsigned char byte)
{
    // UART0 is the console and goes to standard output, flushed at each line feed. What UART1
    // sends is checked by uart_write but not shown.
    if (u.number == 0)
    {
        std::fputc (byte, stdout);
        if (byte == '\n')
            std::fflush (stdout);
    }
}

std::uint32_t uart_read (uart_t &u, std::uint32_t reg, std::uint32_t address)
{
    need_power (u.number == 0 ? "UART0" : "UART1", u.pconp, address, false, 0);
    uart_tx_sync (u);
    const bool dlab = (u.lcr & 0x80U) != 0;
    switch (reg)
    {
        case URBR:
        {
            // With DLAB set the first two registers are the divisor's bytes, so no byte is taken
            // from the FIFO.
            if (dlab)
                return u.dll;
            if (u.rx_count == 0)
                return 0;
            const unsigned char byte = u.rx [u.rx_head];
            const std::uint64_t arrived = u.rx_at [u.rx_head];
            u.rx_head = (u.rx_head + 1) % 16;
            u.rx_count--;
            // Four characters of silence count from the last arrival or read, so a handler still
            // emptying the FIFO does not meet a time-out at once.
            u.timeout_at = sim_now + 4 * uart_char_cycles (u);
            if (u.number == 1)
            {
                sim_measure.bytes_read++;
                sim_measure.worst_latency = std::max (sim_measure.worst_latency, sim_now - arrived);
                // Measured while the byte leaves the FIFO. The firmware's handler advances its
                // ring's head before it reads this register, so the fill already includes the
                // byte.
                sim_measure.deepest_ring = std::max (sim_measure.deepest_ring, sim_ring_fill ());
                sim_source_fifo_read ();
            }
            return byte;
        }
        case UIER:
            return dlab ? u.dlm : u.ier;
        case UIIR:
        {
            // Bits 6 and 7 tell the driver that the FIFOs are on; the low four carry the
            // interrupt's identity.
            const std::uint32_t iir = uart_iir (u) | (u.fifo_on ? 0xC0U : 0U);
            // Reading the register acknowledges THRE's interrupt, but only if that is the one
            // reported. When a receive interrupt hides it, it stays pending for a later read.
            if ((iir & 0x0FU) == 0x02)
                u.thre_pending = false;
            return iir;
        }
        case ULCR:
            return u.lcr;
        case ULSR:
        {
            // A poll of a transmitter still busy lets time run to the moment
            // THRE sets (or an earlier event): the spin, without its
            // instructions.
            if (u.tx_count > 0 && u.tx_busy && u.number == 0)
            {
                if (!u.thre_waiting)
                {
                    u.thre_waiting = true;
                    u.thre_wait_from = sim_now;
                }
                // THRE sets when the last waiting byte enters the shift register: with one byte
                // waiting that is tx_done, and each further byte adds a character.
                std::uint64_t when = u.tx_done + uart_char_cycles (u) * (u.tx_count - 1);
                // sim_due keeps the jump from passing another device's event. It includes this
                // port's own tx_done, so a long queue is skipped in several polls rather than one.
                when = std::min (when, sim_due);
                if (when > sim_now)
                {
                    sim_now = when;
                    sim_chip_advance ();
                    uart_tx_sync (u);
                }
            }
            std::uint32_t lsr = 0;
            if (u.rx_count > 0)
                lsr |= 1U;
            if (u.overrun)
                lsr |= 2U;
            // Bit 5 needs the FIFO empty; bit 6 below also needs the shift register idle, so it
            // sets one character later. A driver that turns the port off must wait for the latter.
            if (u.tx_count == 0)
                lsr |= 0x20U;
            if (u.tx_count == 0 && !u.tx_busy)
                lsr |= 0x40U;
            // Reading the status clears the overrun, so it is reported once, and its interrupt
            // ends with the same read.
            u.overrun = false;
            if ((lsr & 0x20U) && u.thre_waiting)
            {
                // Closes the wait opened by the first poll that found bytes waiting and adds its
                // length to the measurements.
                u.thre_waiting = false;
                sim_measure.thre_wait_cycles += sim_now - u.thre_wait_from;
            }
            return lsr;
        }
        case UMSR:
            return u.number == 1 ? 0U : 0xFFFFFFFFU;
        case USCR:
            return u.scr;
        case UACR:
            return u.acr;
        case UFDR:
            return u.fdr;
        case UTER:
            return u.ter;
        case UMCR:
            if (u.number == 1)
                return u.mcr;
            break;
        default:
            break;
    }
    bad_access (u.number == 0 ? "UART0" : "UART1", address, false, 0, "no such register");
    return 0;
}

void uart_write (uart_t &u, std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    const char *const name = u.number == 0 ? "UART0" : "UART1";
    need_power (name, u.pconp, address, true, value);
    // Bytes finished by now leave first, under the settings they were sent with, before the write
    // can change the divisor or the fill.
    uart_tx_sync (u);
    const bool dlab = (u.lcr & 0x80U) != 0;
    switch (reg)
    {
        case URBR: // THR or DLL
            if (dlab)
            {
                u.dll = value & 0xFFU;
                return;
            }
            // The checks come before the byte is accepted: transmitter on, TXD selected, 8N1, the
            // right rate and room in the FIFO. A byte the board's other end could not read thus
            // stops the run and is not quietly shown.
            if ((u.ter & 0x80U) == 0)
                bad_access (name, address, true, value, "THR written while the transmitter is off (TER)");
            if (pin_function (u.number == 0 ? PIN_TXD0 : PIN_TXD1) != 1)
                bad_access (name, address, true, value,
                            "THR written while its TXD pin is not selected (PINSEL0)");
            if ((u.lcr & 0x3FU) != 0x03U)
                bad_access (name, address, true, value, "THR written with a frame other than 8N1 (LCR)");
            uart_check_baud (u, "a byte sent");
            if (u.tx_count >= 16)
                bad_access (name, address, true, value,
                            "THR written with the transmit FIFO full (the byte is lost)");
            // Writing data withdraws THRE's interrupt. If the shift register is idle, the byte
            // goes straight there and the FIFO is empty again, so the interrupt is raised anew
            // below.
            u.thre_pending = false;
            if (!u.tx_busy)
            {
                u.tx_busy = true;
                u.tx_done = sim_now + uart_char_cycles (u);
                u.thre_pending = true;
            }
            else
            {
                u.tx_count++;
            }
            // Output happens at the write, not when the character's time is over, so the console's
            // text is in the order written but ahead of the modelled line.
            uart_output (u, static_cast<unsigned char> (value));
            return;
        case UIER:
            if (dlab)
            {
                u.dlm = value & 0xFFU;
                return;
            }
            if (value & ~7U)
                bad_access (name, address, true, value,
                            "IER bits the model does not know (modem, auto-baud)");
            // Enabling THRE's interrupt with the holding register empty
            // raises it.
            if ((value & 2U) && !(u.ier & 2U) && u.tx_count == 0)
                u.thre_pending = true;
            u.ier = value;
            return;
        case UIIR: // FCR
        {
            if (value & 0x38U)
                bad_access (name, address, true, value, "FCR: reserved bits (DMA mode is not modelled)");
            u.fifo_on = (value & 1U) != 0;
            if (!u.fifo_on)
                bad_access (name, address, true, value,
                            "FCR: the FIFOs must be enabled (bit 0) on this chip");
            // Resetting the receive FIFO also drops the time-out, since there is nothing left for
            // it to announce.
            if (value & 2U)
            {
                u.rx_count = 0;
                u.rx_head = 0;
                u.timeout_at = SIM_NEVER;
            }
            // Empties the waiting bytes but not the shift register: a byte on the line is still
            // finished.
            if (value & 4U)
                u.tx_count = 0;
            static constexpr std::array<unsigned int, 4> levels{1, 4, 8, 14};
            // Bits 6-7 choose the level: 0x81, for example, keeps the FIFO on with a trigger of 8.
            // Without the reset bits, a new level leaves the bytes held in place.
            u.trigger = levels [(value >> 6) & 3U];
            return;
        }
        case ULCR:
            if ((value & 0x40U) != 0)
                bad_access (name, address, true, value, "LCR: break control is not modelled");
            // Bit 7 is DLAB, which turns the data and interrupt enable registers into the
            // divisor's two bytes until it is cleared.
            u.lcr = value & 0xFFU;
            return;
        case USCR:
            u.scr = value & 0xFFU;
            return;
        case UACR:
            if (value != 0)
                bad_access (name, address, true, value, "auto-baud is not modelled");
            u.acr = value;
            return;
        case UFDR:
            if (((value >> 4) & 15U) == 0)
                bad_access (name, address, true, value, "FDR: MULVAL 0 is reserved");
            u.fdr = value & 0xFFU;
            return;
        case UTER:
            u.ter = value & 0x80U;
            return;
        case UMCR:
            if (u.number == 1 && value == 0)
            {
                u.mcr = 0;
                return;
            }
            break;
        default:
            break;
    }
    bad_access (name, address, true, value, "no such register, or a modem function the model does not know");
}

// ---------------------------------------------------------------------------
// SPI0 with the SD card behind it.

void spi_sync ()
{
    // Ends a transfer whose time is up. The received byte was settled when the transfer began, so
    // only the flags change here; bit 7 of S0SPCR also raises the interrupt.
    if (spi.busy && sim_now >= spi.done_at)
    {
        spi.busy = false;
        spi.spif = true;
        spi.done_at = SIM_NEVER;
        if (spi.spcr & 0x80U)
            spi.spint |= 1U;
    }
}

// A frame the card has taken: the states the model follows.
void spi_frame_done ()
{
    // CMD0 starts the card afresh, so its slow-clock limit applies again. CMD1 and CMD24 take
    // effect only with the card's answer, so they are noted and settled in spi_exchange.
    const unsigned char command = spi.frame [0];
    if (command == SD_CMD0)
    {
        spi.card_ready = false;
        spi.awaiting_token = false;
        spi.awaiting_r1 = 0;
    }
    else if (command == SD_CMD1 || command == SD_CMD24)
    {
        spi.awaiting_r1 = command;
    }
    else if (command == SD_CMD16)
    {
        // The frame is the command, four argument bytes from the highest down, and a checksum. For
        // length 512 the bytes read here are 0, 2 and 0. A length of 0 or above the largest block
        // leaves the old one in force.
        const std::uint32_t length = (static_cast<std::uint32_t> (spi.frame [2]) << 16) |
                                     (static_cast<std::uint32_t> (spi.frame [3]) << 8) | spi.frame [4];
        if (length > 0 && length <= EMU_SPI_BLOCK_MAX)
            spi.block_length = length;
    }
}

// One byte each way: what the card answers to out.
unsigned char spi_exchange (unsigned char out, std::uint32_t address)
{
    // With the card not selected its output floats high, and the byte does not reach it. Clocks
    // given before selection therefore cost nothing.
    if (!pins.card_selected)
        return 0xFF;
    // The order of these tests matters: within a block's data or a frame, 0xFF is a byte like
    // others and must not be taken for a read, nor another value for a new command.
    if (spi.data_left > 0)
    {
        emu_spi_put (out);
        spi.data_left--;
        return 0xFF;
    }
    if (spi.frame_left > 0)
    {
        emu_spi_put (out);
        spi.frame [spi.frame_size++] = out;
        if (--spi.frame_left == 0)
            spi_frame_done ();
        return 0xFF;
    }
    if (spi.awaiting_token)
    {
        // The token starts the block, and the next block_length bytes are data. 0xFF falls through
        // as a read, since the host may clock idle bytes first.
        if (out == SD_TOKEN_START)
        {
            emu_spi_put (out);
            spi.awaiting_token = false;
            spi.data_left = spi.block_length;
            return 0xFF;
        }
        if (out != 0xFF)
            bad_access ("SPI0", address, true, out,
                        "the card awaits a block's start token after CMD24, not this byte");
    }
    if (out != 0xFF)
    {
        // The command byte of a frame.
        emu_spi_put (out);
        spi.frame [0] = out;
        spi.frame_size = 1;
        // The command byte is stored, five more bytes complete the frame of six, and
        // spi_frame_done looks at it then.
        spi.frame_left = 5;
        return 0xFF;
    }
    const unsigned char in = emu_spi_get ();
    // The card answers 0xFF until its response is ready, so the first other byte is the R1 of the
    // command noted.
    if (spi.awaiting_r1 != 0 && in != 0xFF)
    {
        if (spi.awaiting_r1 == SD_CMD1 && in == SD_R1_READY)
            spi.card_ready = true;
        // A block is awaited only if the card accepted CMD24; after an error response the next
        // byte other than 0xFF starts a command.
        if (spi.awaiting_r1 == SD_CMD24 && in == SD_R1_READY)
            spi.awaiting_token = true;
        spi.awaiting_r1 = 0;
    }
    return in;
}

std::uint32_t spi_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("SPI0", PCSPI0, address, false, 0);
    spi_sync ();
    switch (reg)
    {
        case S0SPCR:
            return spi.spcr;
        case S0SPSR:
            if (spi.busy)
            {
                // The poll's spin skipped: time runs to SPIF (or an earlier
                // event).
                const std::uint64_t when = std::min (spi.done_at, sim_due);
                // sim_due limits the jump, so the transfer may still be running after it; the
                // status then reads 0 and the firmware's next poll goes on.
                if (when > sim_now)
                {
                    sim_now = when;
                    sim_chip_advance ();
                }
                spi_sync ();
            }
            // First half of clearing SPIF: the status read with the flag set, then an access to
            // S0SPDR. Reading the data without the status leaves SPIF set.
            spi.spsr_read = spi.spif;
            return spi.spif ? 0x80U : 0U;
        case S0SPDR:
            if (spi.busy)
                bad_access ("SPI0", address, false, 0, "S0SPDR read during a transfer (before SPIF)");
            if (spi.spsr_read)
            {
                spi.spif = false;
                spi.spsr_read = false;
            }
            return spi.received;
        case S0SPCCR:
            return spi.spccr;
        case S0SPINT:
            return spi.spint;
        default:
            break;
    }
    bad_access ("SPI0", address, false, 0, "no such register");
    return 0;
}

void spi_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("SPI0", PCSPI0, address, true, value);
    spi_sync ();
    switch (reg)
    {
        case S0SPCR:
            if (value & ~0xFCU)
                bad_access ("SPI0", address, true, value, "S0SPCR: reserved bits or a bit count (BitEnable)");
            spi.spcr = value;
            return;
        case S0SPCCR:
            if (value < 8 || (value & 1U))
                bad_access ("SPI0", address, true, value, "S0SPCCR must be even and at least 8");
            spi.spccr = value & 0xFFU;
            return;
        case S0SPINT:
            // The interrupt flag is cleared by writing 1 and does not depend on SPIF.
            spi.spint &= ~(value & 1U);
            return;
        case S0SPDR:
        {
            if (spi.busy)
                bad_access ("SPI0", address, true, value,
                            "S0SPDR written during a transfer (write collision)");
            if (spi.spsr_read)
            {
                spi.spif = false;
                spi.spsr_read = false;
            }
            if ((spi.spcr & 0x20U) == 0)
                bad_access ("SPI0", address, true, value,
                            "a transfer with the port not master (S0SPCR MSTR)");
            // 0x08 is CPHA, 0x10 CPOL and 0x40 LSBF.
            if ((spi.spcr & 0x58U) != 0)
                bad_access ("SPI0", address, true, value,
                            "the card takes mode 0, MSB first (S0SPCR CPHA, CPOL, LSBF)");
            if (spi.spccr < 8)
                bad_access ("SPI0", address, true, value, "a transfer before S0SPCCR is set");
            if (pin_function (PIN_SCK0) != 1 || pin_function (PIN_MISO0) != 1 ||
                pin_function (PIN_MOSI0) != 1)
                bad_access ("SPI0", address, true, value,
                            "SCK0, MISO0 and MOSI0 are not all selected (PINSEL0)");
            // At PCLK 15 MHz a divider of 38 gives 394,736 Hz and passes, 36 gives 416,666 Hz and
            // stops the run. The limit holds while the card is selected and until it has answered
            // CMD1 with ready.
            const std::uint64_t sck = pclk () / spi.spccr;
            if (pins.card_selected && !spi.card_ready && sck > 400000)
                sim_stop ("SPI0: write of 0x%02x to 0x%08x: SCK %llu Hz before the card is ready (it "
                          "answered no CMD1 "
                          "with \"ready\" yet): at most 400 kHz",
                          value & 0xFFU, address, static_cast<unsigned long long> (sck));
            // The exchange with the card is done at once, but the result cannot be read before
            // done_at, as a read of S0SPDR during the transfer stops the run.
            spi.received = spi_exchange (static_cast<unsigned char> (value), address);
            spi.busy = true;
            // Eight bits of spccr PCLK periods each: a divider of 8 at 15 MHz takes 256 cycles.
            spi.done_at = sim_now + pclk_cycles (8ULL * spi.spccr);
            return;
        }
        default:
            break;
    }
    bad_access ("SPI0", address, true, value, "no such register (or read-only)");
}

// ---------------------------------------------------------------------------
// Timer 0 registers.

std::uint32_t timer_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("timer 0", PCTIM0, address, false, 0);
    // TC and PC are current only after the sync; between accesses they stand at the last one.
    timer_sync ();
    switch (reg)
    {
        case TIR:
            return timer0.ir;
        case TTCR:
            return timer0.tcr;
        case TTC:
            return timer0.tc;
        case TPR:
            return timer0.pr;
        case TPC:
            return timer0.pc;
        case TMCR:
            return timer0.mcr;
        case TCCR:
            return 0;
        case TEMR:
            return timer0.emr;
        case TCTCR:
            return 0;
        default:
            if (reg >= TMR0 && reg < TMR0 + 16)
                return timer0.mr [(reg - TMR0) / 4];
            // Capture is not modelled, so its registers read 0 rather than stopping the run.
            if (reg >= TCR0 && reg < TCR0 + 16)
                return 0;
            break;
    }
    bad_access ("timer 0", address, false, 0, "no such register");
    return 0;
}

void timer_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("timer 0", PCTIM0, address, true, value);
    // Time up to now is counted with the old settings before the write changes them.
    timer_sync ();
    switch (reg)
    {
        case TIR:
            // Flags are cleared by writing 1 to them. The handler must do so, as the channel stays
            // raised while a flag is set.
            timer0.ir &= ~value;
            return;
        case TTCR:
            if (value & ~3U)
                bad_access ("timer 0", address, true, value, "TCR: reserved bits");
            // The reset bit is kept, so the timer stays at 0 until TCR is written again without
            // it.
            timer0.tcr = value;
            if (value & 2U)
            {
                timer0.tc = 0;
                timer0.pc = 0;
            }
            return;
        case TTC:
            timer0.tc = value;
            return;
        case TPR:
            timer0.pr = value;
            return;
        case TPC:
            timer0.pc = value;
            return;
        case TMCR:
            if (value & ~0xFFFU)
                bad_access ("timer 0", address, true, value, "MCR: reserved bits");
            timer0.mcr = value;
            return;
        case TCCR:
        case TEMR:
        case TCTCR:
            if (value != 0)
                bad_access ("timer 0", address, true, value,
                            "capture, external match and counter mode are not modelled");
            return;
        default:
            if (reg >= TMR0 && reg < TMR0 + 16)
            {
                timer0.mr [(reg - TMR0) / 4] = value;
                return;
            }
            break;
    }
    bad_access ("timer 0", address, true, value, "no such register (or read-only)");
}

// ---------------------------------------------------------------------------
// RTC registers.

std::uint32_t rtc_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("RTC", PCRTC, address, false, 0);
    rtc_sync ();
    const auto &t = rtc.time;
    switch (reg)
    {
        case RILR:
            return rtc.ilr;
        case RCTC:
            return 0;
        case RCCR:
            return rtc.ccr;
        case RCIIR:
            return rtc.ciir;
        case RAMR:
            return rtc.amr;
        case RCTIME0:
            // The consolidated register gives four fields from one moment: 12:34:56 on day 3 of
            // the week reads as 0x030C2238.
            return t [R_SEC] | (t [R_MIN] << 8) | (t [R_HOUR] << 16) | (t [R_DOW] << 24);
        case RCTIME0 + 4:
            return t [R_DOM] | (t [R_MONTH] << 8) | (t [R_YEAR] << 16);
        case RCTIME2:
            return t [R_DOY];
        case RPREINT:
            return rtc.preint;
        case RPREFRAC:
            return rtc.prefrac;
        default:
            if (reg >= RSEC && reg <= RYEAR)
                return t [(reg - RSEC) / 4];
            if (reg >= RALSEC && reg <= RALYEAR)
                return rtc.alarm [(reg - RALSEC) / 4];
            break;
    }
    bad_access ("RTC", address, false, 0, "no such register");
    return 0;
}

void rtc_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("RTC", PCRTC, address, true, value);
    // Seconds that have passed are applied before the write, so a new time is not moved on by a
    // second that belonged to the old one.
    rtc_sync ();
    // Widths of the calendar registers, in the order of the time array: seconds and minutes 6
    // bits, up to the year's 12.
    static constexpr std::array<std::uint32_t, 8> masks{63, 63, 31, 31, 7, 511, 15, 4095};
    switch (reg)
    {
        case RILR:
            rtc.ilr &= ~(value & 3U);
            return;
        case RCCR:
        {
            if (value & ~0x13U)
                bad_access ("RTC", address, true, value, "CCR: reserved or test bits (CTTEST)");
            if ((value & 0x10U) == 0 && (value & 1U))
            {
                // Clocked from PCLK: the prescaler must make 32 768 Hz.
                const std::uint64_t hz = pclk ();
                // At PCLK 15 MHz the values must be PREINT 456 and PREFRAC 25,024, since 457 *
                // 32,768 leaves that remainder. They must be written before the clock is enabled
                // from PCLK.
                if (rtc.preint != hz / 32768 - 1 || rtc.prefrac != hz - (hz / 32768) * 32768)
                    bad_access ("RTC", address, true, value,
                                "clocked from PCLK with PREINT/PREFRAC wrong for PCLK");
            }
            // Starting the clock, or resetting its divider with bit 1, begins a new second at this
            // moment. Rewriting CCR with the clock running and bit 1 clear leaves the phase alone.
            const bool starting = (value & 1U) && !(rtc.ccr & 1U);
            if (starting || (value & 2U))
            {
                rtc.origin = sim_now;
                rtc.seconds = 0;
            }
            // Only the enable and the clock source are kept; the reset bit acts once, at the
            // write.
            rtc.ccr = value & 0x11U;
            return;
        }
        case RCIIR:
            rtc.ciir = value & 0xFFU;
            return;
        case RAMR:
            rtc.amr = value & 0xFFU;
            return;
        case RPREINT:
            rtc.preint = value & 0x1FFFU;
            return;
        case RPREFRAC:
            rtc.prefrac = value & 0x7FFFU;
            return;
        default:
            if (reg >= RSEC && reg <= RYEAR)
            {
                const std::uint32_t i = (reg - RSEC) / 4;
                // A value too wide for its register stops the run, while one that fits is taken
                // even if no calendar has it. Alarm values are cut to their width instead.
                if (value & ~masks [i])
                    bad_access ("RTC", address, true, value, "a calendar value wider than its register");
                rtc.time [i] = value;
                return;
            }
            if (reg >= RALSEC && reg <= RALYEAR)
            {
                const std::uint32_t i = (reg - RALSEC) / 4;
                rtc.alarm [i] = value & masks [i];
                return;
            }
            break;
    }
    bad_access ("RTC", address, true, value, "no such register (or read-only)");
}

// ---------------------------------------------------------------------------
// Watchdog registers.

void wdt_feed_broken (std::uint32_t address, bool write, std::uint32_t value)
{
    // After 0xAA, any other access to the watchdog than 0x55 to WDFEED
    // resets or interrupts at once, as the chip does.
    if (wdt.feed_aa && wdt.running && !(write && address == 0xE0000000U + WDFEED && value == 0x55))
    {
        wdt.feed_aa = false;
        std::fprintf (stderr,
                      "zendrel-board-sim: the watchdog's feed sequence broken at 0x%08x (pc 0x%08x)\n",
                      address, sim_pc ());
        wdt_timeout ();
    }
}

std::uint32_t wdt_read (std::uint32_t reg, std::uint32_t address)
{
    // The count is brought up to now before the feed is judged, so a watchdog that has already run
    // out expires for that reason and not for a broken feed.
    wdt_sync ();
    wdt_feed_broken (address, false, 0);
    switch (reg)
    {
        case WDMOD:
            return wdt.wdmod;
        case WDTC:
            return wdt.wdtc;
        case WDTV:
            return wdt.counter;
        default:
            break;
    }
    bad_access ("WDT", address, false, 0, "no such register (or write-only)");
    return 0;
}

void wdt_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    wdt_sync ();
    wdt_feed_broken (address, true, value);
    switch (reg)
    {
        // With WDMOD at 7, writing 1 gives 3: WDEN and WDRESET are kept and the time-out flag goes
        // because its bit was written as 0. Writing 1 to that flag cannot set it.
        case WDMOD:
            if (value & ~0x0FU)
                bad_access ("WDT", address, true, value, "WDMOD: reserved bits");
            // WDEN and WDRESET stay once set; WDTOF is cleared by software;
            // WDINT only by a reset.
            wdt.wdmod = (wdt.wdmod & 0x0BU) | (value & 3U) | (value & wdt.wdmod & 4U);
            return;
        case WDTC:
            // The new count is not in effect yet: the running counter keeps its value until a feed
            // is completed. Counts below 0xFF are raised to it.
            wdt.wdtc = std::max<std::uint32_t> (value, 0xFF);
            return;
        case WDFEED:
            if (value == 0xAA)
            {
                wdt.feed_aa = true;
                return;
            }
            if (value == 0x55 && wdt.feed_aa)
            {
                wdt.feed_aa = false;
                // Without WDEN a completed feed does nothing, so the mode must be written before
                // the first feed.
                if (wdt.wdmod & 1U)
                {
                    wdt.running = true;
                    // A feed both starts the watchdog and reloads it. The remainder and the sync
                    // moment are reset too, so time before the feed is not charged to the new
                    // count.
                    wdt.counter = wdt.wdtc;
                    wdt.fraction = 0;
                    wdt.synced = sim_now;
                    // Line time counts the watchdog in ticks; a count shorter
                    // than one second (a reset asked for at once) counts
                    // cycles, so that it comes.
                    wdt.by_cycles = sim_real_time || static_cast<std::uint64_t> (wdt.wdtc) < pclk () / 4;
                }
                return;
            }
            // Any other value, or 0x55 without 0xAA before it, leaves no feed begun.
            wdt.feed_aa = false;
            return;
        default:
            break;
    }
    bad_access ("WDT", address, true, value, "no such register (or read-only)");
}

// ---------------------------------------------------------------------------
// System control block.

std::uint32_t pllstat ()
{
    // Shows the values in effect, not those merely written: the configuration in bits 0-6, enable
    // and connect in bits 8-9, and the lock in bit 10.
    std::uint32_t stat = (scb.pllcfg_fed & 0x7FU) | ((scb.pllcon_fed & 3U) << 8);
    if ((scb.pllcon_fed & 1U) && sim_now >= scb.plock_at)
        stat |= 1U << 10;
    return stat;
}

void pll_feed (std::uint32_t address)
{
    const std::uint32_t cfg = scb.pllcfg;
    const std::uint32_t con = scb.pllcon;
    if ((con & 1U) != 0)
    {
        // With a 12 MHz crystal, PLLCFG 0x24 gives M 5 and P 2: CCLK is 60 MHz and CCO 240 MHz,
        // inside the range. P 1 would give 120 MHz and stop the run.
        const std::uint64_t m = (cfg & 0x1FU) + 1;
        const std::uint64_t p = 1ULL << ((cfg >> 5) & 3U);
        const std::uint64_t cclk_hz = XTAL_HZ * m;
        const std::uint64_t cco = cclk_hz * 2 * p;
        if (cco < 156000000 || cco > 320000000)
            sim_stop ("PLL: fed at 0x%08x with M %llu, P %llu: CCO %llu Hz outside 156-320 MHz (pc 0x%08x)",
                      address, static_cast<unsigned long long> (m), static_cast<unsigned long long> (p),
                      static_cast<unsigned long long> (cco), sim_pc ());
        if (cclk_hz > 60000000)
            sim_stop ("PLL: fed at 0x%08x for CCLK %llu Hz, above the chip's 60 MHz", address,
                      static_cast<unsigned long long> (cclk_hz));
    }
    if ((scb.pllcon_fed & 2U) && (con & 2U) && cfg != scb.pllcfg_fed)
        sim_stop ("PLL: PLLCFG changed by a feed while the PLL is connected (disconnect it first)");
    // The test looks at the state fed before, so enabling and connecting cannot share a feed: the
    // driver feeds the enable, waits for PLOCK, then feeds the connect bit.
    if ((con & 2U) && !(scb.pllcon_fed & 2U))
    {
        if ((con & 1U) == 0 || (scb.pllcon_fed & 1U) == 0 || sim_now < scb.plock_at)
            sim_stop ("PLL: connected by a feed before it is enabled and locked (PLOCK) (pc 0x%08x)",
                      sim_pc ());
    }
    if ((con & 1U) && !(scb.pllcon_fed & 1U))
        scb.plock_at = sim_now + 6000; // 100 us to lock
    if ((con & 1U) == 0)
        scb.plock_at = SIM_NEVER;
    // These take effect together at the feed, which is why the checks above compare the written
    // values with the old fed ones. The instruction cost follows, since CCLK may have changed.
    scb.pllcon_fed = con;
    scb.pllcfg_fed = cfg;
    recompute_cost ();
}

std::uint32_t scb_read (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case MAMCR:
            return scb.mamcr;
        case MAMTIM:
            return scb.mamtim;
        case MEMMAP:
            return scb.memmap;
        // PLLCON and PLLCFG read back what was written, fed or not; PLLSTAT tells what is in
        // effect.
        case PLLCON:
            return scb.pllcon;
        case PLLCFG:
            return scb.pllcfg;
        case PLLSTAT:
            return pllstat ();
        // PCON's bits act at the write and are not kept, so it reads 0 once the processor runs
        // again.
        case PCON:
            return 0;
        case PCONP:
            return scb.pconp;
        case VPBDIV:
            return scb.vpbdiv;
        case EXTINT:
            return scb.extint;
        case INTWAKE:
            return scb.intwake;
        case EXTMODE:
            return scb.extmode;
        case EXTPOLAR:
            return scb.extpolar;
        case RSID:
            return 1; // power-on reset
        case SCS:
            return scb.scs;
        default:
            break;
    }
    bad_access ("system control", address, false, 0, "no such register (or not modelled: the USB PLL, ...)");
    return 0;
}

void scb_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    const char *const name = "system control";
    // Another register written between 0xAA and 0x55 breaks the sequence: the feed is dropped, and
    // the PLL goes on with its old settings.
    if (scb.feed_aa && reg != PLLFEED)
        scb.feed_aa = false;
    switch (reg)
    {
        case MAMCR:
            if (value > 2)
                bad_access (name, address, true, value, "MAMCR: reserved value");
            scb.mamcr = value;
            return;
        case MAMTIM:
            if (value == 0 || value > 7)
                bad_access (name, address, true, value, "MAMTIM: reserved value");
            // The driver must turn the MAM off, set the timing, then turn it on again.
            if (scb.mamcr != 0)
                bad_access (name, address, true, value, "MAMTIM changed while the MAM is on (MAMCR not 0)");
            scb.mamtim = value;
            return;
        case MEMMAP:
            if (value != 1)
                bad_access (name, address, true, value,
                            "MEMMAP: the model maps only the user flash's vectors (1)");
            scb.memmap = value;
            return;
        case PLLCON:
            if (value & ~3U)
                bad_access (name, address, true, value, "PLLCON: reserved bits");
            scb.pllcon = value;
            return;
        case PLLCFG:
            if (value & ~0x7FU)
                bad_access (name, address, true, value, "PLLCFG: reserved bits");
            scb.pllcfg = value;
            return;
        case PLLFEED:
            if (value == 0xAA)
            {
                // An interrupt handler's write could fall between the two bytes. The feed is
                // accepted with IRQs masked in the processor, or with no channel enabled in the
                // VIC.
                if (!sim_irq_masked () && vic.enable != 0)
                    bad_access (
                        name, address, true, value,
                        "a PLL feed with interrupts enabled (the manual wants them off for the feed)");
                scb.feed_aa = true;
                return;
            }
            if (value == 0x55 && scb.feed_aa)
                pll_feed (address);
            scb.feed_aa = false;
            return;
        case PCON:
            if (value & ~3U)
                bad_access (name, address, true, value, "PCON: brown-out bits are not modelled");
            // Power-down is tested first, so with both bits set the run ends rather than idling.
            if (value & 2U)
            {
                sim_end (SIM_STATUS_DOWN);
                return;
            }
            if (value & 1U)
                sim_request_idle ();
            return;
        case PCONP:
            scb.pconp = value;
            return;
        case VPBDIV:
            if ((value & 3U) == 3U || (value & ~3U) != 0)
                bad_access (name, address, true, value, "VPBDIV: reserved value");
            scb.vpbdiv = value;
            return;
        case EXTINT:
            // Writing 1 clears a flag, and eint_update sets it again if the button still holds the
            // active level. The handler of a level-sensitive input must therefore mask its channel
            // or change the mode.
            scb.extint &= ~(value & 15U);
            eint_update ();
            return;
        case INTWAKE:
            scb.intwake = value;
            return;
        case EXTMODE:
        case EXTPOLAR:
        {
            std::uint32_t &field = reg == EXTMODE ? scb.extmode : scb.extpolar;
            // Only bits that differ are checked, so rewriting the same value with the interrupt
            // enabled passes. EINT0 to EINT3 are consecutive channels from 14 on.
            const std::uint32_t changed = (field ^ value) & 15U;
            // Changed only with the channel's interrupt disabled (UM10139).
            for (unsigned int i = 0; i < 4; i++)
                if ((changed & (1U << i)) && (vic.enable & (1U << (VIC_EINT0 + i))))
                    bad_access (name, address, true, value,
                                "EXTMODE/EXTPOLAR changed with the external interrupt enabled in the VIC");
            field = value & 15U;
            return;
        }
        case SCS:
            if (value != 0)
                bad_access (name, address, true, value, "SCS: the fast GPIO ports are not modelled");
            scb.scs = value;
            return;
        default:
            break;
    }
    bad_access (name, address, true, value, "no such register (or read-only, or not modelled)");
}

// ---------------------------------------------------------------------------
// Pins and GPIO.

std::uint32_t gpio_read (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case IO0PIN:
        {
            // Reads the levels at the pins, not the latch: an input reads what the outside drives,
            // and IO0SET gives the latch.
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
            // Port 1 has nothing attached: outputs read their latch and inputs read 1, as if
            // pulled up. The pin functions are not considered.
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

// SET and CLR change just the bits written as 1, while a write to a PIN register replaces the
// whole latch.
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
    // A write may have moved the card's select line, by its latch or by its direction, so the card
    // is told before its next byte.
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
    // Giving the select pin to another function takes it away from GPIO, and the card is then
    // deselected.
    card_select_update ();
}

// ---------------------------------------------------------------------------
// VIC: vectored slots 0-15 by priority, then the non-vectored IRQs.

std::uint32_t vic_irq_status ()
{
    // Raised by a device or by software, enabled, and not routed to FIQ.
    return (vic.raw | vic.soft) & vic.enable & ~vic.select;
}

// The priority the VIC would present now (0-15 a slot, 16 non-vectored, 17
// none), of those above the one in service.
unsigned int vic_pending_priority ()
{
    const std::uint32_t status = vic_irq_status ();
    // 17 stands for nothing in service. Smaller numbers are more urgent, so a slot must be below
    // current to interrupt it: with slot 3 in service, slot 1 is presented and slot 5 waits.
    const unsigned int current = vic.depth > 0 ? vic.service [vic.depth - 1] : 17;
    std::uint32_t vectored = 0;
    for (unsigned int slot = 0; slot < 16; slot++)
    {
        if ((vic.cntl [slot] & 0x20U) == 0)
            continue;
        // The low five bits name the channel and bit 5 enables the slot: 0x27 vectors channel 7,
        // UART1.
        const std::uint32_t bit = 1U << (vic.cntl [slot] & 0x1FU);
        vectored |= bit;
        if ((status & bit) && slot < current)
            return slot;
    }
    // A channel with an enabled slot is left out here even if its slot is blocked now; otherwise
    // it would reach the default handler. Non-vectored interrupts wait for any in service.
    if ((status & ~vectored) && current > 16)
        return 16;
    return 17;
}

// Raw state is rebuilt from the devices' flags rather than stored as events. A handler must
// therefore clear the cause in the device, or the interrupt returns once VICVectAddr is written.
void vic_update ()
{
    std::uint32_t raw = 0;
    if (wdt.wdmod & 8U)
        raw |= 1U << VIC_WDT;
    if (timer0.ir & 0xFFU)
        raw |= 1U << VIC_TIMER0;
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
            // This read has an effect: it marks the interrupt as in service. A read for another
            // purpose would block that priority until a write takes it off.
            const unsigned int priority = vic_pending_priority ();
            // A priority is pushed only if it is below the one on top, so the values 0-16 can nest
            // 17 deep at most and fit the 18 entries. With nothing pending the default vector is
            // returned and nothing is pushed.
            if (priority < 17)
                vic.service [vic.depth++] = priority;
            return priority < 16 ? vic.vect [priority] : vic.defvect;
        }
        case VICDefVectAddr:
            return vic.defvect;
        default:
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
            // Writing 1 enables and writing 0 changes nothing; disabling goes through VICIntEnClr.
            // Code that owns one channel thus needs no read and write back.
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
            // The value written does not matter. Each handler must end with this write, or
            // interrupts of its priority and below stay blocked.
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
                // A disabled slot may name any channel, so clearing the slots with 0 is accepted.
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

// After every change: the interrupt lines and the next moment a device
// changes by itself.
void sim_update ()
{
    // Works on the state as it stands: callers must bring the devices up to sim_now first if time
    // has passed.
    vic_update ();
    std::uint64_t due = std::min ({uart_due (uart0), uart_due (uart1), timer_due (), rtc_due (), wdt_due ()});
    if (spi.busy)
        due = std::min (due, spi.done_at);
    // The lock raises the PLL's VIC channel with no register access, so it must count as an event
    // until it has happened.
    if ((scb.pllcon_fed & 1U) && sim_now < scb.plock_at)
        due = std::min (due, scb.plock_at);
    sim_due = due;
}

void check_alignment (std::uint32_t address, unsigned int size, bool write, std::uint32_t value)
{
    if ((address & 3U) != 0 || size == 0)
        bad_access ("VPB", address, write, value, "an access off a register's word");
}
} // namespace

// ---------------------------------------------------------------------------

void sim_chip_reset ()
{
    scb = scb_t{};
    pins = pins_t{};
    // The fresh record has no power bit, and need_power would refuse each access to it, so its
    // identity is set again after the clearing.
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
    // Needs the cleared clock registers; without it the cost would stay 0 and instructions would
    // take no time.
    recompute_cost ();
    emu_spi_card_reset ();
    sim_update ();
}

std::uint64_t sim_cycle_cost ()
{
    return scb.cost;
}

std::uint32_t sim_vpb_read (std::uint32_t offset, unsigned int size)
{
    const std::uint32_t address = 0xE0000000U + offset;
    check_alignment (address, size, false, 0);
    // Offset 0x10014 splits into block 0x10000 and register 0x14, UART1's line status.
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
    // A read may pop a FIFO, acknowledge an interrupt or let time pass, so the lines are derived
    // again before the processor goes on.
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
    // The VIC's answer depends on the other devices, so these are caught up first; a peripheral's
    // own read handler syncs just its device.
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
    // Called after the devices have moved, so the interrupts they raised and their next moments
    // are taken from the new state.
    sim_update ();
}

bool sim_irq_line ()
{
    return vic.irq;
}

bool sim_wake_line ()
{
    // Leaves out what is in service: a pending interrupt of lower priority wakes the processor
    // although sim_irq_line stays false for it.
    return vic_irq_status () != 0;
}

void sim_tick ()
{
    sim_chip_advance ();
    // A second's worth of PCLK periods goes through the same matching as in real time, so matches
    // within the second are still acted on.
    timer_advance (pclk ());
    // The RTC's clock counts only while it is enabled and powered in PCONP.
    if ((rtc.ccr & 1U) && (scb.pconp & PCRTC))
        rtc_second ();
    if (!wdt.by_cycles)
        wdt_advance (pclk () / 4);
    sim_update ();
}

void sim_press_shutdown ()
{
    // The button stays pressed until sim_chip_reset, so a second call changes nothing.
    if (pins.shutdown_pressed)
        return;
    pins.shutdown_pressed = true;
    if (pin_function (PIN_SHUTDOWN) == 2)
    {
        // In edge mode the flag is raised here, once, for the falling edge; level mode is left to
        // eint_update. With the pin not set to EINT2 no flag rises, but a GPIO read still sees it
        // low.
        const bool edge = (scb.extmode & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        const bool rising = (scb.extpolar & (1U << BOARD_EINT_SHUTDOWN)) != 0;
        if (edge && !rising)
            scb.extint |= 1U << BOARD_EINT_SHUTDOWN;
    }
    eint_update ();
    sim_update ();
}

unsigned int sim_uart1_fifo_count ()
{
    return uart1.rx_count;
}

bool sim_uart1_ready ()
{
    // The mask 0xBF takes in DLAB, so a port whose divisor is still open for writing is not ready.
    // The source can ask this first, as sim_uart1_receive would stop the run for most of these
    // faults.
    return (scb.pconp & PCUART1) && (uart1.lcr & 0xBFU) == 0x03U && uart1.fifo_on &&
           pin_function (PIN_RXD1) == 1 && uart_baud_right (uart1);
}

void sim_uart1_receive (unsigned char byte)
{
    if ((scb.pconp & PCUART1) == 0 || pin_function (PIN_RXD1) != 1)
        sim_stop (
            "UART1: a byte from the receiver while UART1 is off or P0.9 is not RXD1 (the byte is lost)");
    else if ((uart1.lcr & 0xBFU) != 0x03U)
        sim_stop ("UART1: a byte from the receiver while LCR is 0x%02x: the receiver sends 8N1 (DLAB clear)",
                  uart1.lcr);
    else
        uart_check_baud (uart1, "a byte received");
    // The checks above may have ended the run; the byte is then not stored, and the records stay
    // as they were at the fault.
    if (sim_ended ())
        return;
    // On a full FIFO the new byte is lost and the 16 held are kept. The firmware learns of it from
    // bit 1 of the line status.
    if (uart1.rx_count == 16)
    {
        uart1.overrun = true;
        sim_measure.overruns++;
    }
    else
    {
        const unsigned int at = (uart1.rx_head + uart1.rx_count) % 16;
        uart1.rx [at] = byte;
        // The arrival time travels with the byte, so uart_read can tell how long it waited in the
        // FIFO.
        uart1.rx_at [at] = sim_now;
        uart1.rx_count++;
        sim_measure.deepest_fifo = std::max (sim_measure.deepest_fifo, uart1.rx_count);
    }
    // Each arrival, even a lost one, puts the time-out off by four characters: about 8.3 ms with
    // divisor 195 at PCLK 15 MHz.
    uart1.timeout_at = sim_now + 4 * uart_char_cycles (uart1);
    sim_update ();
}

std::uint64_t sim_uart1_timeout_at ()
{
    // An empty FIFO has no time-out, although reading its last byte has left a moment in the
    // field.
    return uart1.rx_count > 0 ? uart1.timeout_at : SIM_NEVER;
}

bool sim_gps_powered ()
{
    // The level alone is not enough, as a floating pin reads high. The pin must be GPIO and driven
    // as an output, so the receiver stays off until the firmware switches it on.
    return pin_level (PIN_GPS_POWER) && pin_function (PIN_GPS_POWER) == 0 &&
           (pins.io0dir & (1U << PIN_GPS_POWER));
}
