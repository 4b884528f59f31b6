// Emulated SD card on the SPI port: collects command frames, answers with the
// responses of the card's SPI mode and serves single-block reads and writes
// against the image file (option -i), one positioned host read or write per
// block. Without an image the slot holds a blank card that lives in memory
// and is forgotten when the process ends.
//
// The card never fails an assertion on outside input: a sector outside the
// image is answered with an R1 parameter error, a failed host read with a
// data error token, a failed host write with the "write error" data response.
// An image that cannot be opened for reading and writing, or that another
// process holds locked, ends the emulator with a "fatal:" message.
//
// A card opened read-only (for a reader on a PC) never writes its image:
// the blocks the firmware writes are kept in memory over the image's and
// read back from there, and are forgotten when the card is closed. Its image
// may also be a block device (a card in a card reader).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "hal/mod_lpc21XXhal_sd.h"
#include "util/mod_util.h"

namespace
{
// The protocol's bytes under this card's names.
constexpr unsigned char EMU_SPI_CMD0 = SD_CMD0;
constexpr unsigned char EMU_SPI_CMD1 = SD_CMD1;
constexpr unsigned char EMU_SPI_CMD16 = SD_CMD16;
constexpr unsigned char EMU_SPI_CMD17 = SD_CMD17;
constexpr unsigned char EMU_SPI_CMD24 = SD_CMD24;

constexpr unsigned char EMU_SPI_R1_IDLE = SD_R1_IDLE;
constexpr unsigned char EMU_SPI_R1_READY = SD_R1_READY;
constexpr unsigned char EMU_SPI_R1_PARAMETER_ERROR = SD_R1_PARAMETER_ERROR;
constexpr unsigned char EMU_SPI_TOKEN_START = SD_TOKEN_START;
constexpr unsigned char EMU_SPI_TOKEN_DATA_ERROR = SD_TOKEN_DATA_ERROR;
constexpr unsigned char EMU_SPI_DATA_ACCEPTED = SD_DATA_ACCEPTED;
constexpr unsigned char EMU_SPI_DATA_WRITE_ERROR = SD_DATA_WRITE_ERROR;

constexpr std::uint32_t EMU_SPI_BLOCK_MAX = 2046;
// The blank card of a run without an image: 1 MB.
constexpr std::uint32_t EMU_SPI_BLANK_SIZE = 2048 * 512;

constexpr int EMU_SPI_STATE_COMMAND = 0;
constexpr int EMU_SPI_STATE_WRITE = 2;

boolean lpc21XX_spi_init_flag = FALSE;

int emu_spi_fd = -1;
// The image is opened read-only, and written blocks go to emu_spi_overlay.
boolean emu_spi_read_only = FALSE;
// Blocks written to a read-only card, by byte offset.
std::map<std::uint64_t, std::vector<unsigned char>> emu_spi_overlay;
// The blank card, when no image is given; allocated at the first switch-on.
std::vector<unsigned char> emu_spi_blank;
std::uint64_t emu_spi_size = 0;

int emu_spi_state = EMU_SPI_STATE_COMMAND;
std::array<unsigned char, 8> emu_spi_command_data{};
int emu_spi_command_size = 0;

// The pending answer: lead filler bytes, the explicit bytes, then a run of
// busy (zero) bytes; 0xFF after all of it. The explicit part holds R1, an
// optional delay, the start token and a block of up to 2046 bytes.
std::array<unsigned char, 2048 + 512> emu_spi_response_data{};
std::uint32_t emu_spi_response_size = 0;
std::uint32_t emu_spi_response_offs = 0;
std::uint32_t emu_spi_response_lead = 0;
std::uint32_t emu_spi_response_busy = 0;

std::uint32_t emu_spi_stat_block_read = 0;
std::uint32_t emu_spi_stat_block_write = 0;
std::array<std::uint32_t, 64> emu_spi_stat_command{};

std::uint32_t cmd_sector_blocksz = 0;
std::uint32_t cmd_sector_number = 0;
std::int32_t cmd_sector_offset = -1;
std::array<unsigned char, 2048> cmd_sector_buffer{};

emu_spi_fault_t emu_spi_fault{};
std::uint32_t emu_spi_fault_seen = 0;
std::uint32_t emu_spi_fault_done = 0;
std::int32_t emu_spi_freeze_left = -1;
// Blocks accepted but dropped by a frozen image.
std::uint32_t emu_spi_freeze_dropped = 0;
// A card that stops answering: after this many accepted blocks, no command
// gets an answer any more. -1: never.
std::int32_t emu_spi_silent_after = -1;
std::uint32_t emu_spi_blocks_taken = 0;
// The program's fault hook (ZENDREL_EMU_CARD_FAULT), as given; NULL: none.
const char *emu_spi_hook_text = NULL;
boolean emu_spi_hook_struck = FALSE;
// The CMD24 being served matched a fault of its data phase.
boolean emu_spi_write_faulted = FALSE;

[[noreturn]] void emu_spi_fatal (const char *format, const char *image)
{
    std::fflush (stdout);
    std::fprintf (stderr, format, image);
    std::fflush (stderr);
    std::_Exit (1);
}

// A read-only card: readers of the same image may share it, a writer may
// not; a regular file or a block device.
void emu_spi_open_read_only ()
{
    emu_spi_fd = ::open (emu_spi_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (emu_spi_fd < 0)
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading\n", emu_spi_file);
    if (::flock (emu_spi_fd, LOCK_SH | LOCK_NB) != 0)
    {
        ::close (emu_spi_fd);
        emu_spi_fd = -1;
        emu_spi_fatal ("fatal: sd-fat16 image '%s' is in use by another process\n", emu_spi_file);
    }
    struct stat info
    {
    };
    const boolean known = (::fstat (emu_spi_fd, &info) == 0) ? TRUE : FALSE;
    off_t size = -1;
    if (known && S_ISREG (info.st_mode))
        size = info.st_size;
    else if (known && S_ISBLK (info.st_mode))
        size = ::lseek (emu_spi_fd, 0, SEEK_END);
    if (size < 0)
    {
        ::close (emu_spi_fd);
        emu_spi_fd = -1;
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading\n", emu_spi_file);
    }
    emu_spi_size = static_cast<std::uint64_t> (size);
}

void emu_spi_open ()
{
    if (emu_spi_file == NULL)
    {
        emu_spi_blank.assign (EMU_SPI_BLANK_SIZE, 0);
        emu_spi_size = EMU_SPI_BLANK_SIZE;
        return;
    }
    if (emu_spi_read_only)
    {
        emu_spi_open_read_only ();
        return;
    }
    emu_spi_fd = ::open (emu_spi_file, O_RDWR | O_NONBLOCK);
    if (emu_spi_fd < 0)
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading and writing\n", emu_spi_file);
    if (::flock (emu_spi_fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (emu_spi_fd);
        emu_spi_fd = -1;
        emu_spi_fatal ("fatal: sd-fat16 image '%s' is in use by another process\n", emu_spi_file);
    }
    struct stat info;
    if (::fstat (emu_spi_fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (emu_spi_fd);
        emu_spi_fd = -1;
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading and writing\n", emu_spi_file);
    }
    emu_spi_size = static_cast<std::uint64_t> (info.st_size);
}

boolean emu_spi_is_open ()
{
    return (emu_spi_fd >= 0 || !emu_spi_blank.empty ()) ? TRUE : FALSE;
}

void emu_spi_close ()
{
    if (emu_spi_fd >= 0)
        ::close (emu_spi_fd);
    emu_spi_fd = -1;
    emu_spi_blank.clear ();
    emu_spi_blank.shrink_to_fit ();
    emu_spi_overlay.clear ();
    emu_spi_size = 0;
}

void emu_spi_answer_clear ()
{
    emu_spi_response_size = 0;
    emu_spi_response_offs = 0;
    emu_spi_response_lead = 0;
    emu_spi_response_busy = 0;
}

void emu_spi_answer_byte (unsigned char ch)
{
    if (emu_spi_response_size < emu_spi_response_data.size ())
        emu_spi_response_data [emu_spi_response_size++] = ch;
}

void emu_spi_answer_filler (std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; i++)
        emu_spi_answer_byte (0xFF);
}

// The fault that applies to this frame, if any.
const emu_spi_fault_t *emu_spi_fault_match (unsigned char command, std::uint32_t sector)
{
    if (emu_spi_fault.command != command)
        return NULL;
    if (emu_spi_fault.any_sector == FALSE && emu_spi_fault.sector != sector)
        return NULL;
    if (emu_spi_fault_seen++ < emu_spi_fault.skip)
        return NULL;
    if (emu_spi_fault_done >= emu_spi_fault.count)
        return NULL;
    emu_spi_fault_done++;
    return &emu_spi_fault;
}

boolean emu_spi_sector_inside (std::uint32_t sector)
{
    if (cmd_sector_blocksz == 0)
        return FALSE;
    const std::uint64_t end = (static_cast<std::uint64_t> (sector) + 1) * cmd_sector_blocksz;
    return (end <= emu_spi_size) ? TRUE : FALSE;
}

boolean emu_spi_block_read (std::uint32_t sector, unsigned char *data)
{
    const std::uint64_t offset = static_cast<std::uint64_t> (sector) * cmd_sector_blocksz;
    if (emu_spi_fd < 0)
    {
        std::memcpy (data, emu_spi_blank.data () + offset, cmd_sector_blocksz);
        return TRUE;
    }
    const ssize_t got = ::pread (emu_spi_fd, data, cmd_sector_blocksz, static_cast<off_t> (offset));
    if (got != static_cast<ssize_t> (cmd_sector_blocksz))
        return FALSE;
    // Blocks written to a read-only card lie over the image's, whatever
    // block length they were written with.
    const std::uint64_t end = offset + cmd_sector_blocksz;
    auto block = emu_spi_overlay.lower_bound (offset >= EMU_SPI_BLOCK_MAX ? offset - EMU_SPI_BLOCK_MAX : 0);
    for (; block != emu_spi_overlay.end () && block->first < end; ++block)
    {
        const std::uint64_t from = std::max (block->first, offset);
        const std::uint64_t to = std::min (block->first + block->second.size (), end);
        if (from < to)
            std::memcpy (data + (from - offset), block->second.data () + (from - block->first), to - from);
    }
    return TRUE;
}

boolean emu_spi_block_write (std::uint32_t sector, const unsigned char *data)
{
    emu_spi_blocks_taken++;
    if (emu_spi_freeze_left == 0)
    {
        emu_spi_freeze_dropped++;
        emu_spi_hook_struck = TRUE;
        return TRUE;
    }
    if (emu_spi_freeze_left > 0)
        emu_spi_freeze_left--;
    const std::uint64_t offset = static_cast<std::uint64_t> (sector) * cmd_sector_blocksz;
    if (emu_spi_fd < 0)
    {
        std::memcpy (emu_spi_blank.data () + offset, data, cmd_sector_blocksz);
        return TRUE;
    }
    if (emu_spi_read_only)
    {
        emu_spi_overlay [offset].assign (data, data + cmd_sector_blocksz);
        return TRUE;
    }
    const ssize_t put = ::pwrite (emu_spi_fd, data, cmd_sector_blocksz, static_cast<off_t> (offset));
    return (put == static_cast<ssize_t> (cmd_sector_blocksz)) ? TRUE : FALSE;
}

// The byte address of CMD17 and CMD24, most significant byte first, as a
// sector number: bytes 1 to 3 shifted right by nine bits, byte 4 ignored.
std::uint32_t emu_spi_frame_sector ()
{
    return (static_cast<std::uint32_t> (emu_spi_command_data [1]) << 15) |
           (static_cast<std::uint32_t> (emu_spi_command_data [2]) << 7) |
           (static_cast<std::uint32_t> (emu_spi_command_data [3]) >> 1);
}

// Frame: command byte (0x40 + n), four argument bytes most significant
// first, CRC byte (never checked).
void emu_spi_execute ()
{
    const unsigned char command = emu_spi_command_data [0];
    emu_spi_stat_command [command & 0x3F]++;
    const boolean addressed = (command == EMU_SPI_CMD17 || command == EMU_SPI_CMD24) ? TRUE : FALSE;
    const std::uint32_t sector = addressed ? emu_spi_frame_sector () : 0;
    if (command == EMU_SPI_CMD17)
        emu_spi_stat_block_read++;
    if (command == EMU_SPI_CMD24)
        emu_spi_stat_block_write++;

    if (emu_spi_silent_after >= 0 &&
        emu_spi_blocks_taken >= static_cast<std::uint32_t> (emu_spi_silent_after))
    {
        emu_spi_hook_struck = TRUE;
        emu_spi_answer_clear ();
        return;
    }
    const emu_spi_fault_t *fault = emu_spi_fault_match (command, sector);
    if (fault != NULL && emu_spi_hook_text != NULL)
        emu_spi_hook_struck = TRUE;
    if (fault != NULL && fault->silent)
    {
        emu_spi_answer_clear ();
        return;
    }

    switch (command)
    {
        case EMU_SPI_CMD0:
        case EMU_SPI_CMD1:
        case EMU_SPI_CMD16:
        case EMU_SPI_CMD17:
        case EMU_SPI_CMD24:
            break;
        default:
            return;
    }
    emu_spi_answer_clear ();
    emu_spi_response_lead = (fault != NULL) ? fault->r1_delay : 0;
    if (fault != NULL && fault->r1_override)
    {
        emu_spi_answer_byte (fault->r1);
        return;
    }

    if (command == EMU_SPI_CMD0)
    {
        emu_spi_answer_byte (EMU_SPI_R1_IDLE);
    }
    else if (command == EMU_SPI_CMD1)
    {
        emu_spi_answer_byte (EMU_SPI_R1_READY);
    }
    else if (command == EMU_SPI_CMD16)
    {
        const std::uint32_t length = (static_cast<std::uint32_t> (emu_spi_command_data [2]) << 16) |
                                     (static_cast<std::uint32_t> (emu_spi_command_data [3]) << 8) |
                                     static_cast<std::uint32_t> (emu_spi_command_data [4]);
        if (length == 0 || length > EMU_SPI_BLOCK_MAX)
        {
            emu_spi_answer_byte (EMU_SPI_R1_PARAMETER_ERROR);
            return;
        }
        cmd_sector_blocksz = length;
        emu_spi_answer_byte (EMU_SPI_R1_READY);
    }
    else if (!emu_spi_sector_inside (sector))
    {
        emu_spi_answer_byte (EMU_SPI_R1_PARAMETER_ERROR);
    }
    else if (command == EMU_SPI_CMD17)
    {
        cmd_sector_number = sector;
        emu_spi_answer_byte (EMU_SPI_R1_READY);
        emu_spi_answer_filler (fault != NULL ? fault->token_delay : 0);
        if (fault != NULL && fault->token_missing)
            return;
        const std::uint32_t at = emu_spi_response_size + 1;
        if (at + cmd_sector_blocksz > emu_spi_response_data.size () ||
            !emu_spi_block_read (sector, emu_spi_response_data.data () + at))
        {
            emu_spi_answer_byte (EMU_SPI_TOKEN_DATA_ERROR);
            return;
        }
        emu_spi_answer_byte (EMU_SPI_TOKEN_START);
        emu_spi_response_size += cmd_sector_blocksz;
    }
    else
    {
        cmd_sector_number = sector;
        emu_spi_answer_byte (EMU_SPI_R1_READY);
        emu_spi_write_faulted = (fault != NULL && fault->write_phase) ? TRUE : FALSE;
        emu_spi_state = EMU_SPI_STATE_WRITE;
        cmd_sector_offset = -1;
    }
}

void emu_spi_block_complete ()
{
    const emu_spi_fault_t *fault = emu_spi_write_faulted ? &emu_spi_fault : NULL;
    emu_spi_write_faulted = FALSE;
    emu_spi_answer_clear ();
    emu_spi_state = EMU_SPI_STATE_COMMAND;
    cmd_sector_offset = -1;
    if (fault != NULL)
    {
        // An injected data response: nothing is written.
        emu_spi_answer_filler (fault->response_delay);
        emu_spi_answer_byte (fault->response);
        emu_spi_response_busy = fault->busy;
        return;
    }
    const boolean written = emu_spi_block_write (cmd_sector_number, cmd_sector_buffer.data ());
    emu_spi_answer_byte (written ? EMU_SPI_DATA_ACCEPTED : EMU_SPI_DATA_WRITE_ERROR);
}

void emu_spi_put (unsigned char ch)
{
    if (emu_spi_state == EMU_SPI_STATE_WRITE)
    {
        if (cmd_sector_offset < 0)
        {
            UTIL_ASSERT (ch == (unsigned char) 0xFE);
            cmd_sector_offset = 0;
            // The answer to CMD24 has been read; the host now drives the bus.
            emu_spi_answer_clear ();
        }
        else
        {
            cmd_sector_buffer [static_cast<std::size_t> (cmd_sector_offset++)] = ch;
        }
        if (cmd_sector_offset == static_cast<std::int32_t> (cmd_sector_blocksz))
            emu_spi_block_complete ();
        return;
    }
    if (emu_spi_command_size == 0 && ch == 0xFF)
        return;
    emu_spi_command_data [static_cast<std::size_t> (emu_spi_command_size++)] = ch;
    if (emu_spi_command_size == 6)
    {
        emu_spi_execute ();
        emu_spi_command_size = 0;
    }
}

unsigned char emu_spi_get ()
{
    if (emu_spi_response_lead > 0)
    {
        emu_spi_response_lead--;
        return 0xFF;
    }
    if (emu_spi_response_offs < emu_spi_response_size)
        return emu_spi_response_data [emu_spi_response_offs++];
    if (emu_spi_response_busy > 0)
    {
        emu_spi_response_busy--;
        return 0x00;
    }
    return 0xFF;
}

void emu_spi_phase_reset ()
{
    emu_spi_state = EMU_SPI_STATE_COMMAND;
    emu_spi_command_size = 0;
    cmd_sector_offset = -1;
    emu_spi_write_faulted = FALSE;
    emu_spi_answer_clear ();
}

void emu_spi_init ()
{
    if (!emu_spi_is_open ())
        emu_spi_open ();
    emu_spi_phase_reset ();
}
} // namespace

void lpc21XX_spi_init ()
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    emu_spi_init ();
    lpc21XX_spi_init_flag = TRUE;
}

void lpc21XX_spi_term ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    lpc21XX_spi_init_flag = FALSE;
    emu_spi_phase_reset ();
}

