// The run: the processor (libunicorn's ARM core as an ARMv4T), its memory
// map, the IRQ entered at an instruction boundary, idle mode, and the two
// kinds of time.
//
// The processor's cycles: every block of code executed counts one cycle per
// 16 bits of its code (one per Thumb instruction, two per ARM instruction) at
// the clock the PLL gives, as if the MAM fetched without wait states; the
// count is a floor, in units of a 60 MHz cycle.
//
// Line time (the default) delivers the recording one line per emulated
// second (sim_source.cpp): ticks come only where the firmware waits, at the
// entry of the board layer's lpc21XX_uart1_gets/getc at the start of a line
// and when the processor idles with nothing else to wait for. Real time
// (--real-time) has no hooks on the layer's code: the recording's bytes reach
// UART1 back to back at 4800 bit/s and every clock follows the cycles.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "hal/emu/mod_lpc21XXemu.h"
#include "hal/lpc2148sim/sim.h"

// The one clock of the emulation, in 60 MHz cycles. hook_block adds the cost of each code block,
// while line_drain and idle jump ahead to a device event that is due. The chip's and the source's
// due times are compared with it, so code that sets it must never move it back.
std::uint64_t sim_now = 0;
bool sim_real_time = false;

namespace
{
// State bit of the CPSR: set for Thumb code, clear for ARM.
constexpr std::uint32_t CPSR_T = 0x20;
constexpr std::uint32_t CPSR_I = 0x80;
constexpr std::uint32_t MODE_IRQ = 0x12;
// The word that an untouched stack slot is taken to hold; stack_used looks for the first word that
// differs.
constexpr std::uint32_t STACK_FILL = 0x5AC3E1F0;

uc_engine *uc = nullptr;
// The part of a cycle, in 1/65536, left over by the last block and carried into the next. At a
// CCLK of 48 MHz a halfword costs 1.25 cycles: four blocks of one halfword each add 1, 1, 1 and 2
// cycles, 5 in all.
std::uint64_t cycle_fraction = 0;
// Start of the block last entered, not the exact instruction: what sim_pc and the stop message
// give.
std::uint32_t block_pc = 0;
// Set once, by sim_stop or sim_end, and not cleared again. The loops and the device callbacks test
// it, and the first end decides end_status.
bool ended = false;
int end_status = 0;
// Set by sim_request_idle inside a register write. hook_block then stops the core, and idle clears
// the flag and does the waiting.
bool idle_requested = false;

// Symbols.
std::uint32_t entry_gets = 0;
std::uint32_t entry_getc = 0;
// The main stack is taken to begin where the interrupt stack ends: stack_report measures it from
// irq_stack_top to stack_top.
std::uint32_t irq_stack_bottom = 0, irq_stack_top = 0, stack_top = 0;

std::uint64_t seconds = 0; // line time's ticks

// What the code hook asks of the run loop.
enum class action_t
{
    none,
    ticks_quiet, // the ticks up to the line's second; the call finds nothing
    ticks_line,  // the ticks, then the line begins (getc)
    press,       // the source has ended: the shutdown button
    power_fail,  // the supply fails: the power-fail input
};
// hook_entry only records the action and stops the core; do_action carries it out once
// uc_emu_start has returned.
action_t action = action_t::none;
// The value that seconds must reach, filled in by sim_source_wait when it answers ticks.
std::uint64_t action_second = 0;
// The hooked entry where the call was held; serve_until runs handlers until the PC is back here.
std::uint32_t action_pc = 0;
// Lets the next pass of hook_entry through without asking the source. Without it a gets that
// should find nothing would be asked about again at the same address and would begin the line at
// once.
bool resume_quiet = false;
// TRUE while an action's interrupts are served: the handlers return to the
// entry that asked for the action, where the run stops without a look, so
// that the call goes on only after every tick's interrupt was taken.
bool serving_action = false;

std::uint32_t reg_read (int reg)
{
    std::uint32_t value = 0;
    uc_reg_read (uc, reg, &value);
    return value;
}

void reg_write (int reg, std::uint32_t value)
{
    uc_reg_write (uc, reg, &value);
}

// ---------------------------------------------------------------------------
// Hooks.

void hook_block (uc_engine *, std::uint64_t address, std::uint32_t size, void *)
{
    // size is in bytes and the cost per halfword is a 16.16 fixed-point number. At 60 MHz it is
    // 65536, so a block of 8 bytes adds 4 cycles; at 30 MHz it is 131072 and the same block adds
    // 8.
    const std::uint64_t cost = static_cast<std::uint64_t> (size / 2) * sim_cycle_cost () + cycle_fraction;
    sim_now += cost >> 16;
    cycle_fraction = cost & 0xFFFFU;
    block_pc = static_cast<std::uint32_t> (address);
    // Time moves first, then the devices, then the source, and the interrupt line is looked at
    // last, so an interrupt raised by an event due now stops the core in this same call.
    if (sim_now >= sim_due)
        sim_chip_advance ();
    if (sim_real_time)
    {
        sim_source_start ();
        if (sim_now >= sim_source_due ())
            sim_source_advance ();
    }
    // The core is only asked to stop here; the loops around run_on find out the reason from the
    // same flags.
    if (ended || idle_requested || (sim_irq_line () && !sim_irq_masked ()))
        uc_emu_stop (uc);
}

// Line time: the fed bytes reach the ring before the call looks.
void line_drain ()
{
    // With the FIFO empty there is nothing to move, and with IRQ masked the handler could not run.
    if (sim_uart1_fifo_count () == 0 || sim_irq_masked ())
        return;
    if (!sim_irq_line ())
    {
        // Bytes that have not raised an interrupt yet would do so at the receive timeout. The
        // clock jumps there, so that the handler gets them before the call looks at the ring.
        const std::uint64_t when = sim_uart1_timeout_at ();
        if (when != SIM_NEVER && when > sim_now)
        {
            sim_now = when;
            sim_chip_advance ();
        }
    }
    // The handler returns to this same entry, so hook_entry asks the source again and more of the
    // line can follow. This repeats until the FIFO is found empty and the call goes on.
    if (sim_irq_line ())
        uc_emu_stop (uc);
}

void hook_entry (uc_engine *, std::uint64_t address, std::uint32_t, void *)
{
    if (serving_action)
    {
        uc_emu_stop (uc);
        return;
    }
    if (resume_quiet)
    {
        resume_quiet = false;
        return;
    }
    switch (sim_source_wait (seconds, action_second))
    {
        // The line's bytes are in the FIFO or the ring, or are still to be fed.
        case sim_source_wait_t::bytes:
            line_drain ();
            return;
        case sim_source_wait_t::ended:
            return;
        case sim_source_wait_t::ticks:
            // With no line begun and seconds at 0, the source asks for second 1. After that tick a
            // gets goes on and finds nothing, and its next call begins the line; a getc is asked
            // about again at once and gets the line in the same call.
            action = address == entry_getc ? action_t::ticks_line : action_t::ticks_quiet;
            break;
        case sim_source_wait_t::press:
            action = action_t::press;
            break;
        case sim_source_wait_t::power_fail:
            action = action_t::power_fail;
            break;
    }
    action_pc = static_cast<std::uint32_t> (address);
    uc_emu_stop (uc);
}

// Turns a forbidden or unmapped access into a stop with its address. The protections set in
// sim_run decide what arrives here.
bool hook_invalid (uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *)
{
    const char *what = "an access to";
    switch (type)
    {
        case UC_MEM_WRITE_PROT:
            what = "a write to flash at";
            break;
        case UC_MEM_READ_UNMAPPED:
            what = "a read of unmapped";
            break;
        case UC_MEM_WRITE_UNMAPPED:
            what = "a write to unmapped";
            break;
        case UC_MEM_FETCH_UNMAPPED:
        case UC_MEM_FETCH_PROT:
            what = "code fetched from";
            break;
        default:
            break;
    }
    sim_stop ("%s 0x%08llx (%d bytes, value 0x%08llx)", what, static_cast<unsigned long long> (address), size,
              static_cast<unsigned long long> (value) & 0xFFFFFFFFULL);
    // false tells Unicorn that the access was not put right, so uc_emu_start returns an error;
    // run_on ignores it because sim_stop has already set ended.
    return false;
}

// The IRQs do not pass through here, as enter_irq makes them by hand; an exception that the core
// itself raises ends the run.
void hook_interrupt (uc_engine *, std::uint32_t number, void *)
{
    sim_stop ("the processor raised exception %u (undefined instruction, SWI or abort): not expected of the "
              "firmware",
              number);
}

std::uint64_t vpb_read (uc_engine *, std::uint64_t offset, unsigned size, void *)
{
    // An access that still comes after the end must not reach the device models; a read then gives
    // 0.
    if (ended)
        return 0;
    return sim_vpb_read (static_cast<std::uint32_t> (offset), size);
}

void vpb_write (uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *)
{
    if (ended)
        return;
    sim_vpb_write (static_cast<std::uint32_t> (offset), size, static_cast<std::uint32_t> (value));
    // The write may have powered the receiver. Starting the source here times its first byte from
    // the write itself.
    if (sim_real_time)
        sim_source_start ();
}

std::uint64_t vic_read (uc_engine *, std::uint64_t offset, unsigned size, void *)
{
    if (ended)
        return 0;
    return sim_vic_read (static_cast<std::uint32_t> (offset), size);
}

void vic_write (uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *)
{
    if (ended)
        return;
    sim_vic_write (static_cast<std::uint32_t> (offset), size, static_cast<std::uint32_t> (value));
}

// ---------------------------------------------------------------------------
// The processor's exceptions and modes.

void enter_irq ()
{
    // Does what an ARM core does on an IRQ, with the PC standing at the next instruction to run.
    // CPSR must be changed before SPSR and LR, because these are banked and the writes have to
    // reach the IRQ mode's own copies. A CPSR of 0x3F (Thumb, system mode, IRQ open) becomes 0x92,
    // and 0x3F is kept in SPSR.
    const std::uint32_t cpsr = reg_read (UC_ARM_REG_CPSR);
    const std::uint32_t pc = reg_read (UC_ARM_REG_PC);
    reg_write (UC_ARM_REG_CPSR, (cpsr & ~0x3FU & ~CPSR_T) | CPSR_I | MODE_IRQ);
    reg_write (UC_ARM_REG_SPSR, cpsr);
    // The offset is 4 from ARM and Thumb code alike, so the usual return, SUBS PC, LR, #4, resumes
    // at pc.
    reg_write (UC_ARM_REG_LR, pc + 4);
    reg_write (UC_ARM_REG_PC, 0x18);
}

bool irq_due ()
{
    return !ended && sim_irq_line () && !sim_irq_masked ();
}

// Runs from the PC on until an event the loop handles.
void run_on (std::uint64_t until)
{
    const std::uint32_t pc = reg_read (UC_ARM_REG_PC);
    // Unicorn takes the instruction set from bit 0 of the start address, so the T bit has to be
    // put back into the PC at each start.
    const std::uint32_t thumb = (reg_read (UC_ARM_REG_CPSR) & CPSR_T) ? 1U : 0U;
    const uc_err error = uc_emu_start (uc, pc | thumb, until, 0, 0);
    if (error != UC_ERR_OK && !ended)
        sim_stop ("the processor stopped: %s", uc_strerror (error));
}

void line_tick ()
{
    seconds++;
    sim_tick ();
    sim_source_guard (seconds);
}

// Idle mode: until an enabled interrupt. Line time lets the devices' own
// events pass, then ticks once when nothing of a line waits.
void idle ()
{
    // Cleared first, so that one request gives one wait. If something can wake the processor
    // already, the loop is skipped and no idle cycles are counted.
    idle_requested = false;
    const std::uint64_t from = sim_now;
    while (!ended && !sim_wake_line ())
    {
        if (!sim_real_time)
            sim_source_line_feed ();
        if (sim_wake_line ())
            break;
        // In line time sim_source_due gives SIM_NEVER, so only the chip's own events count here;
        // in real time the next byte or the supply's failure can come first.
        const std::uint64_t due = std::min (sim_due, sim_source_due ());
        if (due != SIM_NEVER)
        {
            // An event may already be overdue; max keeps the clock from going back to it.
            sim_now = std::max (sim_now, due);
            sim_chip_advance ();
            sim_source_advance ();
            sim_source_guard (seconds);
            continue;
        }
        // With no event due in real time nothing can change any more, and the loop would spin
        // without end.
        if (sim_real_time)
        {
            sim_stop ("the processor idles with nothing that could wake it");
            break;
        }
        // The ring has no room for the rest of the line, and an idle processor does not empty it;
        // a tick here would let a second pass in the middle of a line.
        if (sim_source_line_left ())
        {
            sim_stop ("the processor idles while a line's bytes wait for room in the ring");
            break;
        }
        line_tick ();
        break;
    }
    sim_measure.idle_cycles += sim_now - from;
}

// Serves the interrupts pending until the processor is back at pc.
void serve_until (std::uint32_t pc)
{
    // The outer loop takes an interrupt that is still pending once the processor is back at pc.
    // The inner one restarts the core after each stop on the way there, be it an idle request or
    // an interrupt nested in a handler that has unmasked IRQ.
    while (irq_due ())
    {
        enter_irq ();
        while (!ended)
        {
            run_on (pc);
            if (ended || reg_read (UC_ARM_REG_PC) == pc)
                break;
            if (idle_requested)
                idle ();
            if (irq_due ())
                enter_irq ();
        }
    }
}

void do_action ()
{
    const action_t what = action;
    // Cleared before the work, so that the main loop does not carry out the same action twice.
    action = action_t::none;
    serving_action = true;
    if (what == action_t::ticks_quiet || what == action_t::ticks_line)
    {
        // Each tick is served before the next is made. With seconds at 3 and action_second at 5
        // the firmware sees two separate ticks, not two merged into one pending interrupt.
        while (!ended && seconds < action_second)
        {
            line_tick ();
            serve_until (action_pc);
        }
        resume_quiet = what == action_t::ticks_quiet;
    }
    else if (what == action_t::press || what == action_t::power_fail)
    {
        sim_source_end (what == action_t::power_fail, seconds);
        serve_until (action_pc);
        // The held call goes on without a new question to the source, so the firmware gets out of
        // it and can act on the button or the failing supply.
        resume_quiet = true;
    }
    serving_action = false;
}

// ---------------------------------------------------------------------------
// Set-up.

const sim_symbol_t *find_symbol (const std::vector<sim_symbol_t> &symbols, const std::string &name,
                                 bool function, bool prefix)
{
    // The first match wins, and the pointer is good only while the vector is unchanged. A prefix
    // is compared with the plain name: ending it in "(" accepts any parameter list but no longer
    // function name.
    for (const auto &symbol : symbols)
    {
        if (symbol.function != function)
            continue;
        if (prefix ? symbol.plain.rfind (name, 0) == 0 : symbol.name == name)
            return &symbol;
    }
    return nullptr;
}

std::uint32_t stack_used (std::uint32_t bottom, std::uint32_t top)
{
    // The stack grows down, so the scan goes up from the far end, and the first word without the
    // fill marks the deepest use. If the lowest 64 of 256 bytes still hold the fill, 192 were
    // used. A word that cannot be read ends the scan too.
    std::uint32_t at = bottom;
    std::uint32_t word = 0;
    while (at < top && sim_ram_word (at, word) && word == STACK_FILL)
        at += 4;
    return top - at;
}

void stack_report ()
{
    if (stack_top == 0 || irq_stack_top == 0 || irq_stack_bottom == 0)
    {
        std::fprintf (
            stderr,
            "\nstack: the image names no stacks (__irq_stack_bottom, __irq_stack_top, __stack_top)\n");
        return;
    }
    std::fprintf (stderr, "\nstack: %u of %u bytes used\n", stack_used (irq_stack_top, stack_top),
                  stack_top - irq_stack_top);
    std::fprintf (stderr, "interrupt stack: %u of %u bytes used\n",
                  stack_used (irq_stack_bottom, irq_stack_top), irq_stack_top - irq_stack_bottom);
}

void measure_report ()
{
    // At least 1, so that a run ended at cycle 0 does not divide by zero.
    const double total = static_cast<double> (std::max<std::uint64_t> (sim_now, 1));
    std::fprintf (stderr, "real-time: emulated %.3f s\n", static_cast<double> (sim_now) / SIM_CYCLE_HZ);
    std::fprintf (stderr, "real-time: busy %.2f%% (idle %llu of %llu cycles)\n",
                  100.0 * (total - static_cast<double> (sim_measure.idle_cycles)) / total,
                  static_cast<unsigned long long> (sim_measure.idle_cycles),
                  static_cast<unsigned long long> (sim_now));
    std::fprintf (stderr, "real-time: worst UART1 latency %llu cycles (%.3f ms) over %llu bytes\n",
                  static_cast<unsigned long long> (sim_measure.worst_latency),
                  1000.0 * static_cast<double> (sim_measure.worst_latency) / SIM_CYCLE_HZ,
                  static_cast<unsigned long long> (sim_measure.bytes_read));
    std::fprintf (stderr, "real-time: deepest UART1 FIFO %u of 16 bytes\n", sim_measure.deepest_fifo);
    std::fprintf (stderr, "real-time: deepest ring %u of %u bytes\n", sim_measure.deepest_ring,
                  sim_ring_size ());
    std::fprintf (stderr, "real-time: receive overruns %llu\n",
                  static_cast<unsigned long long> (sim_measure.overruns));
    std::fprintf (stderr, "real-time: UART0 THRE wait %llu cycles (%.2f%% of the time)\n",
                  static_cast<unsigned long long> (sim_measure.thre_wait_cycles),
                  100.0 * static_cast<double> (sim_measure.thre_wait_cycles) / total);
}
} // namespace

