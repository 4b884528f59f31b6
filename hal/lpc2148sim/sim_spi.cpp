// SPI0 with the SD card behind it (the host emulator's card).
#include <algorithm>

#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// SPI0 with the SD card behind it.

void spi_sync ()
{
    // Nothing runs at done_at itself: the transfer's end is noted the next time a register access
    // or a poll gets here. SPINT is raised only if SPCR's bit 7 is set at that moment; setting the
    // bit later raises nothing for a transfer already noted.
    if (spi.busy && sim_now >= spi.done_at)
    {
        spi.busy = false;
        spi.spif = true;
        spi.done_at = SIM_NEVER;
        if (spi.spcr & 0x80U)
            spi.spint |= 1U;
    }
}

// A frame the card has taken: the states the model follows.
static void spi_frame_done ()
{
    // A frame is six bytes: the command in frame [0], a big-endian argument in frame [1] to [4],
    // the CRC in frame [5].
    const unsigned char command = spi.frame [0];
    if (command == SD_CMD0)
    {
        // The card starts over: CMD1 must be answered "ready" again before a fast clock passes,
        // and a write waiting for its token is dropped.
        spi.card_ready = false;
        spi.awaiting_token = false;
        spi.awaiting_r1 = 0;
    }
    else if (command == SD_CMD1 || command == SD_CMD24)
    {
        // The answer comes later, in bytes the host clocks in with 0xFF; spi_exchange acts on it
        // by the command kept here.
        spi.awaiting_r1 = command;
    }
    else if (command == SD_CMD16)
    {
        // An argument of 00 00 02 00 gives (2 << 8) | 0 = 512.
        const std::uint32_t length = (static_cast<std::uint32_t> (spi.frame [2]) << 16) |
                                     (static_cast<std::uint32_t> (spi.frame [3]) << 8) | spi.frame [4];
        // A length of 0 or above the emulator's block size leaves the earlier one in force.
        if (length > 0 && length <= EMU_SPI_BLOCK_MAX)
            spi.block_length = length;
    }
}

// One byte each way: what the card answers to out.
static unsigned char spi_exchange (unsigned char out, std::uint32_t address)
{
    if (!pins.card_selected)
        return 0xFF;
    // The counted phases are tested before the byte's value, since a data or CRC byte may be 0xFF
    // or look like a token or a command. Moving the tests below would start frames in the middle
    // of a block.
    if (spi.data_left > 0)
    {
        emu_spi_put (out);
        spi.data_left--;
        return 0xFF;
    }
    if (spi.crc_left > 0)
    {
        // The block's CRC: the card's data response comes only after it.
        spi.crc_left--;
        return 0xFF;
    }
    if (spi.frame_left > 0)
    {
        emu_spi_put (out);
        spi.frame [spi.frame_size++] = out;
        // frame_left runs from 5 to 0 while frame_size runs from 1 to 6, so the sixth byte
        // completes the frame.
        if (--spi.frame_left == 0)
            spi_frame_done ();
        return 0xFF;
    }
    if (spi.awaiting_token)
    {
        if (out == SD_TOKEN_START)
        {
            emu_spi_put (out);
            spi.awaiting_token = false;
            // With a block of 512, the next 514 bytes to the selected card are data and CRC,
            // whatever their values.
            spi.data_left = spi.block_length;
            spi.crc_left = 2;
            return 0xFF;
        }
        if (out != 0xFF)
            bad_access ("SPI0", address, true, out,
                        "the card awaits a block's start token after CMD24, not this byte");
    }
    if (out != 0xFF)
    {
        // The command byte of a frame.
        emu_spi_put (out);
        spi.frame [0] = out;
        spi.frame_size = 1;
        spi.frame_left = 5;
        return 0xFF;
    }
    // Only 0xFF from the host fetches an answer; a token, data, CRC or frame byte gets 0xFF back.
    const unsigned char in = emu_spi_get ();
    // The first byte other than 0xFF is the R1, and it ends the wait whatever it says. After a
    // "not ready" answer to CMD1 the host has to send CMD1 again to be found ready.
    if (spi.awaiting_r1 != 0 && in != 0xFF)
    {
        if (spi.awaiting_r1 == SD_CMD1 && in == SD_R1_READY)
            spi.card_ready = true;
        if (spi.awaiting_r1 == SD_CMD24 && in == SD_R1_READY)
            spi.awaiting_token = true;
        spi.awaiting_r1 = 0;
    }
    return in;
}