void lpc21XX_spi_acquire ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
}

void lpc21XX_spi_release ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    // A host that gave up waiting for the answer to CMD24 deselects the
    // card without sending a block: the write is abandoned.
    if (emu_spi_state == EMU_SPI_STATE_WRITE && cmd_sector_offset < 0)
    {
        emu_spi_state = EMU_SPI_STATE_COMMAND;
        emu_spi_write_faulted = FALSE;
    }
}

void lpc21XX_spi_put (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    emu_spi_put (ch);
}

unsigned char lpc21XX_spi_get ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    return emu_spi_get ();
}

void emu_spi_stat_print ()
{
    util_printf ("emu_spi_stat: block_read=%lu, block_write=%lu\n",
                 static_cast<unsigned long> (emu_spi_stat_block_read),
                 static_cast<unsigned long> (emu_spi_stat_block_write));
}

void emu_spi_reset ()
{
    lpc21XX_spi_init_flag = FALSE;
    emu_spi_phase_reset ();
    emu_spi_close ();
    emu_spi_stat_block_read = 0;
    emu_spi_stat_block_write = 0;
    emu_spi_stat_command.fill (0);
    cmd_sector_blocksz = 0;
    cmd_sector_number = 0;
    emu_spi_fault_clear ();
    emu_spi_freeze_left = -1;
    emu_spi_freeze_dropped = 0;
    emu_spi_silent_after = -1;
    emu_spi_blocks_taken = 0;
    emu_spi_hook_text = NULL;
    emu_spi_hook_struck = FALSE;
    emu_files_reset ();
}

