// The LPC2148's registers that the board layer uses, by the names of the
// chip's user manual (UM10139), each with the bits it names beside it. A
// register is a zero-size constant object: assigning to it writes the
// register, reading it as a number reads the register, both as one volatile
// 32-bit access.
#ifndef ZENDREL_HAL_LPC2148_LPC2148_REGS_H
#define ZENDREL_HAL_LPC2148_LPC2148_REGS_H

#include <cstdint>

// Gives the chip's registers and their bits typed names that cost no table at run time. The
// address is part of each register's type, so an assignment, a read or a bit change goes through
// cell () straight to that one word. The bit constants are plain 32-bit values, combined with OR
// and shifted into place by the caller. Only the interrupt controller's slots are reached
// differently, through two functions that work out the address from a slot number. Nothing here
// keeps state or enforces an order, so the sequences some registers need are up to the drivers.
template <std::uintptr_t Address>
struct lpc2148_reg_t
{
    // volatile keeps the compiler from merging, dropping or reordering these accesses among
    // themselves; polling loops and feed sequences depend on it.
    static volatile std::uint32_t &cell () { return *reinterpret_cast<volatile std::uint32_t *> (Address); }
    // NOLINTNEXTLINE: a register is written through a constant object.
    void operator= (std::uint32_t value) const { cell () = value; }
    // Each mention of a register in an expression is a new read. Where reading has an effect, as
    // with U0RBR taking a byte from the FIFO, read once into a variable.
    operator std::uint32_t () const { return cell (); }
    // Read-modify-write of the bits of mask.
    void set_bits (std::uint32_t mask) const { cell () = cell () | mask; }
    // A load and then a store: a change made by an interrupt handler in between is overwritten, so
    // mask interrupts if a handler changes the same register. Do not use it or set_bits on flags
    // cleared by writing 1, as the store would also clear the other flags read as 1.
    void clear_bits (std::uint32_t mask) const { cell () = cell () & ~mask; }
    // For code that needs the number itself, at compile time, without an access.
    static constexpr std::uintptr_t address = Address;
};

// Bit n.
constexpr std::uint32_t lpc2148_bit (unsigned int n)
{
    // Cast before the shift so that bit 31 gives 0x80000000 without signed overflow. n must be
    // below 32.
    return static_cast<std::uint32_t> (1) << n;
}

// ---------------------------------------------------------------------------
// Pin connect block. Two bits per pin: PINSEL0 for P0.0-P0.15, PINSEL1 for
// P0.16-P0.31; 0 is GPIO, 1-3 the pin's other functions.
inline constexpr lpc2148_reg_t<0xE002C000> PINSEL0{};
inline constexpr lpc2148_reg_t<0xE002C004> PINSEL1{};
// Shifted by twice the pin's place in its register: RXD0, pin 1, takes 3 << 2 = 0x0C. Clear the
// field with this mask before setting a function, or the old bits stay mixed in.
inline constexpr std::uint32_t PINSEL_MASK = 3;
inline constexpr std::uint32_t PINSEL_GPIO = 0;
inline constexpr std::uint32_t PINSEL_FUNC1 = 1;
inline constexpr std::uint32_t PINSEL_FUNC2 = 2;
inline constexpr std::uint32_t PINSEL_FUNC3 = 3;
// The functions of the board's pins (UM10139, pin function select tables).
inline constexpr std::uint32_t PINSEL_P0_0_TXD0 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_1_RXD0 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_4_SCK0 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_5_MISO0 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_6_MOSI0 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_8_TXD1 = PINSEL_FUNC1;
inline constexpr std::uint32_t PINSEL_P0_9_RXD1 = PINSEL_FUNC1;
// The one board pin that needs its second function: 2 << 30 in PINSEL0.
inline constexpr std::uint32_t PINSEL_P0_15_EINT2 = PINSEL_FUNC2;
// P0.16 is the first pin of PINSEL1, so its shift is 0, not 32.
inline constexpr std::uint32_t PINSEL_P0_16_EINT0 = PINSEL_FUNC1;

