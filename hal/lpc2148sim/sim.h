// A register-level model of the LPC2148 that runs the board's flashable image
// (zendrel-board-sim): the processor is QEMU's ARM core (libunicorn), the
// peripherals are this folder's devices, one state record each, reached
// through the memory map of the chip's user manual.
//
// Time is the model's own count, never the host's clock. The unit is one
// cycle at 60 MHz (SIM_CYCLE_HZ): the processor's instructions add to it, as
// do the waits the model lets pass (idle, a polled status that cannot change
// before a known moment).
#ifndef ZENDREL_HAL_LPC2148SIM_SIM_H
#define ZENDREL_HAL_LPC2148SIM_SIM_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint64_t SIM_CYCLE_HZ = 60000000;
inline constexpr std::uint64_t SIM_NEVER = ~static_cast<std::uint64_t> (0);

inline constexpr std::uint32_t SIM_FLASH_BASE = 0x00000000;
inline constexpr std::uint32_t SIM_FLASH_SIZE = 512 * 1024;
inline constexpr std::uint32_t SIM_RAM_BASE = 0x40000000;
inline constexpr std::uint32_t SIM_RAM_SIZE = 32 * 1024;

// Exit statuses of the model.
inline constexpr int SIM_STATUS_DOWN = 0;    // power-down: the firmware ended in order
inline constexpr int SIM_STATUS_NOT_RUN = 1; // no valid image, unreadable file, bad option
inline constexpr int SIM_STATUS_USAGE = 2;   // a usage error
inline constexpr int SIM_STATUS_STOPPED = 3; // the model stopped the run: an access it does not allow
inline constexpr int SIM_STATUS_RESET = 134; // a reset through the watchdog (the firmware's halt)

// ---------------------------------------------------------------------------
// The run (sim_run.cpp).

struct sim_options_t
{
    std::string image;      // the card image
    std::string hex;        // the flashable image (Intel HEX)
    std::string elf;        // the ELF beside it, for symbols
    std::string source;     // the recording; "-" standard input; empty: none
    bool real_time = false; // cycles are the only clock
    // The supply fails (P0.16, EINT0, falls): when line N + 1 would begin
    // (line time; -1: never), or at a moment in seconds (real time; < 0:
    // never).
    std::int64_t power_fail_lines = -1;
    double power_fail_seconds = -1;
};

// Current time (cycles at 60 MHz).
extern std::uint64_t sim_now;
// Whether line time or real time runs.
extern bool sim_real_time;

