// The LPC2148 board layer: its start and end, the interrupt controller, the
// clocks, the console (UART0, polled), the halt with its reason and the
// orderly end. The other devices have files of their own.
#include <array>
#include <cstdio>

#include "hal/emu/mod_lpc21XXemu_reason.h"
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"
// The trace switch is the firmware's: the board layer traces when the
// firmware does.
#include "util/mod_util.h"

// The vectors at address 0 (the start code).
extern "C" const std::uint32_t lpc2148_vectors [8];

// Interrupts that reached the default vector: a source enabled without a
// slot, or one that went away before the controller was read.
volatile std::uint32_t lpc2148_vic_spurious = 0;

namespace
{
// TRUE once a halt has begun: a halt inside it only ends it.
boolean lpc2148_halting = FALSE;

// ---------------------------------------------------------------------------
// Console.

constexpr unsigned int LPC2148_CONSOLE_BAUD = 9600;

// UART0 set up (by lpc21XX_init, or by a halt that comes first); whether
// the firmware has opened it is the contract's.
boolean lpc2148_uart0_ready = FALSE;

// ---------------------------------------------------------------------------
// The reason told for the next halt, and the note for the end of the run,
// each composed into its line at once (the board copies the texts; a longer
// line is cut).

template <unsigned int Size>
struct lpc2148_line_t
{
    std::array<char, Size> text;
    std::uint32_t length;
};
lpc21XX_reason_t lpc2148_halt_reason = LPC21XX_REASON_NONE;
lpc2148_line_t<192> lpc2148_halt_line{};
lpc2148_line_t<160> lpc2148_note_line{};

template <unsigned int Size>
void lpc2148_line_put (char ch, void *context)
{
    auto &line = *static_cast<lpc2148_line_t<Size> *> (context);
    if (line.length + 2 < Size)
        line.text [line.length++] = ch;
}

template <unsigned int Size>
void lpc2148_line_end (lpc2148_line_t<Size> &line)
{
    if (line.length > 0 && line.text [line.length - 1] != '\n')
        line.text [line.length++] = '\n';
    line.text [line.length] = '\0';
}

void lpc2148_spurious_irq () LPC2148_IRQ_HANDLER;
void lpc2148_spurious_irq ()
{
    lpc2148_vic_spurious = lpc2148_vic_spurious + 1;
    VICVectAddr = VICVectAddr_DONE;
}

// The interrupt controller at rest: every source an IRQ and disabled, no
// slot in use, the default vector counting what reaches it.
void lpc2148_vic_setup ()
{
    VICIntEnClr = VIC_ALL_CHANNELS;
    VICIntSelect = VIC_NONE;
    VICSoftIntClear = VIC_ALL_CHANNELS;
    for (unsigned int slot = 0; slot < VIC_VECTOR_SLOTS; slot++)
    {
        VICVectCntlN (slot) = 0;
        VICVectAddrN (slot) = 0;
    }
    VICDefVectAddr = LPC2148_IRQ_ADDRESS (lpc2148_spurious_irq);
    VICVectAddr = VICVectAddr_DONE;
}

// The layer's end: its trace and the timer stopped. Asserts nothing, as a
// failed assertion ends here.
void lpc2148_term ()
{
    if (debug_trace)
        lpc2148_printf ("lpc21XX_term\n");
    lpc2148_timer0_halt ();
}

// The layer ended once, whatever ends the run. A halt comes through here,
// so nothing here may assert: the lifecycle's end is the contract's reset,
// its precondition (initialised) checked just before.
void lpc2148_end ()
{
    if (!lpc2148_halting)
    {
        lpc2148_halting = TRUE;
        if (lpc21XX_contract_initialised ())
        {
            lpc21XX_contract_lifecycle_reset ();
            lpc2148_term ();
        }
    }
}

void lpc2148_hex (std::array<char, 11> &text, std::uint32_t value)
{
    text [0] = '0';
    text [1] = 'x';
    for (unsigned int i = 0; i < 8; i++)
    {
        const std::uint32_t digit = (value >> (28U - 4U * i)) & 0xFU;
        text [2 + i] = static_cast<char> (digit < 10U ? '0' + digit : 'A' + digit - 10U);
    }
    text [10] = '\0';
}
} // namespace

// ---------------------------------------------------------------------------
// Interrupt controller.

void lpc2148_vic_vector (unsigned int slot, unsigned int channel, std::uint32_t handler)
{
    UTIL_ASSERT (slot < VIC_VECTOR_SLOTS);
    UTIL_ASSERT (channel <= VICVectCntl_CHANNEL_MASK);
    VICIntEnClr = lpc2148_bit (channel);
    VICVectAddrN (slot) = handler;
    VICVectCntlN (slot) = VICVectCntl_ENABLE | channel;
}

void lpc2148_vic_enable (unsigned int channel)
{
    VICIntEnable = lpc2148_bit (channel);
}

void lpc2148_vic_disable (unsigned int channel)
{
    VICIntEnClr = lpc2148_bit (channel);
}

// ---------------------------------------------------------------------------
// Clocks.