// ---------------------------------------------------------------------------
// Legacy GPIO of port 0.
inline constexpr lpc2148_reg_t<0xE0028000> IO0PIN{};
// Ones written to IO0SET drive pins high and ones written to IO0CLR drive them low; zeros change
// nothing. One pin can thus be switched without a read-modify-write of the port.
inline constexpr lpc2148_reg_t<0xE0028004> IO0SET{};
// A 1 makes the pin an output.
inline constexpr lpc2148_reg_t<0xE0028008> IO0DIR{};
inline constexpr lpc2148_reg_t<0xE002800C> IO0CLR{};

// ---------------------------------------------------------------------------
// System control block: memory accelerator, PLL, power, VPB divider,
// memory map, external interrupts.
inline constexpr lpc2148_reg_t<0xE01FC000> MAMCR{};
// Change the timing only while MAMCR is MAMCR_DISABLED.
inline constexpr lpc2148_reg_t<0xE01FC004> MAMTIM{};
inline constexpr std::uint32_t MAMCR_DISABLED = 0;
inline constexpr std::uint32_t MAMCR_PARTIAL = 1;
inline constexpr std::uint32_t MAMCR_FULL = 2;
inline constexpr std::uint32_t MAMTIM_CYCLES_3 = 3; // fetch cycles at 60 MHz

inline constexpr lpc2148_reg_t<0xE01FC040> MEMMAP{};
// The vectors at address 0 are then taken from the flash.
inline constexpr std::uint32_t MEMMAP_USER_FLASH = 1;

// Values written to PLLCON and PLLCFG take effect only after PLLFEED_FIRST and then PLLFEED_SECOND
// are written to PLLFEED, with interrupts masked so that nothing comes between the two.
inline constexpr lpc2148_reg_t<0xE01FC080> PLLCON{};
inline constexpr lpc2148_reg_t<0xE01FC084> PLLCFG{};
inline constexpr lpc2148_reg_t<0xE01FC088> PLLSTAT{};
inline constexpr lpc2148_reg_t<0xE01FC08C> PLLFEED{};
inline constexpr std::uint32_t PLLCON_PLLE = lpc2148_bit (0);
// Connect only once PLLSTAT_PLOCK reads 1; before that the output is not yet a stable clock.
inline constexpr std::uint32_t PLLCON_PLLC = lpc2148_bit (1);
inline constexpr std::uint32_t PLLCFG_MSEL_SHIFT = 0;                       // M - 1, bits 4:0
inline constexpr std::uint32_t PLLCFG_PSEL_SHIFT = 5;                       // P = 1, 2, 4, 8 as 0-3, bits 6:5
// 12 MHz x 5 = 60 MHz, and 60 MHz x 2 x P of 2 gives the 240 MHz CCO. Together with the P field
// the value for PLLCFG is 0x24.
inline constexpr std::uint32_t PLLCFG_MSEL_60MHZ = 4U << PLLCFG_MSEL_SHIFT; // M = 5
inline constexpr std::uint32_t PLLCFG_PSEL_60MHZ = 1U << PLLCFG_PSEL_SHIFT; // P = 2
// What the PLL is really doing, as opposed to what was asked in PLLCON. lpc2148_pclk_hz wants both
// this and PLLSTAT_PLLC before it counts on 60 MHz; with either missing the processor runs from
// the crystal.
inline constexpr std::uint32_t PLLSTAT_PLLE = lpc2148_bit (8);
inline constexpr std::uint32_t PLLSTAT_PLLC = lpc2148_bit (9);
inline constexpr std::uint32_t PLLSTAT_PLOCK = lpc2148_bit (10);
inline constexpr std::uint32_t PLLFEED_FIRST = 0xAA;
inline constexpr std::uint32_t PLLFEED_SECOND = 0x55;

