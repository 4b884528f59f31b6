// UART0 (the console) and UART1 (the GPS receiver): FIFOs, trigger levels,
// LSR, IIR's priorities, the baud.
#include <algorithm>
#include <cstdio>

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// UARTs.

static std::uint32_t uart_divisor (const uart_t &u)
{
    // DLM 1 and DLL 0x86 give 256 + 134 = 390.
    return (u.dlm << 8) | u.dll;
}

// Bit rate from PCLK, the divisor and the fractional divider (0: none).
static double uart_baud (const uart_t &u)
{
    const std::uint32_t divisor = uart_divisor (u);
    const std::uint32_t divadd = u.fdr & 15U;
    const std::uint32_t mul = (u.fdr >> 4) & 15U;
    // An unset divisor or a zero multiplier gives 0, which uart_baud_right rejects, and keeps both
    // out of the division below.
    if (divisor == 0 || mul == 0)
        return 0;
    // PCLK 60 MHz, divisor 390 and FDR 0x10 (multiplier 1, addend 0) give 60000000 / 6240, about
    // 9615 bit/s.
    return static_cast<double> (pclk ()) /
           (16.0 * divisor * (1.0 + static_cast<double> (divadd) / static_cast<double> (mul)));
}

static bool uart_baud_right (const uart_t &u)
{
    const double baud = uart_baud (u);
    const double want = u.want_baud;
    // The two differences make up an absolute one: 9615 against a wanted 9600 is off by 15, within
    // the 192 allowed.
    return baud > 0 && (baud - want) <= want * 0.02 && (want - baud) <= want * 0.02;
}

static void uart_check_baud (const uart_t &u, const char *what)
{
    if (!uart_baud_right (u))
        sim_stop ("UART%u: %s at %.1f bit/s (divisor %u, FDR 0x%02x, PCLK %llu Hz); the board wants %u bit/s "
                  "within 2%%",
                  u.number, what, uart_baud (u), uart_divisor (u), u.fdr,
                  static_cast<unsigned long long> (pclk ()), u.want_baud);
}

// One character (start, 8 data, stop) in cycles.
static std::uint64_t uart_char_cycles (const uart_t &u)
{
    // Zero is raised to 1 here and for the multiplier: a character then lasts at least a cycle, so
    // uart_tx_sync's loop moves on, and nothing divides by zero.
    const std::uint64_t divisor = std::max<std::uint32_t> (uart_divisor (u), 1);
    const std::uint64_t divadd = u.fdr & 15U;
    const std::uint64_t mul = std::max<std::uint64_t> ((u.fdr >> 4) & 15U, 1);
    const std::uint64_t hz = pclk ();
    // Ten bits of 16 divisor periods make the 160. The whole is done in integers and rounded up,
    // so that a character never ends early. With divisor 390 and FDR 0x10 it is 62400 PCLK
    // periods, 1.04 ms at 60 MHz.
    return (160 * divisor * (mul + divadd) * SIM_CYCLE_HZ + hz * mul - 1) / (hz * mul);
}

