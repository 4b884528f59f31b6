// The logger board's wiring: which pin of the LPC2148 (port 0) does what.
// Said once, here; the drivers and the chip model take it from this header.
//
//   pin    function   what it is wired to
//   P0.0   TXD0       console out (also the serial boot loader's port)
//   P0.1   RXD0       console in
//   P0.4   SCK0       card clock
//   P0.5   MISO0      card data out (DO)
//   P0.6   MOSI0      card data in (DI)
//   P0.7   GPIO out   card chip select, low = selected (SSEL0 unused)
//   P0.8   TXD1       GPS receiver's input
//   P0.9   RXD1       GPS receiver's output
//   P0.10  GPIO out   LED 0, high = lit
//   P0.11  GPIO out   LED 1, high = lit (toggled at each write to the card)
//   P0.12  GPIO out   LED 2, high = lit
//   P0.13  GPIO out   GPS receiver's power switch, high = on
//   P0.14  input      boot select: low at reset enters the serial boot loader
//   P0.15  EINT2      shutdown button, falling edge (pulled up, to ground)
//   P0.16  EINT0      power-fail comparator, falling edge (supply failing)
//   RTCX1/RTCX2       32.768 kHz crystal of the real-time clock
//   X1/X2             12 MHz crystal
#ifndef ZENDREL_HAL_LPC2148_LPC2148_PINS_H
#define ZENDREL_HAL_LPC2148_LPC2148_PINS_H

#include <cstdint>

// Port 0 pin numbers.
inline constexpr unsigned int PIN_TXD0 = 0;
inline constexpr unsigned int PIN_RXD0 = 1;
inline constexpr unsigned int PIN_SCK0 = 4;
inline constexpr unsigned int PIN_MISO0 = 5;
inline constexpr unsigned int PIN_MOSI0 = 6;
inline constexpr unsigned int PIN_CARD_CS = 7;
inline constexpr unsigned int PIN_TXD1 = 8;
inline constexpr unsigned int PIN_RXD1 = 9;
inline constexpr unsigned int PIN_LED0 = 10;
inline constexpr unsigned int PIN_LED1 = 11;
inline constexpr unsigned int PIN_LED2 = 12;
inline constexpr unsigned int PIN_GPS_POWER = 13;
inline constexpr unsigned int PIN_BOOT_SELECT = 14;
inline constexpr unsigned int PIN_SHUTDOWN = 15;  // EINT2
inline constexpr unsigned int PIN_POWERFAIL = 16; // EINT0

inline constexpr unsigned int BOARD_LED_COUNT = 3;
inline constexpr unsigned int BOARD_LED_PIN [BOARD_LED_COUNT] = {PIN_LED0, PIN_LED1, PIN_LED2};

// External interrupt channels of the two inputs.
inline constexpr unsigned int BOARD_EINT_SHUTDOWN = 2;
inline constexpr unsigned int BOARD_EINT_POWERFAIL = 0;

// Clocks: the crystal, the processor clock the PLL makes of it (M = 5,
// P = 2: CCO 240 MHz), the peripheral clock (VPB divider 1) and the clock
// of the real-time clock's own oscillator.
inline constexpr std::uint32_t BOARD_XTAL_HZ = 12000000;
inline constexpr std::uint32_t BOARD_CCLK_HZ = 60000000;
inline constexpr std::uint32_t BOARD_PCLK_HZ = 60000000;
inline constexpr std::uint32_t BOARD_RTCX_HZ = 32768;

#endif