inline constexpr lpc2148_reg_t<0xE01FC0C0> PCON{};
// Set a device's bit before touching its registers, as lpc2148_uart0_setup does. lpc21XX_init
// assigns the whole register, 0x208 for UART0 and the clock, which switches the other devices off.
inline constexpr lpc2148_reg_t<0xE01FC0C4> PCONP{};
// Stops the processor only; devices run on and an interrupt wakes it.
inline constexpr std::uint32_t PCON_IDL = lpc2148_bit (0);
// Stops the oscillator too. A wake-up continues after the write, which is why lpc21XX_down writes
// it in an endless loop.
inline constexpr std::uint32_t PCON_PD = lpc2148_bit (1);
inline constexpr std::uint32_t PCONP_PCTIM0 = lpc2148_bit (1);
inline constexpr std::uint32_t PCONP_PCTIM1 = lpc2148_bit (2);
inline constexpr std::uint32_t PCONP_PCUART0 = lpc2148_bit (3);
inline constexpr std::uint32_t PCONP_PCUART1 = lpc2148_bit (4);
inline constexpr std::uint32_t PCONP_PCSPI0 = lpc2148_bit (8);
inline constexpr std::uint32_t PCONP_PCRTC = lpc2148_bit (9);

inline constexpr lpc2148_reg_t<0xE01FC100> VPBDIV{};
// 60 MHz / 4 = 15 MHz. lpc2148_pclk_hz also takes the remaining value, 3, as a quarter.
inline constexpr std::uint32_t VPBDIV_QUARTER = 0;
inline constexpr std::uint32_t VPBDIV_FULL = 1; // PCLK = CCLK
inline constexpr std::uint32_t VPBDIV_HALF = 2;
inline constexpr std::uint32_t VPBDIV_MASK = 3;

// A pending flag is cleared by writing 1 to it.
inline constexpr lpc2148_reg_t<0xE01FC140> EXTINT{};
inline constexpr lpc2148_reg_t<0xE01FC144> INTWAKE{};
inline constexpr lpc2148_reg_t<0xE01FC148> EXTMODE{};
inline constexpr lpc2148_reg_t<0xE01FC14C> EXTPOLAR{};
// Bit n of EXTINT, EXTMODE and EXTPOLAR is EINTn; EXTMODE 1 = edge
// sensitive, EXTPOLAR 0 = low level or falling edge.
inline constexpr std::uint32_t EXTINT_EINT0 = lpc2148_bit (0);
inline constexpr std::uint32_t EXTINT_EINT2 = lpc2148_bit (2);
inline constexpr std::uint32_t EXTMODE_EINT0 = lpc2148_bit (0);
inline constexpr std::uint32_t EXTMODE_EINT2 = lpc2148_bit (2);
// Both board inputs act on a falling edge, so for them these two bits are to be 0.
inline constexpr std::uint32_t EXTPOLAR_EINT0 = lpc2148_bit (0);
inline constexpr std::uint32_t EXTPOLAR_EINT2 = lpc2148_bit (2);

// ---------------------------------------------------------------------------
// UART0 and UART1 (16C550-like). RBR, THR and DLL share an offset, as do
// IER and DLM (DLL and DLM while LCR DLAB is set) and IIR and FCR.
inline constexpr lpc2148_reg_t<0xE000C000> U0RBR{};
inline constexpr lpc2148_reg_t<0xE000C000> U0THR{};
inline constexpr lpc2148_reg_t<0xE000C000> U0DLL{};
inline constexpr lpc2148_reg_t<0xE000C004> U0DLM{};
inline constexpr lpc2148_reg_t<0xE000C004> U0IER{};
inline constexpr lpc2148_reg_t<0xE000C008> U0IIR{};
// Write only, as a read returns U0IIR. set_bits would write that back, so each write must give the
// whole value, UFCR_FIFO_ENABLE included, as lpc21XX_uart0_set_fifo_level does.
inline constexpr lpc2148_reg_t<0xE000C008> U0FCR{};
inline constexpr lpc2148_reg_t<0xE000C00C> U0LCR{};
inline constexpr lpc2148_reg_t<0xE000C014> U0LSR{};