// ---------------------------------------------------------------------------
// Test control.

void emu_spi_image_use (const char *path, boolean read_only)
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    emu_spi_close ();
    emu_spi_read_only = read_only;
    std::free (emu_spi_file);
    emu_spi_file = NULL;
    if (path != NULL)
    {
        emu_spi_file = ::strdup (path);
        UTIL_ASSERT (emu_spi_file != NULL);
    }
}

std::uint32_t emu_spi_stat_reads ()
{
    return emu_spi_stat_block_read;
}

std::uint32_t emu_spi_stat_writes ()
{
    return emu_spi_stat_block_write;
}

std::uint32_t emu_spi_stat_commands (unsigned char command)
{
    return emu_spi_stat_command [command & 0x3F];
}

void emu_spi_fault_set (const emu_spi_fault_t &fault)
{
    emu_spi_fault = fault;
    emu_spi_fault_seen = 0;
    emu_spi_fault_done = 0;
}

void emu_spi_fault_clear ()
{
    emu_spi_fault = emu_spi_fault_t{};
    emu_spi_fault_seen = 0;
    emu_spi_fault_done = 0;
}

void emu_spi_freeze_after (std::int32_t writes)
{
    emu_spi_freeze_left = writes;
}

// ---------------------------------------------------------------------------
// The program's fault hook.

