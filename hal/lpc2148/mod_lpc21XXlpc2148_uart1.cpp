// The GPS port: UART1 at the speed the firmware asks, 8N1, its FIFO on at
// the firmware's trigger level, and a receive interrupt (data available and
// character time-out) whose handler moves every received byte into a ring
// in RAM, so that no byte is lost while the firmware is busy. A byte that
// finds the ring full is dropped and counted; an overrun of the UART's own
// FIFO (U1LSR OE) is counted too.
//
// The ring's counts are free-running: the handler alone advances the head
// (bytes put), the reader alone the tail (bytes taken); the ring is empty
// exactly when they are equal, full when they are its size apart. The chip
// model reads them by their symbols to tell whether the firmware has taken
// every received byte.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

volatile std::uint32_t lpc2148_uart1_ring_head = 0;
volatile std::uint32_t lpc2148_uart1_ring_tail = 0;
unsigned char lpc2148_uart1_ring [LPC2148_UART1_RING_SIZE];
volatile std::uint32_t lpc2148_uart1_dropped = 0;
volatile std::uint32_t lpc2148_uart1_overruns = 0;

namespace
{
constexpr std::uint32_t LPC2148_UART1_RING_MASK = LPC2148_UART1_RING_SIZE - 1U;
// Bytes one drain takes at most: the receive FIFO holds 16, and a byte at
// the fastest supported speed takes longer than a drain's pass.
constexpr unsigned int LPC2148_UART1_DRAIN_MAX = 32;

// Reception through the interrupt (else the reader drains the port).
boolean lpc2148_uart1_interrupts = FALSE;
// TRUE while a line is open: a byte was handed over and it was no line
// feed.
boolean lpc2148_uart1_line_open = FALSE;
// lpc2148_stop_count when the open line began: a wait for its rest ends
// once the shutdown or power-fail input has been raised since.
std::uint32_t lpc2148_uart1_line_stops = 0;

// Between the ring's bytes and its counts, the compiler keeps every memory
// access on its side.
inline void lpc2148_barrier ()
{
    __asm__ __volatile__("" : : : "memory");
}

// Moves what the receiver holds into the ring (U1LSR RDR), counting
// overruns and the bytes that find the ring full. Each byte's slot is
// claimed (the head advanced) before U1RBR is read, so that whenever a byte
// leaves the UART's FIFO the head already counts it: an observer of the
// head and the FIFO (the chip model feeding the line) never sees a byte in
// neither. The reader cannot run inside the handler, so it never sees a
// claimed slot before its byte is in it.
void lpc2148_uart1_drain ()
{
    for (unsigned int i = 0; i < LPC2148_UART1_DRAIN_MAX; i++)
    {
        const std::uint32_t status = U1LSR;
        if ((status & ULSR_OE) != 0)
            lpc2148_uart1_overruns = lpc2148_uart1_overruns + 1U;
        if ((status & ULSR_RDR) == 0)
            break;
        const std::uint32_t head = lpc2148_uart1_ring_head;
        if (head - lpc2148_uart1_ring_tail >= LPC2148_UART1_RING_SIZE)
        {
            static_cast<void> (static_cast<std::uint32_t> (U1RBR));
            lpc2148_uart1_dropped = lpc2148_uart1_dropped + 1U;
            continue;
        }
        lpc2148_uart1_ring_head = head + 1U;
        lpc2148_uart1_ring [head & LPC2148_UART1_RING_MASK] =
            static_cast<unsigned char> (U1RBR & UDL_BYTE_MASK);
        lpc2148_barrier ();
    }
}

// Receive data available or character time-out: both end when the FIFO is
// read empty. The interrupt identification is read to acknowledge.
void lpc2148_uart1_irq () LPC2148_IRQ_HANDLER;
void lpc2148_uart1_irq ()
{
    static_cast<void> (static_cast<std::uint32_t> (U1IIR));
    lpc2148_uart1_drain ();
    VICVectAddr = VICVectAddr_DONE;
}

// The next byte of the ring, if any.
boolean lpc2148_uart1_take (unsigned char &ch)
{
    if (!lpc2148_uart1_interrupts)
        lpc2148_uart1_drain ();
    const std::uint32_t tail = lpc2148_uart1_ring_tail;
    if (lpc2148_uart1_ring_head == tail)
        return FALSE;
    lpc2148_barrier ();
    ch = lpc2148_uart1_ring [tail & LPC2148_UART1_RING_MASK];
    lpc2148_barrier ();
    lpc2148_uart1_ring_tail = tail + 1U;
    if (!lpc2148_uart1_line_open)
        lpc2148_uart1_line_stops = lpc2148_stop_count;
    lpc2148_uart1_line_open = (ch != '\n') ? TRUE : FALSE;
    return TRUE;
}

// lpc2148_stop_count when a wait begins: for the rest of an open line, the
// count when the line began, so that an input raised while the firmware was
// between two pieces of the line counts too.
std::uint32_t lpc2148_uart1_wait_since ()
{
    return lpc2148_uart1_line_open ? lpc2148_uart1_line_stops : lpc2148_stop_count;
}

// Idles until the next interrupt, unless a byte is in the ring or the
// inputs were raised since: IRQ is masked in the CPSR from the look to the
// idle, so that a byte the handler puts in the ring just after the look
// cannot leave the processor idle until some later interrupt. An enabled
// interrupt pending in the VIC ends idle mode with IRQ masked all the same;
// its handler runs as soon as IRQ is unmasked after it.
void lpc2148_uart1_idle (std::uint32_t since)
{
    const std::uint32_t cpsr = lpc2148_irq_mask ();
    if (lpc2148_uart1_ring_head == lpc2148_uart1_ring_tail && lpc2148_stop_count == since)
        PCON = PCON_IDL;
    lpc2148_irq_restore (cpsr);
}

// Waits for the next byte: the processor idles until an interrupt (the
// receive interrupt among them) and looks again. The receiver's data never
// ends on the board; what ends the wait without a byte (FALSE) is the
// shutdown or power-fail input raised since (lpc2148_stop_count no longer
// since): the firmware is stopping, and a receiver that stopped in the
// middle of a line would otherwise hold it here for good. The line counts
// as ended then.
boolean lpc2148_uart1_wait (unsigned char &ch, std::uint32_t since)
{
    while (!lpc2148_uart1_take (ch))
    {
        if (lpc2148_stop_count != since)
        {
            lpc2148_uart1_line_open = FALSE;
            return FALSE;
        }
        if (lpc2148_uart1_interrupts)
            lpc2148_uart1_idle (since);
    }
    return TRUE;
}
} // namespace

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart1_init (baud_rate);
    PCONP.set_bits (PCONP_PCUART1);
    PINSEL0.clear_bits ((PINSEL_MASK << (2U * PIN_TXD1)) | (PINSEL_MASK << (2U * PIN_RXD1)));
    PINSEL0.set_bits ((PINSEL_P0_8_TXD1 << (2U * PIN_TXD1)) | (PINSEL_P0_9_RXD1 << (2U * PIN_RXD1)));
    const std::uint32_t divisor = lpc2148_uart_divisor (baud_rate);
    U1IER = 0;
    U1LCR = ULCR_DLAB | ULCR_WLS_8 | ULCR_SBS_1 | ULCR_PARITY_NONE;
    U1DLL = divisor & UDL_BYTE_MASK;
    U1DLM = (divisor >> 8) & UDL_BYTE_MASK;
    U1LCR = ULCR_WLS_8 | ULCR_SBS_1 | ULCR_PARITY_NONE;
    U1FCR = UFCR_FIFO_ENABLE | UFCR_RX_RESET | UFCR_TX_RESET;
    static_cast<void> (static_cast<std::uint32_t> (U1LSR));
    lpc2148_uart1_interrupts = enable_interrupts;
    if (enable_interrupts)
    {
        lpc2148_vic_vector (LPC2148_SLOT_UART1, VIC_CHANNEL_UART1, LPC2148_IRQ_ADDRESS (lpc2148_uart1_irq));
        U1IER = UIER_RBR;
        lpc2148_vic_enable (VIC_CHANNEL_UART1);
    }
}