inline constexpr lpc2148_reg_t<0xE0010000> U1RBR{};
inline constexpr lpc2148_reg_t<0xE0010000> U1THR{};
inline constexpr lpc2148_reg_t<0xE0010000> U1DLL{};
inline constexpr lpc2148_reg_t<0xE0010004> U1DLM{};
inline constexpr lpc2148_reg_t<0xE0010004> U1IER{};
inline constexpr lpc2148_reg_t<0xE0010008> U1IIR{};
inline constexpr lpc2148_reg_t<0xE0010008> U1FCR{};
inline constexpr lpc2148_reg_t<0xE001000C> U1LCR{};
inline constexpr lpc2148_reg_t<0xE0010014> U1LSR{};

inline constexpr std::uint32_t UIER_RBR = lpc2148_bit (0);  // receive data available and character time-out
inline constexpr std::uint32_t UIER_THRE = lpc2148_bit (1); // transmit holding register empty
inline constexpr std::uint32_t UIER_RLS = lpc2148_bit (2);  // receive line status
// Inverted: the bit is 0 while an interrupt waits.
inline constexpr std::uint32_t UIIR_PENDING_NONE = lpc2148_bit (0); // 1: no interrupt pending
// Compare the whole masked field, not single bits: UIIR_ID_CTI is 0x0C and UIIR_ID_RDA 0x04, so a
// test of bit 2 would match both.
inline constexpr std::uint32_t UIIR_ID_MASK = 7U << 1;
inline constexpr std::uint32_t UIIR_ID_RLS = 3U << 1;
inline constexpr std::uint32_t UIIR_ID_RDA = 2U << 1;
inline constexpr std::uint32_t UIIR_ID_CTI = 6U << 1;
inline constexpr std::uint32_t UIIR_ID_THRE = 1U << 1;
inline constexpr std::uint32_t UFCR_FIFO_ENABLE = lpc2148_bit (0);
inline constexpr std::uint32_t UFCR_RX_RESET = lpc2148_bit (1);
inline constexpr std::uint32_t UFCR_TX_RESET = lpc2148_bit (2);
inline constexpr std::uint32_t UFCR_RX_TRIGGER_SHIFT = 6; // 0-3: 1, 4, 8, 14 bytes
inline constexpr std::uint32_t UFCR_RX_TRIGGER_MAX = 3;
inline constexpr std::uint32_t ULCR_WLS_8 = 3U << 0; // 8 data bits
inline constexpr std::uint32_t ULCR_SBS_1 = 0;       // 1 stop bit
inline constexpr std::uint32_t ULCR_PARITY_NONE = 0;
inline constexpr std::uint32_t ULCR_DLAB = lpc2148_bit (7);
inline constexpr std::uint32_t ULSR_RDR = lpc2148_bit (0);
inline constexpr std::uint32_t ULSR_OE = lpc2148_bit (1);
inline constexpr std::uint32_t ULSR_PE = lpc2148_bit (2);
inline constexpr std::uint32_t ULSR_FE = lpc2148_bit (3);
inline constexpr std::uint32_t ULSR_BI = lpc2148_bit (4);
// Room for more to send, though the last byte may still be on the wire. lpc2148_uart0_send waits
// for this one.
inline constexpr std::uint32_t ULSR_THRE = lpc2148_bit (5);
// The shift register is empty as well. lpc2148_console_drain waits for it, so that a new speed or
// a reset does not cut off the last byte.
inline constexpr std::uint32_t ULSR_TEMT = lpc2148_bit (6);
inline constexpr std::uint32_t ULSR_RXFE = lpc2148_bit (7);
// Splits the divisor over two registers: 391 is 0x187, so DLL gets 0x87 and DLM 0x01.
inline constexpr std::uint32_t UDL_BYTE_MASK = 0xFF;