std::uint32_t lpc2148_pclk_hz ()
{
    const std::uint32_t connected = PLLSTAT_PLLE | PLLSTAT_PLLC;
    const std::uint32_t cclk = (PLLSTAT & connected) == connected ? BOARD_CCLK_HZ : BOARD_XTAL_HZ;
    switch (VPBDIV & VPBDIV_MASK)
    {
        case VPBDIV_FULL:
            return cclk;
        case VPBDIV_HALF:
            return cclk / 2U;
        default:
            return cclk / 4U;
    }
}

// PCLK / (16 x speed), rounded to the nearest.
std::uint32_t lpc2148_uart_divisor (unsigned int baud_rate)
{
    const std::uint32_t sixteenths = 16U * static_cast<std::uint32_t> (baud_rate);
    return (lpc2148_pclk_hz () + sixteenths / 2U) / sixteenths;
}

// ---------------------------------------------------------------------------
// Console: UART0, polled.

void lpc2148_uart0_setup (unsigned int baud_rate)
{
    PCONP.set_bits (PCONP_PCUART0);
    PINSEL0.clear_bits ((PINSEL_MASK << (2U * PIN_TXD0)) | (PINSEL_MASK << (2U * PIN_RXD0)));
    PINSEL0.set_bits ((PINSEL_P0_0_TXD0 << (2U * PIN_TXD0)) | (PINSEL_P0_1_RXD0 << (2U * PIN_RXD0)));
    const std::uint32_t divisor = lpc2148_uart_divisor (baud_rate);
    U0IER = 0;
    U0LCR = ULCR_DLAB | ULCR_WLS_8 | ULCR_SBS_1 | ULCR_PARITY_NONE;
    U0DLL = divisor & UDL_BYTE_MASK;
    U0DLM = (divisor >> 8) & UDL_BYTE_MASK;
    U0LCR = ULCR_WLS_8 | ULCR_SBS_1 | ULCR_PARITY_NONE;
    U0FCR = UFCR_FIFO_ENABLE | UFCR_RX_RESET | UFCR_TX_RESET;
    lpc2148_uart0_ready = TRUE;
}

namespace
{
// Waits for room in the transmit FIFO (U0LSR THRE); when the bound runs out
// (the port is stuck) the byte is written anyway and lost.
void lpc2148_uart0_send (unsigned char ch)
{
    if (!lpc2148_uart0_ready)
        lpc2148_uart0_setup (LPC2148_CONSOLE_BAUD);
    for (std::uint32_t poll = 0; poll < LPC2148_UART_POLLS && (U0LSR & ULSR_THRE) == 0; poll++)
        ;
    U0THR = ch;
}
} // namespace

void lpc2148_console_put (char ch)
{
    if (ch == '\n')
        lpc2148_uart0_send ('\r');
    lpc2148_uart0_send (static_cast<unsigned char> (ch));
}

void lpc2148_console_text (const char *text)
{
    for (; *text != '\0'; text++)
        lpc2148_console_put (*text);
}

// Waits until the transmitter is empty (U0LSR TEMT); when the bound runs
// out, whatever is left is abandoned.
void lpc2148_console_drain ()
{
    if (!lpc2148_uart0_ready)
        return;
    for (std::uint32_t poll = 0; poll < LPC2148_UART_POLLS && (U0LSR & ULSR_TEMT) == 0; poll++)
        ;
}

void lpc2148_printf (const char *format, ...)
{
    std::va_list args;
    va_start (args, format);
    lpc21XX_console_vprintf (format, args);
    va_end (args);
}

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    return lpc21XX_contract_uart_baud_supported (baud_rate);
}

// The console's interrupts are never used: output is polled, and so is
// input.
void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart0_init (baud_rate);
    static_cast<void> (enable_interrupts);
    lpc2148_console_drain ();
    lpc2148_uart0_setup (baud_rate);
}

// The port stays set up for the layer's own last words (down, halt).
void lpc21XX_uart0_term ()
{
    lpc21XX_contract_uart0_term ();
    lpc2148_console_drain ();
}

// Trace text and the assertions' messages come through here: it asserts
// nothing, and sets the port up if the firmware has not.
void lpc21XX_uart0_putc (unsigned char ch)
{
    lpc2148_uart0_send (ch);
}

// Waits for a byte (U0LSR RDR); when the bound runs out (a few seconds
// without one) the console's input counts as ended: 255.
unsigned char lpc21XX_uart0_getc ()
{
    lpc21XX_contract_uart0_use ();
    for (std::uint32_t poll = 0; poll < LPC2148_UART_POLLS; poll++)
        if ((U0LSR & ULSR_RDR) != 0)
            return static_cast<unsigned char> (U0RBR & UDL_BYTE_MASK);
    return 255;
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    if (!lpc21XX_contract_uart0_gets (buffer, length))
        return 0;
    unsigned int count = 0;
    while (count + 1 < length)
    {
        const unsigned char ch = lpc21XX_uart0_getc ();
        if (ch == 255)
            break;
        buffer [count++] = ch;
        if (ch == '\n')
            break;
    }
    buffer [count] = '\0';
    return count;
}