// Reception stops; what the ring holds stays for the next reads.
void lpc21XX_uart1_term ()
{
    lpc21XX_contract_uart1_term ();
    lpc2148_vic_disable (VIC_CHANNEL_UART1);
    U1IER = 0;
    PCONP.clear_bits (PCONP_PCUART1);
    lpc2148_uart1_interrupts = FALSE;
}

// Waits for room in the transmit FIFO (U1LSR THRE); when the bound runs out
// (the port is stuck) the byte is written anyway and lost. Trace text may
// come through here (the debug port 1): it asserts nothing, and a byte for
// a port that is not open is dropped.
void lpc21XX_uart1_putc (unsigned char ch)
{
    if (!lpc21XX_contract_uart1_open ())
        return;
    for (std::uint32_t poll = 0; poll < LPC2148_UART_POLLS && (U1LSR & ULSR_THRE) == 0; poll++)
        ;
    U1THR = ch;
}

// A wait that the shutdown or power-fail input ends gives a line feed, as
// the end of the receiver's data does.
unsigned char lpc21XX_uart1_getc ()
{
    lpc21XX_contract_uart1_use ();
    unsigned char ch = 0;
    return lpc2148_uart1_wait (ch, lpc2148_uart1_wait_since ()) ? ch : static_cast<unsigned char> ('\n');
}

// At the start of a line (the last byte handed over was a line feed, or
// none was yet) it returns 0 at once when no byte has come; once a line has
// begun it waits for the rest (lpc2148_uart1_wait), and returns what has
// come when the shutdown or power-fail input ends the wait.
unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    if (!lpc21XX_contract_uart1_gets (buffer, length))
        return 0;
    unsigned int count = 0;
    while (count < length)
    {
        unsigned char ch = 0;
        if (!lpc2148_uart1_take (ch))
        {
            if (!lpc2148_uart1_line_open || !lpc2148_uart1_wait (ch, lpc2148_uart1_line_stops))
                break;
        }
        buffer [count++] = ch;
        if (ch == '\n')
            break;
    }
    return count;
}

// The receive FIFO's trigger level, 0-3: 1, 4, 8 or 14 bytes; the
// character time-out hands over what stays below it.
void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart1_use ();
    UTIL_ASSERT (value <= UFCR_RX_TRIGGER_MAX);
    U1FCR = UFCR_FIFO_ENABLE | (static_cast<std::uint32_t> (value) << UFCR_RX_TRIGGER_SHIFT);
}