// ---------------------------------------------------------------------------
// SPI0.
inline constexpr lpc2148_reg_t<0xE0020000> S0SPCR{};
inline constexpr lpc2148_reg_t<0xE0020004> S0SPSR{};
inline constexpr lpc2148_reg_t<0xE0020008> S0SPDR{};
inline constexpr lpc2148_reg_t<0xE002000C> S0SPCCR{};
inline constexpr lpc2148_reg_t<0xE002001C> S0SPINT{};
inline constexpr std::uint32_t SPCR_CPHA = lpc2148_bit (3);
inline constexpr std::uint32_t SPCR_CPOL = lpc2148_bit (4);
inline constexpr std::uint32_t SPCR_MSTR = lpc2148_bit (5);
inline constexpr std::uint32_t SPCR_LSBF = lpc2148_bit (6);
inline constexpr std::uint32_t SPCR_SPIE = lpc2148_bit (7);
inline constexpr std::uint32_t SPSR_ABRT = lpc2148_bit (3);
inline constexpr std::uint32_t SPSR_MODF = lpc2148_bit (4);
inline constexpr std::uint32_t SPSR_ROVR = lpc2148_bit (5);
inline constexpr std::uint32_t SPSR_WCOL = lpc2148_bit (6);
// Transfer complete; cleared by reading S0SPSR and then accessing S0SPDR.
inline constexpr std::uint32_t SPSR_SPIF = lpc2148_bit (7);
inline constexpr std::uint32_t SPDR_BYTE_MASK = 0xFF;
// SCK = PCLK / S0SPCCR, an even count of at least 8.
inline constexpr std::uint32_t SPCCR_MIN = 8;

// ---------------------------------------------------------------------------
// Timer 0.
inline constexpr lpc2148_reg_t<0xE0004000> T0IR{};
inline constexpr lpc2148_reg_t<0xE0004004> T0TCR{};
inline constexpr lpc2148_reg_t<0xE0004008> T0TC{};
// T0TC advances once every T0PR + 1 cycles of PCLK.
inline constexpr lpc2148_reg_t<0xE000400C> T0PR{};
inline constexpr lpc2148_reg_t<0xE0004010> T0PC{};
inline constexpr lpc2148_reg_t<0xE0004014> T0MCR{};
inline constexpr lpc2148_reg_t<0xE0004018> T0MR0{};
inline constexpr std::uint32_t TIR_MR0 = lpc2148_bit (0);
// Written to T0IR, where a 1 clears its flag, this drops every pending timer interrupt.
inline constexpr std::uint32_t TIR_ALL = 0xFF; // MR0-MR3, CR0-CR3
inline constexpr std::uint32_t TTCR_COUNTER_ENABLE = lpc2148_bit (0);
// Holds the counter at zero for as long as it is set, so it must be cleared again before counting
// starts.
inline constexpr std::uint32_t TTCR_COUNTER_RESET = lpc2148_bit (1);
inline constexpr std::uint32_t TTCR_STOPPED = 0;
// On a match with T0MR0: interrupt, reset the count, stop. The first two together give a periodic
// interrupt.
inline constexpr std::uint32_t TMCR_MR0I = lpc2148_bit (0);
inline constexpr std::uint32_t TMCR_MR0R = lpc2148_bit (1);
inline constexpr std::uint32_t TMCR_MR0S = lpc2148_bit (2);
inline constexpr std::uint32_t TMCR_NONE = 0;

