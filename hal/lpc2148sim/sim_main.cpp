// zendrel-board-sim: runs the board's flashable image on the register-level
// model of the LPC2148.
//
// usage: zendrel-board-sim [--real-time] [-i fat_image] [-f gps_source|-] firmware.hex
//
// The ELF beside the HEX file (same name, .elf) gives the symbols line time
// needs and the stacks' bounds. The console (UART0) goes to standard output,
// the model's own messages to standard error. Statuses: 0 power-down, 1 the
// image or a file could not be used, 2 a usage error, 3 the model stopped the
// run (an access it does not allow), 134 a reset through the watchdog.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148sim/sim.h"

namespace
{
int card_fd = -1;
std::uint64_t card_size = 0;

[[noreturn]] void usage (int status)
{
    std::fprintf (status == 0 ? stdout : stderr,
                  "usage: zendrel-board-sim [--real-time] [-i fat_image] [-f gps_source|-] firmware.hex\n");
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
// The card's store and its faults (none).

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

boolean emu_spi_fault_silenced ()
{
    return FALSE;
}

const emu_spi_fault_t *emu_spi_fault_match (unsigned char command, std::uint32_t sector)
{
    static_cast<void> (command);
    static_cast<void> (sector);
    return NULL;
}

const emu_spi_fault_t &emu_spi_fault_current ()
{
    static const emu_spi_fault_t none{};
    return none;
}

boolean emu_spi_freeze_drops ()
{
    return FALSE;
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
    const std::size_t dot = options.hex.rfind ('.');
    const std::size_t slash = options.hex.rfind ('/');
    options.elf = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                      ? options.hex.substr (0, dot) + ".elf"
                      : options.hex + ".elf";
    if (!options.image.empty () && !card_open (options.image))
        return SIM_STATUS_NOT_RUN;
    return sim_run (options);
}
