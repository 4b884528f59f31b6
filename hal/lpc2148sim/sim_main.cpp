// zendrel-board-sim: runs the board's flashable image on the register-level
// model of the LPC2148.
//
// usage: zendrel-board-sim [--real-time] [--power-fail-after-lines N]
//                          [--power-fail-at SECONDS] [-i fat_image]
//                          [-f gps_source|-] firmware.hex
//
// --power-fail-after-lines N (line time): the supply fails when line N + 1
// would begin: P0.16 (EINT0) falls and no more lines come. --power-fail-at
// SECONDS (real time): it falls at that moment of the model's time, and the
// receiver, on the same supply, falls silent. The card-fault hook is the
// host emulator's: ZENDREL_EMU_CARD_FAULT, with its syntax and its
// statistics line on standard error at the end.
//
// The ELF beside the HEX file (same name, .elf) gives the symbols line time
// needs and the stacks' bounds. The console (UART0) goes to standard output,
// the model's own messages to standard error. Statuses: 0 power-down, 1 the
// image or a file could not be used, 2 a usage error, 3 the model stopped the
// run (an access it does not allow), 134 a reset through the watchdog.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/emu/mod_lpc21XXemu.h"
#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148sim/sim.h"

namespace
{
int card_fd = -1;
std::uint64_t card_size = 0;

[[noreturn]] void usage (int status)
{
    std::fprintf (
        status == 0 ? stdout : stderr,
        "usage: zendrel-board-sim [--real-time] [--power-fail-after-lines N] [--power-fail-at SECONDS] "
        "[-i fat_image] [-f gps_source|-] firmware.hex\n");
    std::exit (status);
}

// The card image, read and written in place, locked as zendrel locks it.
bool card_open (const std::string &path)
{
    card_fd = ::open (path.c_str (), O_RDWR | O_CLOEXEC);
    if (card_fd < 0)
    {
        std::fprintf (stderr, "fatal: cannot open sd-fat16 image '%s' for reading and writing\n",
                      path.c_str ());
        return false;
    }
    if (::flock (card_fd, LOCK_EX | LOCK_NB) != 0)
    {
        std::fprintf (stderr, "fatal: sd-fat16 image '%s' is in use by another process\n", path.c_str ());
        return false;
    }
    const off_t size = ::lseek (card_fd, 0, SEEK_END);
    if (size < 0)
        return false;
    card_size = static_cast<std::uint64_t> (size);
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// The card's store. Its faults are the host emulator's
// (mod_lpc21XXemu_fault.cpp), set up from ZENDREL_EMU_CARD_FAULT as there.

boolean emu_spi_sector_inside (std::uint32_t sector, std::uint32_t blocksz)
{
    if (blocksz == 0 || card_fd < 0)
        return FALSE;
    return (static_cast<std::uint64_t> (sector) + 1) * blocksz <= card_size ? TRUE : FALSE;
}

boolean emu_spi_block_read (std::uint32_t sector, std::uint32_t blocksz, unsigned char *data)
{
    const off_t at = static_cast<off_t> (static_cast<std::uint64_t> (sector) * blocksz);
    return ::pread (card_fd, data, blocksz, at) == static_cast<ssize_t> (blocksz) ? TRUE : FALSE;
}

boolean emu_spi_block_write (std::uint32_t sector, std::uint32_t blocksz, const unsigned char *data)
{
    const off_t at = static_cast<off_t> (static_cast<std::uint64_t> (sector) * blocksz);
    return ::pwrite (card_fd, data, blocksz, at) == static_cast<ssize_t> (blocksz) ? TRUE : FALSE;
}

// A check of the card's protocol model failed: the host drove the bus in a
// way the card cannot follow.
void __assert (const char *filename, unsigned int fileline, const char *expression)
{
    std::fflush (stdout);
    std::fprintf (stderr,
                  "zendrel-board-sim: stopped: the card's protocol check failed: %s:%u: %s (pc 0x%08x)\n",
                  filename, fileline, expression, sim_pc ());
    std::exit (SIM_STATUS_STOPPED);
}

int main (int argc, char **argv)
{
    sim_options_t options;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv [i];
        if (arg == "--real-time")
            options.real_time = true;
        else if ((arg == "--power-fail-after-lines" || arg == "--power-fail-at") && i + 1 < argc)
        {
            const std::string value = argv [++i];
            char *end = nullptr;
            errno = 0;
            const double number = std::strtod (value.c_str (), &end);
            const bool lines = arg == "--power-fail-after-lines";
            if (value.empty () || *end != '\0' || errno != 0 || !(number >= 0) || number > 1e9 ||
                (lines && value.find_first_not_of ("0123456789") != std::string::npos))
            {
                std::fprintf (stderr, "fatal: %s '%s' is not a %s\n", arg.c_str (), value.c_str (),
                              lines ? "count of lines" : "time in seconds");
                return SIM_STATUS_NOT_RUN;
            }
            if (lines)
                options.power_fail_lines = static_cast<std::int64_t> (number);
            else
                options.power_fail_seconds = number;
        }
        else if (arg == "-h" || arg == "--help")
            usage (0);
        else if ((arg == "-i" || arg == "-f") && i + 1 < argc)
            (arg == "-i" ? options.image : options.source) = argv [++i];
        else if (arg.size () > 2 && (arg.rfind ("-i", 0) == 0 || arg.rfind ("-f", 0) == 0))
            (arg [1] == 'i' ? options.image : options.source) = arg.substr (2);
        else if (!arg.empty () && arg [0] != '-' && options.hex.empty ())
            options.hex = arg;
        else
        {
            std::fprintf (stderr, "zendrel-board-sim: '%s' is no option here\n", arg.c_str ());
            usage (SIM_STATUS_USAGE);
        }
    }
    if (options.hex.empty ())
        usage (SIM_STATUS_USAGE);
    if ((options.real_time && options.power_fail_lines >= 0) ||
        (!options.real_time && options.power_fail_seconds >= 0))
    {
        std::fprintf (stderr, "zendrel-board-sim: --power-fail-after-lines is for line time, --power-fail-at "
                              "for real time (--real-time)\n");
        usage (SIM_STATUS_USAGE);
    }
    const std::size_t dot = options.hex.rfind ('.');
    const std::size_t slash = options.hex.rfind ('/');
    options.elf = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                      ? options.hex.substr (0, dot) + ".elf"
                      : options.hex + ".elf";
    if (!options.image.empty () && !card_open (options.image))
        return SIM_STATUS_NOT_RUN;
    // The card-fault hook, as the host reads it (a wrong value: "fatal:",
    // status 1).
    emu_spi_hook_init (std::getenv ("ZENDREL_EMU_CARD_FAULT"));
    return sim_run (options);
}