// ---------------------------------------------------------------------------
// Real-time clock.
inline constexpr lpc2148_reg_t<0xE0024000> ILR{};
inline constexpr lpc2148_reg_t<0xE0024004> CTC{};
inline constexpr lpc2148_reg_t<0xE0024008> CCR{};
inline constexpr lpc2148_reg_t<0xE002400C> CIIR{};
inline constexpr lpc2148_reg_t<0xE0024010> AMR{};
// One read gives hour, minute and second of the same moment. The date is in CTIME1, a separate
// read, so midnight can fall between the two.
inline constexpr lpc2148_reg_t<0xE0024014> CTIME0{};
inline constexpr lpc2148_reg_t<0xE0024018> CTIME1{};
inline constexpr lpc2148_reg_t<0xE002401C> CTIME2{};
inline constexpr lpc2148_reg_t<0xE0024020> SEC{};
inline constexpr lpc2148_reg_t<0xE0024024> MIN{};
inline constexpr lpc2148_reg_t<0xE0024028> HOUR{};
inline constexpr lpc2148_reg_t<0xE002402C> DOM{};
inline constexpr lpc2148_reg_t<0xE0024030> DOW{};
inline constexpr lpc2148_reg_t<0xE0024034> DOY{};
inline constexpr lpc2148_reg_t<0xE0024038> MONTH{};
inline constexpr lpc2148_reg_t<0xE002403C> YEAR{};
// Used when the clock runs from PCLK instead of its own crystal: at 60 MHz, PREINT = 60000000 /
// 32768 - 1 = 1830, and PREFRAC is the remainder, 1792.
inline constexpr lpc2148_reg_t<0xE0024080> PREINT{};
inline constexpr lpc2148_reg_t<0xE0024084> PREFRAC{};
inline constexpr std::uint32_t ILR_RTCCIF = lpc2148_bit (0);
inline constexpr std::uint32_t ILR_RTCALF = lpc2148_bit (1);
inline constexpr std::uint32_t CCR_CLKEN = lpc2148_bit (0);
inline constexpr std::uint32_t CCR_CTCRST = lpc2148_bit (1);
inline constexpr std::uint32_t CCR_CLKSRC = lpc2148_bit (4); // 1: the 32 kHz oscillator
inline constexpr std::uint32_t CIIR_NONE = 0;
// A 1 leaves that field out of the alarm comparison; with all eight set there is no alarm.
inline constexpr std::uint32_t AMR_ALL_MASKED = 0xFF;
// The consolidated time registers' fields.
inline constexpr std::uint32_t CTIME0_SEC_SHIFT = 0;   // bits 5:0
inline constexpr std::uint32_t CTIME0_MIN_SHIFT = 8;   // bits 13:8
inline constexpr std::uint32_t CTIME0_HOUR_SHIFT = 16; // bits 20:16
inline constexpr std::uint32_t CTIME0_SEC_MASK = 0x3F;
inline constexpr std::uint32_t CTIME0_MIN_MASK = 0x3F;
inline constexpr std::uint32_t CTIME0_HOUR_MASK = 0x1F;
inline constexpr std::uint32_t CTIME1_DOM_SHIFT = 0;   // bits 4:0
inline constexpr std::uint32_t CTIME1_MONTH_SHIFT = 8; // bits 11:8
inline constexpr std::uint32_t CTIME1_YEAR_SHIFT = 16; // bits 27:16
inline constexpr std::uint32_t CTIME1_DOM_MASK = 0x1F;
inline constexpr std::uint32_t CTIME1_MONTH_MASK = 0x0F;
inline constexpr std::uint32_t CTIME1_YEAR_MASK = 0xFFF;

// ---------------------------------------------------------------------------
// Watchdog. Clocked by PCLK / 4; WDTC at least 0xFF.
inline constexpr lpc2148_reg_t<0xE0000000> WDMOD{};
inline constexpr lpc2148_reg_t<0xE0000004> WDTC{};
// Takes WDFEED_FIRST and then WDFEED_SECOND, with interrupts masked across the pair. The feed
// reloads the count from WDTC, and after WDMOD_WDEN is set the watchdog starts only with the first
// feed.
inline constexpr lpc2148_reg_t<0xE0000008> WDFEED{};
inline constexpr lpc2148_reg_t<0xE000000C> WDTV{};
inline constexpr std::uint32_t WDMOD_WDEN = lpc2148_bit (0);
inline constexpr std::uint32_t WDMOD_WDRESET = lpc2148_bit (1);
// Stays set through the reset it caused, so the start can tell a watchdog reset from others;
// software clears it.
inline constexpr std::uint32_t WDMOD_WDTOF = lpc2148_bit (2);
inline constexpr std::uint32_t WDMOD_WDINT = lpc2148_bit (3);
inline constexpr std::uint32_t WDFEED_FIRST = 0xAA;
inline constexpr std::uint32_t WDFEED_SECOND = 0x55;
// The time-out is WDTC x 4 / PCLK: at 60 MHz from 17 microseconds here to about 286 seconds at
// WDTC_MAX.
inline constexpr std::uint32_t WDTC_MIN = 0xFF;
inline constexpr std::uint32_t WDTC_MAX = 0xFFFFFFFF;
inline constexpr std::uint32_t WDT_PCLK_DIVIDER = 4;