// Stops the run: status 3, a message naming what was wrong. printf-style.
void sim_stop (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
// Ends the run with a status (power-down 0, reset 134).
void sim_end (int status);
// TRUE once the run is over.
[[nodiscard]] bool sim_ended ();
// The processor asked for idle mode (PCON IDL).
void sim_request_idle ();
// Reads a word of RAM for the model's own use (ring counters, stacks).
[[nodiscard]] bool sim_ram_word (std::uint32_t address, std::uint32_t &value);
// The current PC as well as the model knows it (the start of the code block
// being run: the processor reports no finer position to its devices).
[[nodiscard]] std::uint32_t sim_pc ();
// TRUE when the processor's IRQs are masked (CPSR I).
[[nodiscard]] bool sim_irq_masked ();

int sim_run (const sim_options_t &options);

// ---------------------------------------------------------------------------
// The chip's devices (sim_bus.cpp and a file per device; sim_int.h holds
// what they share).

// Power-on state of every device.
void sim_chip_reset ();
// The memory-mapped registers: offset from 0xE0000000 (VPB) or the VIC's.
[[nodiscard]] std::uint32_t sim_vpb_read (std::uint32_t offset, unsigned int size);
void sim_vpb_write (std::uint32_t offset, unsigned int size, std::uint32_t value);
[[nodiscard]] std::uint32_t sim_vic_read (std::uint32_t offset, unsigned int size);
void sim_vic_write (std::uint32_t offset, unsigned int size, std::uint32_t value);
// The earliest moment a device changes by itself (SIM_NEVER: none).
extern std::uint64_t sim_due;
// Brings every device up to sim_now.
void sim_chip_advance ();
// The processor's IRQ input: an enabled, unmasked VIC interrupt (by the
// VIC's priority logic).
[[nodiscard]] bool sim_irq_line ();
// Any enabled interrupt at all (what wakes an idle processor).
[[nodiscard]] bool sim_wake_line ();
// Processor cycles (60 MHz units) per instruction, in 16.16 fixed point.
[[nodiscard]] std::uint64_t sim_cycle_cost ();
// One second of line time: timer 0, the RTC and the watchdog.
void sim_tick ();
// The shutdown button (P0.15, EINT2) pressed.
void sim_press_shutdown ();
// The supply failing: the power-fail comparator's output (P0.16, EINT0)
// falls.
void sim_power_fail ();

// UART1's receiver, for the source.
[[nodiscard]] unsigned int sim_uart1_fifo_count ();
void sim_uart1_receive (unsigned char byte);
// TRUE when UART1 is set up to receive (8N1, FIFO on, its pin, its baud).
[[nodiscard]] bool sim_uart1_ready ();
// The moment UART1's character time-out falls (SIM_NEVER: none pending).
[[nodiscard]] std::uint64_t sim_uart1_timeout_at ();
// The GPS receiver's power switch (P0.13).
[[nodiscard]] bool sim_gps_powered ();

// Measurements (real time).
struct sim_measure_t
{
    std::uint64_t idle_cycles = 0;
    std::uint64_t thre_wait_cycles = 0;
    std::uint64_t worst_latency = 0;
    unsigned int deepest_fifo = 0;
    std::uint32_t deepest_ring = 0;
    std::uint64_t overruns = 0;
    std::uint64_t bytes_read = 0;
};
extern sim_measure_t sim_measure;

// ---------------------------------------------------------------------------
// The GPS source (sim_source.cpp): the recording on UART1, then the shutdown
// button or the supply failing.

// Reads the recording and takes the power-fail options. FALSE, with a
// message, when the recording cannot be read.
[[nodiscard]] bool sim_source_open (const sim_options_t &options);
// Where the firmware's receive ring is (its counters' addresses, its size in
// bytes), from the image's symbols; 0 where unknown.
void sim_source_ring (std::uint32_t head, std::uint32_t tail, std::uint32_t size);
// The ring's fill and size (bytes), read from RAM; 0 when the symbols are
// unknown.
[[nodiscard]] std::uint32_t sim_ring_fill ();
[[nodiscard]] std::uint32_t sim_ring_size ();
// UART1 tells that a byte left its FIFO.
void sim_source_fifo_read ();
// Stops the run when the firmware has not ended long after the source did
// (line_seconds: line time's count of ticks; real time uses sim_now).
void sim_source_guard (std::uint64_t line_seconds);

// Line time: what is left of the line begun (bytes not yet fed), and feeding
// them into UART1's FIFO as far as the ring has room.
[[nodiscard]] bool sim_source_line_left ();
void sim_source_line_feed ();
// What a firmware waiting for the receiver at line_seconds gets.
enum class sim_source_wait_t
{
    bytes,      // bytes have come or a line has begun: they are fed
    ticks,      // the ticks up to `second` first
    press,      // the recording has ended: the shutdown button is due
    power_fail, // the supply fails before the next line
    ended,      // the source has ended already: nothing comes
};
[[nodiscard]] sim_source_wait_t sim_source_wait (std::uint64_t line_seconds, std::uint64_t &second);
// The source ends: the shutdown button, or the supply failing. at: line
// time's second, or sim_now in real time (what sim_source_guard counts from).
void sim_source_end (bool power_fail, std::uint64_t at);

// Real time: the next moment the source changes (SIM_NEVER: none, and always
// in line time), bringing it up to sim_now, and the stream's start once the
// receiver is powered.
[[nodiscard]] std::uint64_t sim_source_due ();
void sim_source_advance ();
void sim_source_start ();

// ---------------------------------------------------------------------------
// The images (sim_load.cpp).

// Reads an Intel HEX file into a flash image (0xFF where nothing is given).
// FALSE with a message in error when the file is unreadable or malformed, or
// writes outside the flash.
[[nodiscard]] bool sim_hex_load (const std::string &path, std::vector<unsigned char> &flash,
                                 std::string &error);
// The boot loader's check of user code: the eight vector words sum to 0.
[[nodiscard]] bool sim_vectors_valid (const std::vector<unsigned char> &flash);

struct sim_symbol_t
{
    std::string name;  // as in the symbol table (mangled)
    std::string plain; // demangled (or the name)
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool function = false;
};
// The ELF's symbol table; FALSE with a message when it cannot be read.
[[nodiscard]] bool sim_elf_symbols (const std::string &path, std::vector<sim_symbol_t> &symbols,
                                    std::string &error);

#endif
