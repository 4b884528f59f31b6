// The host's files, reached from the board through semihosting: the
// emulator (or a debugger on a real board) carries out the call that the
// program asks for with a trap and a parameter block. Also the command line
// and the exit status.
#include <array>
#include <cstring>

#include "hal/semihost/mod_lpc21XXsemihost_int.h"

extern "C" std::int32_t lpc21XX_semihost_call (std::uint32_t operation, const void *block);
extern "C" int lpc21XX_semihost_args (char ***argv);

namespace
{
// The calls, by number.
constexpr std::uint32_t SYS_OPEN = 0x01;
constexpr std::uint32_t SYS_CLOSE = 0x02;
constexpr std::uint32_t SYS_WRITE = 0x05;
constexpr std::uint32_t SYS_READ = 0x06;
constexpr std::uint32_t SYS_SEEK = 0x0A;
constexpr std::uint32_t SYS_FLEN = 0x0C;
constexpr std::uint32_t SYS_GET_CMDLINE = 0x15;
constexpr std::uint32_t SYS_EXIT = 0x18;
constexpr std::uint32_t SYS_EXIT_EXTENDED = 0x20;
// The reason given with an exit: the application ended.
constexpr std::uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

// The console's name, and its opening modes for the three streams.
constexpr const char *SEMIHOST_CONSOLE = ":tt";
constexpr std::uint32_t SEMIHOST_CONSOLE_IN = 0;
constexpr std::uint32_t SEMIHOST_CONSOLE_OUT = 4;
constexpr std::uint32_t SEMIHOST_CONSOLE_ERR = 8;

std::int32_t semihost_stdin_handle = -1;
std::int32_t semihost_stdout_handle = -1;
std::int32_t semihost_stderr_handle = -1;

// The command line as the emulator gives it: the arguments joined by
// blanks.
std::array<char, 4096> semihost_command_line{};
std::array<char *, 256> semihost_argv{};

std::uint32_t semihost_address (const void *pointer)
{
    return static_cast<std::uint32_t> (reinterpret_cast<std::uintptr_t> (pointer));
}

std::int32_t semihost_console (std::int32_t &handle, std::uint32_t mode)
{
    if (handle < 0)
        handle = semihost_open (SEMIHOST_CONSOLE, mode);
    return handle;
}
} // namespace

std::int32_t semihost_open (const char *name, std::uint32_t mode)
{
    const std::uint32_t block [3] = {semihost_address (name), mode,
                                     static_cast<std::uint32_t> (std::strlen (name))};
    return lpc21XX_semihost_call (SYS_OPEN, block);
}

void semihost_close (std::int32_t handle)
{
    const std::uint32_t block [1] = {static_cast<std::uint32_t> (handle)};
    static_cast<void> (lpc21XX_semihost_call (SYS_CLOSE, block));
}

// The call answers with the count of bytes not read.
std::uint32_t semihost_read (std::int32_t handle, unsigned char *data, std::uint32_t length)
{
    const std::uint32_t block [3] = {static_cast<std::uint32_t> (handle), semihost_address (data), length};
    const auto left = static_cast<std::uint32_t> (lpc21XX_semihost_call (SYS_READ, block));
    return (left <= length) ? length - left : 0;
}

// The call answers with the count of bytes not written.
boolean semihost_write (std::int32_t handle, const unsigned char *data, std::uint32_t length)
{
    if (length == 0)
        return TRUE;
    const std::uint32_t block [3] = {static_cast<std::uint32_t> (handle), semihost_address (data), length};
    return (lpc21XX_semihost_call (SYS_WRITE, block) == 0) ? TRUE : FALSE;
}

boolean semihost_seek (std::int32_t handle, std::uint32_t position)
{
    const std::uint32_t block [2] = {static_cast<std::uint32_t> (handle), position};
    return (lpc21XX_semihost_call (SYS_SEEK, block) == 0) ? TRUE : FALSE;
}

std::int64_t semihost_length (std::int32_t handle)
{
    const std::uint32_t block [1] = {static_cast<std::uint32_t> (handle)};
    const std::int32_t length = lpc21XX_semihost_call (SYS_FLEN, block);
    // The length comes back as a 32-bit word: up to 4 GiB - 1.
    return (length == -1) ? -1 : static_cast<std::int64_t> (static_cast<std::uint32_t> (length));
}

std::int32_t semihost_stdin ()
{
    return semihost_console (semihost_stdin_handle, SEMIHOST_CONSOLE_IN);
}

std::int32_t semihost_stdout ()
{
    return semihost_console (semihost_stdout_handle, SEMIHOST_CONSOLE_OUT);
}

void semihost_stderr (const char *text)
{
    semihost_console_flush ();
    const std::int32_t handle = semihost_console (semihost_stderr_handle, SEMIHOST_CONSOLE_ERR);
    static_cast<void> (semihost_write (handle, reinterpret_cast<const unsigned char *> (text),
                                       static_cast<std::uint32_t> (std::strlen (text))));
}

void semihost_exit (int status)
{
    const std::uint32_t block [2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<std::uint32_t> (status)};
    static_cast<void> (lpc21XX_semihost_call (SYS_EXIT_EXTENDED, block));
    // An emulator without the extended exit knows only success and failure.
    static_cast<void> (lpc21XX_semihost_call (
        SYS_EXIT, reinterpret_cast<const void *> (status == 0 ? ADP_STOPPED_APPLICATION_EXIT : 0x20023)));
    for (;;)
        ;
}

// Called by the start code before main: the arguments, split at blanks (the
// emulator joins them with one; an argument holding a blank cannot come
// through whole, which scripts/board-run refuses).
int lpc21XX_semihost_args (char ***argv)
{
    std::uint32_t block [2] = {semihost_address (semihost_command_line.data ()),
                               static_cast<std::uint32_t> (semihost_command_line.size () - 1)};
    int argc = 0;
    if (lpc21XX_semihost_call (SYS_GET_CMDLINE, block) == 0)
    {
        char *p = semihost_command_line.data ();
        while (*p != '\0' && argc < static_cast<int> (semihost_argv.size ()) - 1)
        {
            while (*p == ' ')
                *p++ = '\0';
            if (*p == '\0')
                break;
            semihost_argv [static_cast<std::size_t> (argc++)] = p;
            while (*p != '\0' && *p != ' ')
                p++;
        }
    }
    semihost_argv [static_cast<std::size_t> (argc)] = NULL;
    *argv = semihost_argv.data ();
    return argc;
}