// ---------------------------------------------------------------------------
// Vectored interrupt controller.
inline constexpr lpc2148_reg_t<0xFFFFF000> VICIRQStatus{};
inline constexpr lpc2148_reg_t<0xFFFFF004> VICFIQStatus{};
inline constexpr lpc2148_reg_t<0xFFFFF008> VICRawIntr{};
inline constexpr lpc2148_reg_t<0xFFFFF00C> VICIntSelect{};
// Only ones act, enabling their channels. Writing 0 disables nothing; that takes a 1 in
// VICIntEnClr.
inline constexpr lpc2148_reg_t<0xFFFFF010> VICIntEnable{};
inline constexpr lpc2148_reg_t<0xFFFFF014> VICIntEnClr{};
inline constexpr lpc2148_reg_t<0xFFFFF018> VICSoftInt{};
inline constexpr lpc2148_reg_t<0xFFFFF01C> VICSoftIntClear{};
inline constexpr lpc2148_reg_t<0xFFFFF020> VICProtection{};
// Read on entry for the handler's address and written at its end. Without that write the
// controller keeps the interrupt's priority as in service and holds back those of the same or
// lower priority.
inline constexpr lpc2148_reg_t<0xFFFFF030> VICVectAddr{};
inline constexpr lpc2148_reg_t<0xFFFFF034> VICDefVectAddr{};
// VICVectAddr0-15 and VICVectCntl0-15: one word each from these bases.
inline constexpr std::uintptr_t VICVectAddr0_ADDRESS = 0xFFFFF100;
inline constexpr std::uintptr_t VICVectCntl0_ADDRESS = 0xFFFFF200;
// Slot 0 has the highest priority, slot 15 the lowest.
inline constexpr unsigned int VIC_VECTOR_SLOTS = 16;
inline constexpr std::uint32_t VICVectCntl_CHANNEL_MASK = 0x1F;
// Joined with the channel number in one write: EINT2, channel 16, gives 0x20 | 0x10 = 0x30.
inline constexpr std::uint32_t VICVectCntl_ENABLE = lpc2148_bit (5);
inline constexpr std::uint32_t VIC_ALL_CHANNELS = 0xFFFFFFFF;
inline constexpr std::uint32_t VIC_NONE = 0;
inline constexpr std::uint32_t VICVectAddr_DONE = 0; // the write that ends a vectored interrupt

// VIC channels.
inline constexpr unsigned int VIC_CHANNEL_WDT = 0;
inline constexpr unsigned int VIC_CHANNEL_SWI = 1;
inline constexpr unsigned int VIC_CHANNEL_TIMER0 = 4;
inline constexpr unsigned int VIC_CHANNEL_TIMER1 = 5;
inline constexpr unsigned int VIC_CHANNEL_UART0 = 6;
inline constexpr unsigned int VIC_CHANNEL_UART1 = 7;
inline constexpr unsigned int VIC_CHANNEL_SPI0 = 10;
inline constexpr unsigned int VIC_CHANNEL_PLL = 12;
inline constexpr unsigned int VIC_CHANNEL_RTC = 13;
inline constexpr unsigned int VIC_CHANNEL_EINT0 = 14;
inline constexpr unsigned int VIC_CHANNEL_EINT1 = 15;
inline constexpr unsigned int VIC_CHANNEL_EINT2 = 16;
inline constexpr unsigned int VIC_CHANNEL_EINT3 = 17;

// VICVectAddrN and VICVectCntlN of slot n.
inline volatile std::uint32_t &VICVectAddrN (unsigned int slot)
{
    // The sum is in bytes, hence the 4: slot 15 is at 0xFFFFF13C. The slot is not checked here;
    // lpc2148_vic_vector asserts it before calling.
    return *reinterpret_cast<volatile std::uint32_t *> (VICVectAddr0_ADDRESS + 4U * slot);
}

inline volatile std::uint32_t &VICVectCntlN (unsigned int slot)
{
    // Writing 0 frees the slot. When one is set up, write its address first, as lpc2148_vic_vector
    // does, so an enabled slot never holds a stale handler.
    return *reinterpret_cast<volatile std::uint32_t *> (VICVectCntl0_ADDRESS + 4U * slot);
}

#endif
