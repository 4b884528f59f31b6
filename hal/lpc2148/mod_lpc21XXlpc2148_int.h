// What the pieces of the LPC2148 board layer share: the processor's
// interrupt mask, the interrupt controller's slots, the console's polled
// output, the clocks' arithmetic and the layer's state that more than one
// piece reads.
//
// Interrupts: every source is an IRQ of the vectored interrupt controller
// (none is an FIQ). The IRQ vector jumps to VICVectAddr, the handler of the
// slot below; a handler is compiled in ARM state with the compiler's IRQ
// entry and exit (it saves what it uses, returns with the interrupt's
// return), does its work, and writes VICVectAddr = 0 at its end. Interrupts
// do not nest. A slot's number is its priority (0 first).
#ifndef ZENDREL_HAL_LPC2148_MOD_LPC21XXLPC2148_INT_H
#define ZENDREL_HAL_LPC2148_MOD_LPC21XXLPC2148_INT_H

#include <cstdint>

#include "hal/lpc2148/lpc2148_pins.h"
#include "hal/lpc2148/lpc2148_regs.h"
#include "hal/mod_lpc21XXhal.h"

// The handler of a vectored interrupt: ARM state, the compiler's IRQ entry.
#define LPC2148_IRQ_HANDLER __attribute__ ((interrupt ("IRQ"), target ("arm")))

// ---------------------------------------------------------------------------
// The processor's interrupt mask (mod_lpc21XXlpc2148_start.S, ARM state).

extern "C" std::uint32_t lpc2148_irq_mask ();
extern "C" void lpc2148_irq_restore (std::uint32_t cpsr);
extern "C" void lpc2148_irq_enable ();

// The exceptions that end in a halt (the start code's numbers).
inline constexpr unsigned int LPC2148_FAULT_UNDEFINED = 0;
inline constexpr unsigned int LPC2148_FAULT_SWI = 1;
inline constexpr unsigned int LPC2148_FAULT_PREFETCH_ABORT = 2;
inline constexpr unsigned int LPC2148_FAULT_DATA_ABORT = 3;
inline constexpr unsigned int LPC2148_FAULT_FIQ = 4;
// Called by the start code's exception entries: says the fault and halts.
extern "C" [[noreturn]] void lpc2148_fault (unsigned int kind, std::uint32_t address);

// ---------------------------------------------------------------------------
// Interrupt controller (mod_lpc21XXlpc2148.cpp).

// The vectored slots, by priority.
inline constexpr unsigned int LPC2148_SLOT_WDT = 0;
inline constexpr unsigned int LPC2148_SLOT_EINT0 = 1; // power-fail
inline constexpr unsigned int LPC2148_SLOT_UART1 = 2; // GPS receiver
inline constexpr unsigned int LPC2148_SLOT_TIMER0 = 3;
inline constexpr unsigned int LPC2148_SLOT_EINT2 = 4; // shutdown button

// A handler's address for its slot (the IRQ attribute is part of its type).
#define LPC2148_IRQ_ADDRESS(handler) reinterpret_cast<std::uint32_t> (&(handler))
// Puts the handler at address in the slot for the channel (its interrupt
// stays disabled).
void lpc2148_vic_vector (unsigned int slot, unsigned int channel, std::uint32_t handler);
void lpc2148_vic_enable (unsigned int channel);
void lpc2148_vic_disable (unsigned int channel);

// ---------------------------------------------------------------------------
// Clocks and serial ports (mod_lpc21XXlpc2148.cpp).

// The peripheral clock: the PLL's 60 MHz when it is connected, else the
// crystal's.
[[nodiscard]] std::uint32_t lpc2148_pclk_hz ();
// The UARTs' divisor (DLM:DLL) for a speed at the peripheral clock.
[[nodiscard]] std::uint32_t lpc2148_uart_divisor (unsigned int baud_rate);
// Sets UART0 up for the console at the speed (8N1, FIFOs on, polled).
void lpc2148_uart0_setup (unsigned int baud_rate);
// One byte out of UART0 by polling, whatever the state of the layer; a line
// feed goes out as CR LF.
void lpc2148_console_put (char ch);
void lpc2148_console_text (const char *text);
// Waits until UART0 has sent every byte (U0LSR TEMT, bounded).
void lpc2148_console_drain ();
// The layer's own trace lines, printed as the firmware's trace is.
void lpc2148_printf (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// Polls of a status bit before a wait gives up. At 60 MHz a poll of a
// peripheral register takes well under a microsecond; the bounds are each
// far beyond the longest wait they guard (a byte at the slowest speed).
inline constexpr std::uint32_t LPC2148_UART_POLLS = 2000000;
inline constexpr std::uint32_t LPC2148_SPI_POLLS = 100000;

// ---------------------------------------------------------------------------
// Timer 0 (mod_lpc21XXlpc2148_timer.cpp).

// Stops the timer's count and masks its interrupt (the layer's end).
void lpc2148_timer0_halt ();

// ---------------------------------------------------------------------------
// Shutdown and power-fail inputs (mod_lpc21XXlpc2148_io.cpp).

// Times either input was raised (its handler, or lpc21XX_shutdown_trigger),
// free-running; only those write it. A wait for the receiver compares it
// with the count when the wait began, to end once the firmware is told to
// stop.
extern volatile std::uint32_t lpc2148_stop_count;

// ---------------------------------------------------------------------------
// Real-time clock (mod_lpc21XXlpc2148_rtc.cpp).

// The clock at power-on: stopped, on the 32 kHz oscillator, at
// 1980-01-01 00:00:00.
void lpc2148_rtc_setup ();

// ---------------------------------------------------------------------------
// Watchdog (mod_lpc21XXlpc2148_watchdog.cpp).

// Feeds the watchdog while it is disabled (called in every idle pass), so
// that its count, which cannot be stopped, never runs out.
void lpc2148_watchdog_idle ();
// Resets the board through the watchdog: never returns.
[[noreturn]] void lpc2148_watchdog_reset ();

// ---------------------------------------------------------------------------
// The GPS port's receive ring (mod_lpc21XXlpc2148_uart1.cpp). The chip
// model reads these by their ELF symbols: head counts the bytes the
// interrupt handler put (only it writes it), tail the bytes the reader took
// (only it writes it), both free-running; the ring is empty exactly when
// they are equal.
inline constexpr std::uint32_t LPC2148_UART1_RING_SIZE = 256;
static_assert ((LPC2148_UART1_RING_SIZE & (LPC2148_UART1_RING_SIZE - 1)) == 0);
extern volatile std::uint32_t lpc2148_uart1_ring_head;
extern volatile std::uint32_t lpc2148_uart1_ring_tail;
extern unsigned char lpc2148_uart1_ring [LPC2148_UART1_RING_SIZE];
// Bytes dropped on a full ring, and overruns of the UART's own FIFO.
extern volatile std::uint32_t lpc2148_uart1_dropped;
extern volatile std::uint32_t lpc2148_uart1_overruns;

#endif