// ---------------------------------------------------------------------------

void sim_stop (const char *format, ...)
{
    // Only the first stop prints and sets the status. Execution goes on in the caller after this
    // returns, so later checks may well call it again.
    if (ended)
        return;
    // Puts the firmware's output so far ahead of the message when both streams go to one place.
    std::fflush (stdout);
    std::va_list args;
    va_start (args, format);
    std::fprintf (stderr, "zendrel-board-sim: stopped: ");
    std::vfprintf (stderr, format, args);
    std::fprintf (stderr, " (pc 0x%08x: the code block being run; at %.6f s)\n", block_pc,
                  static_cast<double> (sim_now) / SIM_CYCLE_HZ);
    va_end (args);
    ended = true;
    end_status = SIM_STATUS_STOPPED;
    // There is no core to stop before sim_run has opened it.
    if (uc != nullptr)
        uc_emu_stop (uc);
}

void sim_end (int status)
{
    if (ended)
        return;
    ended = true;
    end_status = status;
    if (uc != nullptr)
        uc_emu_stop (uc);
}

bool sim_ended ()
{
    return ended;
}

void sim_request_idle ()
{
    // Does not stop the core itself; hook_block sees the flag when the next block begins.
    idle_requested = true;
}

bool sim_ram_word (std::uint32_t address, std::uint32_t &value)
{
    unsigned char bytes [4];
    // The whole word must lie in RAM. On failure value is left as it was.
    if (address < SIM_RAM_BASE || address + 4 > SIM_RAM_BASE + SIM_RAM_SIZE ||
        uc_mem_read (uc, address, bytes, 4) != UC_ERR_OK)
        return false;
    // Built byte by byte as little-endian, whatever the host's order: F0 E1 C3 5A gives
    // 0x5AC3E1F0.
    value = static_cast<std::uint32_t> (bytes [0]) | (static_cast<std::uint32_t> (bytes [1]) << 8) |
            (static_cast<std::uint32_t> (bytes [2]) << 16) | (static_cast<std::uint32_t> (bytes [3]) << 24);
    return true;
}