std::uint32_t spi_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("SPI0", PCSPI0, address, false, 0);
    spi_sync ();
    switch (reg)
    {
        case S0SPCR:
            return spi.spcr;
        case S0SPSR:
            if (spi.busy)
            {
                // The poll's spin skipped: time runs to SPIF (or an earlier
                // event).
                const std::uint64_t when = std::min (spi.done_at, sim_due);
                // With done_at 5000, sim_due 4200 and now 4000, time goes to 4200 only: the event
                // there comes first, and the caller polls again for SPIF.
                if (when > sim_now)
                {
                    sim_now = when;
                    sim_chip_advance ();
                }
                spi_sync ();
            }
            // SPIF clears in two steps: a status read that saw it set, then an access to S0SPDR. A
            // status read without SPIF arms nothing.
            spi.spsr_read = spi.spif;
            return spi.spif ? 0x80U : 0U;
        case S0SPDR:
            if (spi.busy)
                bad_access ("SPI0", address, false, 0, "S0SPDR read during a transfer (before SPIF)");
            if (spi.spsr_read)
            {
                spi.spif = false;
                spi.spsr_read = false;
            }
            return spi.received;
        case S0SPCCR:
            return spi.spccr;
        case S0SPINT:
            return spi.spint;
        default:
            break;
    }
    bad_access ("SPI0", address, false, 0, "no such register");
    return 0;
}

void spi_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("SPI0", PCSPI0, address, true, value);
    spi_sync ();
    switch (reg)
    {
        case S0SPCR:
            if (value & ~0xFCU)
                bad_access ("SPI0", address, true, value, "S0SPCR: reserved bits or a bit count (BitEnable)");
            spi.spcr = value;
            return;
        case S0SPCCR:
            if (value < 8 || (value & 1U))
                bad_access ("SPI0", address, true, value, "S0SPCCR must be even and at least 8");
            spi.spccr = value & 0xFFU;
            return;
        case S0SPINT:
            spi.spint &= ~(value & 1U);
            return;
        case S0SPDR:
        {
            if (spi.busy)
                bad_access ("SPI0", address, true, value,
                            "S0SPDR written during a transfer (write collision)");
            if (spi.spsr_read)
            {
                spi.spif = false;
                spi.spsr_read = false;
            }
            if ((spi.spcr & 0x20U) == 0)
                bad_access ("SPI0", address, true, value,
                            "a transfer with the port not master (S0SPCR MSTR)");
            if ((spi.spcr & 0x58U) != 0)
                bad_access ("SPI0", address, true, value,
                            "the card takes mode 0, MSB first (S0SPCR CPHA, CPOL, LSBF)");
            if (spi.spccr < 8)
                bad_access ("SPI0", address, true, value, "a transfer before S0SPCCR is set");
            if (pin_function (PIN_SCK0) != 1 || pin_function (PIN_MISO0) != 1 ||
                pin_function (PIN_MOSI0) != 1)
                bad_access ("SPI0", address, true, value,
                            "SCK0, MISO0 and MOSI0 are not all selected (PINSEL0)");
            // With PCLK at 60 MHz, an S0SPCCR of 150 gives 400000 Hz and passes; 148 gives 405405
            // Hz and stops the run while the selected card is not ready.
            const std::uint64_t sck = pclk () / spi.spccr;
            if (pins.card_selected && !spi.card_ready && sck > 400000)
                sim_stop ("SPI0: write of 0x%02x to 0x%08x: SCK %llu Hz before the card is ready (it "
                          "answered no CMD1 "
                          "with \"ready\" yet): at most 400 kHz",
                          value & 0xFFU, address, static_cast<unsigned long long> (sck));
            // The card takes the byte and answers at the write, so it sees bytes in the order
            // written. Only the completion waits for simulated time, and the busy check on an
            // S0SPDR read reports a read that comes too early.
            spi.received = spi_exchange (static_cast<unsigned char> (value), address);
            spi.busy = true;
            // Eight bits of S0SPCCR PCLK periods each: at 8, a byte takes 64 periods.
            spi.done_at = sim_now + pclk_cycles (8ULL * spi.spccr);
            return;
        }
        default:
            break;
    }
    bad_access ("SPI0", address, true, value, "no such register (or read-only)");
}

} // namespace chip