namespace
{
constexpr unsigned char EMU_SPI_R1_ADDRESS_ERROR = 0x20;

// "name=N" with N a decimal count without sign, at most 2^31 - 1.
boolean emu_spi_hook_parse (const char *text, const char *name, std::int32_t *value)
{
    const std::size_t length = std::strlen (name);
    if (std::strncmp (text, name, length) != 0 || text [length] != '=')
        return FALSE;
    const char *digits = text + length + 1;
    if (*digits == '\0' || std::strlen (digits) > 10)
        return FALSE;
    std::uint64_t n = 0;
    for (const char *c = digits; *c != '\0'; c++)
    {
        if (*c < '0' || *c > '9')
            return FALSE;
        n = n * 10 + static_cast<std::uint64_t> (*c - '0');
    }
    if (n > 0x7FFFFFFFU)
        return FALSE;
    *value = static_cast<std::int32_t> (n);
    return TRUE;
}
} // namespace

void emu_spi_hook_init (const char *text)
{
    if (text == NULL || *text == '\0')
        return;
    std::int32_t n = 0;
    if (emu_spi_hook_parse (text, "freeze-after", &n))
    {
        emu_spi_freeze_left = n;
    }
    else if (emu_spi_hook_parse (text, "no-answer-after", &n))
    {
        emu_spi_silent_after = n;
    }
    else if (emu_spi_hook_parse (text, "write-error-at", &n) && n > 0)
    {
        emu_spi_fault_t fault;
        fault.command = EMU_SPI_CMD24;
        fault.skip = static_cast<std::uint32_t> (n - 1);
        fault.write_phase = TRUE;
        fault.response = EMU_SPI_DATA_WRITE_ERROR;
        emu_spi_fault_set (fault);
    }
    else if (emu_spi_hook_parse (text, "r1-error-at", &n) && n > 0)
    {
        emu_spi_fault_t fault;
        fault.command = EMU_SPI_CMD24;
        fault.skip = static_cast<std::uint32_t> (n - 1);
        fault.r1_override = TRUE;
        fault.r1 = EMU_SPI_R1_ADDRESS_ERROR;
        emu_spi_fault_set (fault);
    }
    else
    {
        std::fflush (stdout);
        std::fprintf (stderr,
                      "fatal: ZENDREL_EMU_CARD_FAULT '%s' is not one of freeze-after=N, no-answer-after=N, "
                      "write-error-at=N, r1-error-at=N\n",
                      text);
        std::fflush (stderr);
        std::_Exit (1);
    }
    emu_spi_hook_text = text;
}

void emu_spi_hook_report ()
{
    if (emu_spi_hook_text == NULL)
        return;
    std::fflush (stdout);
    std::fprintf (stderr,
                  "emu_card_fault: %s; struck=%s, blocks_stored=%lu, blocks_dropped=%lu, led1_before=%lu\n",
                  emu_spi_hook_text, emu_spi_hook_struck ? "yes" : "no",
                  static_cast<unsigned long> (emu_spi_blocks_taken - emu_spi_freeze_dropped),
                  static_cast<unsigned long> (emu_spi_freeze_dropped),
                  static_cast<unsigned long> (emu_led_toggles_before_fault ()));
    std::fflush (stderr);
}

boolean emu_spi_hook_struck_yet ()
{
    return emu_spi_hook_struck;
}