std::uint32_t sim_pc ()
{
    return block_pc;
}

bool sim_irq_masked ()
{
    return (reg_read (UC_ARM_REG_CPSR) & CPSR_I) != 0;
}

int sim_run (const sim_options_t &options)
{
    // Set before anything else, since the source's opening and the choice of hooks depend on it.
    // Failures before the core starts return SIM_STATUS_NOT_RUN; after that the result is
    // end_status.
    sim_real_time = options.real_time;
    std::vector<unsigned char> flash;
    std::string error;
    if (!sim_hex_load (options.hex, flash, error))
    {
        std::fprintf (stderr, "zendrel-board-sim: %s\n", error.c_str ());
        return SIM_STATUS_NOT_RUN;
    }
    if (!sim_vectors_valid (flash))
    {
        std::fprintf (stderr,
                      "zendrel-board-sim: '%s' is not valid user code: the vector words 0x00-0x1C do not "
                      "sum to 0, so the boot loader stays in ISP\n",
                      options.hex.c_str ());
        return SIM_STATUS_NOT_RUN;
    }
    std::vector<sim_symbol_t> symbols;
    if (!sim_elf_symbols (options.elf, symbols, error))
    {
        std::fprintf (stderr, "zendrel-board-sim: %s\n", error.c_str ());
        return SIM_STATUS_NOT_RUN;
    }
    // A Thumb function's symbol has bit 0 set, while hook addresses and the PC do not: 0x1235 has
    // to become 0x1234 to match.
    if (const auto *s = find_symbol (symbols, "lpc21XX_uart1_gets(", true, true))
        entry_gets = s->value & ~1U;
    if (const auto *s = find_symbol (symbols, "lpc21XX_uart1_getc(", true, true))
        entry_getc = s->value & ~1U;
    std::uint32_t ring_head = 0, ring_tail = 0, ring_size = 0;
    if (const auto *s = find_symbol (symbols, "lpc2148_uart1_ring_head", false, false))
        ring_head = s->value;
    if (const auto *s = find_symbol (symbols, "lpc2148_uart1_ring_tail", false, false))
        ring_tail = s->value;
    // Here the symbol's size is wanted, not its address. Without the symbol it stays 0, and the
    // source then feeds only when ring and FIFO are empty.
    if (const auto *s = find_symbol (symbols, "lpc2148_uart1_ring", false, false))
        ring_size = s->size;
    sim_source_ring (ring_head, ring_tail, ring_size);
    if (const auto *s = find_symbol (symbols, "__irq_stack_bottom", false, false))
        irq_stack_bottom = s->value;
    if (const auto *s = find_symbol (symbols, "__irq_stack_top", false, false))
        irq_stack_top = s->value;
    if (const auto *s = find_symbol (symbols, "__stack_top", false, false))
        stack_top = s->value;
    if (!sim_real_time && (ring_head == 0 || ring_tail == 0 || (entry_gets == 0 && entry_getc == 0)))
    {
        std::fprintf (stderr,
                      "zendrel-board-sim: line time needs the symbols lpc21XX_uart1_gets or _getc, "
                      "lpc2148_uart1_ring_head and _tail in '%s'\n",
                      options.elf.c_str ());
        return SIM_STATUS_NOT_RUN;
    }
    if (!sim_source_open (options))
        return SIM_STATUS_NOT_RUN;

    if (uc_open (UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK)
    {
        std::fprintf (stderr, "zendrel-board-sim: cannot open the ARM core\n");
        return SIM_STATUS_NOT_RUN;
    }
    // Must come right after uc_open: Unicorn takes a CPU model only before its other calls set the
    // core up.
    uc_ctl_set_cpu_model (uc, UC_CPU_ARM_TI925T);
    // Mapped without write permission, so a store to flash ends in hook_invalid; RAM below lacks
    // execute permission, so code run from there does too.
    uc_mem_map (uc, SIM_FLASH_BASE, SIM_FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_write (uc, SIM_FLASH_BASE, flash.data (), flash.size ());
    uc_mem_map (uc, SIM_RAM_BASE, SIM_RAM_SIZE, UC_PROT_READ | UC_PROT_WRITE);
    // The callbacks receive the offset from the start of the mapping, not the full address.
    uc_mmio_map (uc, 0xE0000000, 0x200000, vpb_read, nullptr, vpb_write, nullptr);
    uc_mmio_map (uc, 0xFFFFF000, 0x1000, vic_read, nullptr, vic_write, nullptr);
    uc_hook hook{};
    // A begin of 1 above an end of 0 means the whole address space to Unicorn.
    uc_hook_add (uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *> (hook_block), nullptr, 1, 0);
    uc_hook_add (uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *> (hook_invalid), nullptr, 1, 0);
    uc_hook_add (uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *> (hook_interrupt), nullptr, 1, 0);
    if (!sim_real_time)
    {
        if (entry_gets != 0)
            uc_hook_add (uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *> (hook_entry), nullptr, entry_gets,
                         entry_gets);
        if (entry_getc != 0)
            uc_hook_add (uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *> (hook_entry), nullptr, entry_getc,
                         entry_getc);
    }

    // The boot loader hands over in ARM state, supervisor mode, IRQ and FIQ
    // masked, at 0.
    sim_chip_reset ();
    // 0x80 masks IRQ, 0x40 masks FIQ and 0x13 is supervisor mode; the clear T bit is ARM state.
    reg_write (UC_ARM_REG_CPSR, 0xD3);
    reg_write (UC_ARM_REG_PC, 0);
    // Each turn deals with what stopped the core before starting it again. An action goes first
    // because its call is still held at the entry; idle goes before the interrupt check because
    // waiting is what raises the interrupt that is then entered.
    while (!ended)
    {
        if (action != action_t::none)
        {
            do_action ();
            continue;
        }
        if (idle_requested)
        {
            idle ();
            continue;
        }
        if (irq_due ())
            enter_irq ();
        // No instruction begins at this odd address, so only a stop or an error ends the run.
        run_on (0xFFFFFFFFULL);
    }
    std::fflush (stdout);
    emu_spi_hook_report ();
    // Reads the emulated RAM, so it has to come before uc_close.
    stack_report ();
    if (sim_real_time)
        measure_report ();
    uc_close (uc);
    uc = nullptr;
    return end_status;
}