void uart_tx_sync (uart_t &u)
{
    // tx_busy stands for the character on the line, tx_count for those waiting behind it. A late
    // call catches up on several at once.
    while (u.tx_busy && sim_now >= u.tx_done)
    {
        if (u.tx_count > 0)
        {
            u.tx_count--;
            // Counted from the last character's end, not from sim_now, so late calls add no gaps.
            // With tx_done 1000, characters of 100 cycles, 3 waiting and now 1250, the loop takes
            // all three and leaves tx_done at 1300.
            u.tx_done += uart_char_cycles (u);
            // Raised when the last waiting byte moves to the line, a whole character before the
            // transmitter falls idle.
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

static bool uart_rda (const uart_t &u)
{
    // A level, not a latch: it goes away as soon as reads bring the count below the trigger.
    return u.rx_count >= u.trigger;
}

static bool uart_cti (const uart_t &u)
{
    // This reports bytes left below the trigger level. Each byte received or read moves timeout_at
    // on.
    return u.rx_count > 0 && sim_now >= u.timeout_at;
}

// IIR's interrupt identification (bit 0 set: none).
std::uint32_t uart_iir (const uart_t &u)
{
    // The order of the tests is the priority: the first source found hides those after it until it
    // is gone. Nothing is cleared here, so vic_update can ask at any time; the clearing is left to
    // uart_read.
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
    // A timeout already reached is left out, or the UART would go on naming a time in the past.
    if (u.rx_count > 0 && sim_now < u.timeout_at)
        due = std::min (due, u.timeout_at);
    return due;
}

static void uart_output (uart_t &u, unsigned char byte)
{
    // UART1's sent bytes go through the same checks and timing but are not shown anywhere.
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
            // With DLAB set, offsets 0 and 4 reach the divisor latches, and the FIFO is left
            // alone.
            if (dlab)
                return u.dll;
            if (u.rx_count == 0)
                return 0;
            const unsigned char byte = u.rx [u.rx_head];
            const std::uint64_t arrived = u.rx_at [u.rx_head];
            u.rx_head = (u.rx_head + 1) % 16;
            u.rx_count--;
            // The timeout restarts even when this read emptied the FIFO; its users test rx_count
            // first, so the stale time does no harm.
            u.timeout_at = sim_now + 4 * uart_char_cycles (u);
            if (u.number == 1)
            {
                sim_measure.bytes_read++;
                // Latency runs from the byte's arrival in the FIFO to this read, in cycles.
                sim_measure.worst_latency = std::max (sim_measure.worst_latency, sim_now - arrived);
                sim_measure.deepest_ring = std::max (sim_measure.deepest_ring, sim_ring_fill ());
                sim_source_fifo_read ();
            }
            return byte;
        }
        case UIER:
            return dlab ? u.dlm : u.ier;
        case UIIR:
        {
            const std::uint32_t iir = uart_iir (u) | (u.fifo_on ? 0xC0U : 0U);
            // Reading IIR clears the THRE interrupt only if that is what it reported. With an
            // overrun and THRE both enabled and pending, the read gives 0x06 and THRE stays for a
            // later one.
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
                // One wait can span several polls, as events cut the skip short. Its start is kept
                // from the first poll until LSR shows THRE.
                if (!u.thre_waiting)
                {
                    u.thre_waiting = true;
                    u.thre_wait_from = sim_now;
                }
                // The FIFO empties when its last byte moves to the line: with 3 waiting, tx_done
                // 1000 and characters of 100 cycles, at 1000 + 2 * 100 = 1200.
                std::uint64_t when = u.tx_done + uart_char_cycles (u) * (u.tx_count - 1);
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
            if (u.tx_count == 0)
                lsr |= 0x20U;
            // Bit 6 needs the line idle too, so it sets one character after bit 5.
            if (u.tx_count == 0 && !u.tx_busy)
                lsr |= 0x40U;
            // Reading LSR clears the overrun, and the interrupt it raised, so this must come after
            // the bit is taken into lsr.
            u.overrun = false;
            if ((lsr & 0x20U) && u.thre_waiting)
            {
                u.thre_waiting = false;
                sim_measure.thre_wait_cycles += sim_now - u.thre_wait_from;
            }
            return lsr;
        }
        case UMSR:
            if (u.number == 1)
                return 0;
            break;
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
    // UART0 has no modem registers: MCR (0x10) and MSR (0x18) are reserved
    // in its map, as every offset no register has.
    bad_access (u.number == 0 ? "UART0" : "UART1", address, false, 0, "no such register");
    return 0;
}

void uart_write (uart_t &u, std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    const char *const name = u.number == 0 ? "UART0" : "UART1";
    need_power (name, u.pconp, address, true, value);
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
            if ((u.ter & 0x80U) == 0)
                bad_access (name, address, true, value, "THR written while the transmitter is off (TER)");
            if (pin_function (u.number == 0 ? PIN_TXD0 : PIN_TXD1) != 1)
                bad_access (name, address, true, value,
                            "THR written while its TXD pin is not selected (PINSEL0)");
            if ((u.lcr & 0x3FU) != 0x03U)
                bad_access (name, address, true, value, "THR written with a frame other than 8N1 (LCR)");
            uart_check_baud (u, "a byte sent");
            // Sixteen can wait besides the character on the line, so 17 writes in a row fit an
            // idle transmitter.
            if (u.tx_count >= 16)
                bad_access (name, address, true, value,
                            "THR written with the transmit FIFO full (the byte is lost)");
            // A write to THR takes back a pending THRE interrupt. With the line idle the byte goes
            // straight out and leaves the FIFO empty, so the interrupt is raised again at once,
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
            if (value & 2U)
            {
                // Only the count and the head matter; the old bytes stay in the array unread.
                u.rx_count = 0;
                u.rx_head = 0;
                u.timeout_at = SIM_NEVER;
            }
            // Waiting bytes go, but the character on the line still finishes: tx_busy and tx_done
            // are untouched.
            if (value & 4U)
                u.tx_count = 0;
            static constexpr std::array<unsigned int, 4> levels{1, 4, 8, 14};
            // Bits 6 and 7 pick the level: 0x81 gives index 2, so 8 bytes.
            u.trigger = levels [(value >> 6) & 3U];
            return;
        }
        case ULCR:
            if ((value & 0x40U) != 0)
                bad_access (name, address, true, value, "LCR: break control is not modelled");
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
            // Only the transmit enable, bit 7, is kept; a THR write tests it.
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

} // namespace chip

using namespace chip;

unsigned int sim_uart1_fifo_count ()
{
    return uart1.rx_count;
}

bool sim_uart1_ready ()
{
    // The conditions sim_uart1_receive stops the run for, and the FIFO enable, asked without
    // stopping. The mask 0xBF keeps DLAB and leaves out the break bit, so LCR 0x83 is not ready.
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
    // A byte that failed a check above must not reach the FIFO.
    if (sim_ended ())
        return;
    // On overrun the 16 bytes waiting stay and the new one is lost.
    if (uart1.rx_count == 16)
    {
        uart1.overrun = true;
        sim_measure.overruns++;
    }
    else
    {
        // The free place after the newest byte: head 14 and 5 waiting give 19 % 16 = 3.
        const unsigned int at = (uart1.rx_head + uart1.rx_count) % 16;
        uart1.rx [at] = byte;
        uart1.rx_at [at] = sim_now;
        uart1.rx_count++;
        sim_measure.deepest_fifo = std::max (sim_measure.deepest_fifo, uart1.rx_count);
    }
    // A byte lost to an overrun restarts the timeout as well.
    uart1.timeout_at = sim_now + 4 * uart_char_cycles (uart1);
    // Last, so that it finds the new count, overrun and timeout in place.
    sim_update ();
}

std::uint64_t sim_uart1_timeout_at ()
{
    // timeout_at keeps an old value after reads have emptied the FIFO, hence the test.
    return uart1.rx_count > 0 ? uart1.timeout_at : SIM_NEVER;
}
