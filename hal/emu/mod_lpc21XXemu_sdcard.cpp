// Emulated SD card on the SPI port: collects command frames, answers with the
// responses of the card's SPI mode and serves single-block reads and writes
// from the card's store. Portable: built into the host's emulation and into
// the board layer that runs the firmware on its own processor.
//
// The card never fails an assertion on outside input: a sector outside the
// image is answered with an R1 parameter error, a failed host read with a
// data error token, a failed host write with the "write error" data response.
#include "hal/emu/mod_lpc21XXemu_sdcard.h"

#include <array>

namespace
{
constexpr int EMU_SPI_STATE_COMMAND = 0;
constexpr int EMU_SPI_STATE_WRITE = 2;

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

// The CMD24 being served matched a fault of its data phase.
boolean emu_spi_write_faulted = FALSE;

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
    const boolean addressed = (command == SD_CMD17 || command == SD_CMD24) ? TRUE : FALSE;
    const std::uint32_t sector = addressed ? emu_spi_frame_sector () : 0;
    if (command == SD_CMD17)
        emu_spi_stat_block_read++;
    if (command == SD_CMD24)
        emu_spi_stat_block_write++;

    if (emu_spi_fault_silenced ())
    {
        emu_spi_answer_clear ();
        return;
    }
    const emu_spi_fault_t *fault = emu_spi_fault_match (command, sector);
    if (fault != NULL && fault->silent)
    {
        emu_spi_answer_clear ();
        return;
    }

    switch (command)
    {
        case SD_CMD0:
        case SD_CMD1:
        case SD_CMD16:
        case SD_CMD17:
        case SD_CMD24:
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

    if (command == SD_CMD0)
    {
        emu_spi_answer_byte (SD_R1_IDLE);
    }
    else if (command == SD_CMD1)
    {
        emu_spi_answer_byte (SD_R1_READY);
    }
    else if (command == SD_CMD16)
    {
        const std::uint32_t length = (static_cast<std::uint32_t> (emu_spi_command_data [2]) << 16) |
                                     (static_cast<std::uint32_t> (emu_spi_command_data [3]) << 8) |
                                     static_cast<std::uint32_t> (emu_spi_command_data [4]);
        if (length == 0 || length > EMU_SPI_BLOCK_MAX)
        {
            emu_spi_answer_byte (SD_R1_PARAMETER_ERROR);
            return;
        }
        cmd_sector_blocksz = length;
        emu_spi_answer_byte (SD_R1_READY);
    }
    else if (!emu_spi_sector_inside (sector, cmd_sector_blocksz))
    {
        emu_spi_answer_byte (SD_R1_PARAMETER_ERROR);
    }
    else if (command == SD_CMD17)
    {
        cmd_sector_number = sector;
        emu_spi_answer_byte (SD_R1_READY);
        emu_spi_answer_filler (fault != NULL ? fault->token_delay : 0);
        if (fault != NULL && fault->token_missing)
            return;
        const std::uint32_t at = emu_spi_response_size + 1;
        if (at + cmd_sector_blocksz > emu_spi_response_data.size () ||
            !emu_spi_block_read (sector, cmd_sector_blocksz, emu_spi_response_data.data () + at))
        {
            emu_spi_answer_byte (SD_TOKEN_DATA_ERROR);
            return;
        }
        emu_spi_answer_byte (SD_TOKEN_START);
        emu_spi_response_size += cmd_sector_blocksz;
    }
    else
    {
        cmd_sector_number = sector;
        emu_spi_answer_byte (SD_R1_READY);
        emu_spi_write_faulted = (fault != NULL && fault->write_phase) ? TRUE : FALSE;
        emu_spi_state = EMU_SPI_STATE_WRITE;
        cmd_sector_offset = -1;
    }
}

void emu_spi_block_complete ()
{
    const emu_spi_fault_t *fault = emu_spi_write_faulted ? &emu_spi_fault_current () : NULL;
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
    // A frozen image acknowledges the block without storing it.
    const boolean written =
        emu_spi_freeze_drops ()
            ? TRUE
            : emu_spi_block_write (cmd_sector_number, cmd_sector_blocksz, cmd_sector_buffer.data ());
    emu_spi_answer_byte (written ? SD_DATA_ACCEPTED : SD_DATA_WRITE_ERROR);
}
} // namespace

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

void emu_spi_deselect ()
{
    // A host that gave up waiting for the answer to CMD24 deselects the
    // card without sending a block: the write is abandoned.
    if (emu_spi_state == EMU_SPI_STATE_WRITE && cmd_sector_offset < 0)
    {
        emu_spi_state = EMU_SPI_STATE_COMMAND;
        emu_spi_write_faulted = FALSE;
    }
}

void emu_spi_card_reset ()
{
    emu_spi_phase_reset ();
    emu_spi_stat_block_read = 0;
    emu_spi_stat_block_write = 0;
    emu_spi_stat_command.fill (0);
    cmd_sector_blocksz = 0;
    cmd_sector_number = 0;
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