// The receive FIFO's trigger level, 0-3: 1, 4, 8 or 14 bytes.
void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart0_use ();
    UTIL_ASSERT (value <= UFCR_RX_TRIGGER_MAX);
    U0FCR = UFCR_FIFO_ENABLE | (static_cast<std::uint32_t> (value) << UFCR_RX_TRIGGER_SHIFT);
}

// ---------------------------------------------------------------------------
// Lifecycle. The board has no command line: argc and argv are ignored.

boolean lpc21XX_init (int argc, char **argv)
{
    static_cast<void> (argc);
    static_cast<void> (argv);
    lpc21XX_contract_init ();
    // Only the console and the clock are powered from the start; every
    // other device when the firmware opens it.
    PCONP = PCONP_PCUART0 | PCONP_PCRTC;
    lpc2148_uart0_setup (LPC2148_CONSOLE_BAUD);
    lpc2148_rtc_setup ();
    lpc2148_vic_setup ();
    if (debug_trace)
        lpc2148_printf ("lpc21XX_init\n");
    lpc21XX_led_init ();
    lpc2148_irq_enable ();
    return TRUE;
}

boolean lpc21XX_term ()
{
    lpc21XX_contract_term ();
    lpc2148_term ();
    return TRUE;
}

void lpc21XX_halt_reason (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3)
{
    const std::uint32_t cpsr = lpc2148_irq_mask ();
    if (emu_halt_reason_replaces (lpc2148_halt_reason, reason))
    {
        lpc2148_halt_reason = reason;
        lpc2148_halt_line.length = 0;
        emu_halt_compose (reason, text1, text2, text3, lpc2148_line_put<192>, &lpc2148_halt_line);
        lpc2148_line_end (lpc2148_halt_line);
    }
    lpc2148_irq_restore (cpsr);
}

void lpc21XX_note (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3)
{
    const std::uint32_t cpsr = lpc2148_irq_mask ();
    lpc2148_note_line.length = 0;
    emu_note_compose (note, text1, text2, text3, lpc2148_line_put<160>, &lpc2148_note_line);
    lpc2148_line_end (lpc2148_note_line);
    lpc2148_irq_restore (cpsr);
}

// Works in every state, from interrupt context too: interrupts masked, the
// layer ended, the note, the reason and "HALT" said on the console, then a
// reset through the watchdog.
void lpc21XX_halt ()
{
    static_cast<void> (lpc2148_irq_mask ());
    lpc2148_end ();
    lpc2148_console_text (lpc2148_note_line.text.data ());
    lpc2148_console_text (lpc2148_halt_line.text.data ());
    lpc2148_console_text ("\nHALT\n");
    lpc2148_console_drain ();
    lpc2148_watchdog_reset ();
}

// The orderly end: the layer ended, the note and "DOWN" said, then power
// down with every interrupt masked, for good.
void lpc21XX_down ()
{
    lpc2148_end ();
    static_cast<void> (lpc2148_irq_mask ());
    VICIntEnClr = VIC_ALL_CHANNELS;
    lpc2148_console_text (lpc2148_note_line.text.data ());
    lpc2148_console_text ("\nDOWN\n");
    lpc2148_console_drain ();
    for (;;)
        PCON = PCON_PD;
}

// A fault of the processor (the start code's exception entries): a fault of
// the program, with the exception's name and the instruction's address.
void lpc2148_fault (unsigned int kind, std::uint32_t address)
{
    constexpr const char *names [] = {"undefined instruction", "software interrupt", "prefetch abort",
                                      "data abort", "fast interrupt"};
    const char *const name = kind < sizeof names / sizeof names [0] ? names [kind] : "exception";
    std::array<char, 11> where{};
    lpc2148_hex (where, address);
    lpc21XX_halt_reason (LPC21XX_REASON_FAULT, "pc", where.data (), name);
    lpc21XX_halt ();
}

// Idle until the next interrupt.
void lpc21XX_idle ()
{
    lpc2148_watchdog_idle ();
    PCON = PCON_IDL;
}

// The cheap checks: the vectors' checksum, the PLL locked and connected,
// the peripheral clock at the processor's, the console's divisor for
// 9600 bit/s at 60 MHz (390.6, rounded).
test_result_t lpc21XX_test ()
{
    std::uint32_t sum = 0;
    for (unsigned int i = 0; i < 8; i++)
        sum += lpc2148_vectors [i];
    TEST_CHECK (sum == 0);
    const std::uint32_t locked = PLLSTAT_PLLE | PLLSTAT_PLLC | PLLSTAT_PLOCK;
    TEST_CHECK ((PLLSTAT & locked) == locked);
    TEST_CHECK ((VPBDIV & VPBDIV_MASK) == VPBDIV_FULL);
    TEST_CHECK (lpc2148_uart_divisor (9600) == 391);
    TEST_CHECK (lpc21XX_uart_baud_supported (4800) && !lpc21XX_uart_baud_supported (4801));
    return 0;
}

void lpc21XX_delay (unsigned int count)
{
    for (unsigned int i = 0; i < count; i++)
        __asm__ __volatile__("");
}
