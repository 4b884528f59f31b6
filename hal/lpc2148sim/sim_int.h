// The LPC2148 model's devices (sim_*.cpp): their registers, state records and
// what one device's file uses of another's. Private to hal/lpc2148sim.
#ifndef ZENDREL_HAL_LPC2148SIM_SIM_INT_H
#define ZENDREL_HAL_LPC2148SIM_SIM_INT_H

#include <array>
#include <cstdint>

#include "hal/lpc2148/lpc2148_pins.h"
#include "hal/lpc2148sim/sim.h"

namespace chip
{
// ---------------------------------------------------------------------------
// Register offsets (UM10139), written once here.

// Peripheral blocks on the VPB, as offsets from 0xE0000000.
constexpr std::uint32_t VPB_WDT = 0x00000;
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
    bool feed_aa = false;
    std::uint32_t vpbdiv = 0;
    std::uint32_t pconp = 0x001817BE;
    std::uint32_t extint = 0, intwake = 0, extmode = 0, extpolar = 0, scs = 0;
    std::uint64_t cost = 0; // cycles per instruction, 16.16
};

struct pins_t
{
    std::uint32_t pinsel0 = 0, pinsel1 = 0, pinsel2 = 0;
    std::uint32_t io0dir = 0, io0out = 0, io1dir = 0, io1out = 0;
    bool shutdown_pressed = false;
    bool supply_failing = false; // the power-fail comparator's output low
    bool led1_driven = false, led1_lit = false;
    bool card_selected = false;
};

struct uart_t
{
    unsigned int number = 0;
    std::uint32_t vic = 0;
    std::uint32_t pconp = 0;
    unsigned int want_baud = 0;
    std::array<unsigned char, 16> rx{};
    std::array<std::uint64_t, 16> rx_at{}; // arrival of each byte (latency)
    unsigned int rx_head = 0, rx_count = 0;
    std::uint64_t timeout_at = SIM_NEVER; // character time-out (CTI)
    bool overrun = false;
    std::uint32_t ier = 0, lcr = 0, dll = 1, dlm = 0, fdr = 0x10, scr = 0, ter = 0x80, mcr = 0, acr = 0;
    bool fifo_on = false;
    unsigned int trigger = 1;
    unsigned int tx_count = 0; // bytes in the transmit FIFO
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
    std::uint32_t data_left = 0; // a block's bytes still to come
    unsigned int crc_left = 0;   // then its CRC's
    std::uint32_t block_length = 512;
    bool card_ready = false; // the card answered CMD1 with "ready"
};

struct timer0_t
{
    std::uint32_t ir = 0, tcr = 0, tc = 0, pr = 0, pc = 0, mcr = 0;
    std::array<std::uint32_t, 4> mr{};
    std::uint32_t emr = 0;
    std::uint64_t synced = 0; // real time: the moment counted up to
    std::uint64_t fraction = 0;
};

struct rtc_t
{
    std::uint32_t ilr = 0, ccr = 0, ciir = 0, amr = 0xFF;
    std::array<std::uint32_t, 8> time{}; // SEC MIN HOUR DOM DOW DOY MONTH YEAR
    std::array<std::uint32_t, 8> alarm{};
    std::uint32_t preint = 0, prefrac = 0;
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
    std::array<unsigned int, 18> service{}; // priorities in service (0-15 vectored, 16 the rest)
    unsigned int depth = 0;
    std::uint32_t raw = 0;
    bool irq = false;
};

// ---------------------------------------------------------------------------
// The devices' state (sim_bus.cpp).

extern scb_t scb;
extern pins_t pins;
extern uart_t uart0;
extern uart_t uart1;
extern spi_t spi;
extern timer0_t timer0;
extern rtc_t rtc;
extern wdt_t wdt;
extern vic_t vic;

// ---------------------------------------------------------------------------
// sim_bus.cpp

void bad_access (const char *device, std::uint32_t address, bool write, std::uint32_t value, const char *why);
void need_power (const char *device, std::uint32_t bit, std::uint32_t address, bool write,
                 std::uint32_t value);
void sim_update ();

// ---------------------------------------------------------------------------
// sim_scb.cpp

std::uint64_t pclk ();
std::uint64_t pclk_cycles (std::uint64_t count);
void recompute_cost ();
std::uint32_t pllstat ();
std::uint32_t scb_read (std::uint32_t reg, std::uint32_t address);
void scb_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_pins.cpp

std::uint32_t pin_function (unsigned int pin);
void eint_update ();
extern std::uint32_t led1_toggles;
std::uint32_t gpio_read (std::uint32_t reg, std::uint32_t address);
void gpio_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);
std::uint32_t pcb_read (std::uint32_t reg, std::uint32_t address);
void pcb_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_vic.cpp

void vic_update ();
std::uint32_t vic_read_register (std::uint32_t reg, std::uint32_t address);
void vic_write_register (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_uart.cpp

void uart_tx_sync (uart_t &u);
std::uint32_t uart_iir (const uart_t &u);
std::uint64_t uart_due (const uart_t &u);
std::uint32_t uart_read (uart_t &u, std::uint32_t reg, std::uint32_t address);
void uart_write (uart_t &u, std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_spi.cpp

void spi_sync ();
std::uint32_t spi_read (std::uint32_t reg, std::uint32_t address);
void spi_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_timer.cpp

void timer_advance (std::uint64_t count);
void timer_sync ();
std::uint64_t timer_due ();
std::uint32_t timer_read (std::uint32_t reg, std::uint32_t address);
void timer_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_rtc.cpp

void rtc_second ();
void rtc_sync ();
std::uint64_t rtc_due ();
std::uint32_t rtc_read (std::uint32_t reg, std::uint32_t address);
void rtc_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

// ---------------------------------------------------------------------------
// sim_wdt.cpp

void wdt_advance (std::uint64_t clocks);
void wdt_sync ();
std::uint64_t wdt_due ();
std::uint32_t wdt_read (std::uint32_t reg, std::uint32_t address);
void wdt_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address);

} // namespace chip

#endif
