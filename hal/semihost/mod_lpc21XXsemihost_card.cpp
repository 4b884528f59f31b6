// The SPI port with the SD card on it. The card is the host emulator's own
// model of the card's SPI mode (hal/emu/mod_lpc21XXemu_sdcard.cpp), run on
// the devices' stack; its store is the card image, read and written one
// block at a time through semihosting. This card has no injected faults.
#include "hal/emu/mod_lpc21XXemu_sdcard.h"
#include "hal/mod_lpc21XXhal_contract.h"
#include "hal/semihost/mod_lpc21XXsemihost_int.h"

namespace
{
const char *semihost_card_path = NULL;
std::int32_t semihost_card_handle = -1;
std::int64_t semihost_card_size = 0;

// Seeks to the block; FALSE when it lies beyond what a seek reaches.
boolean semihost_card_seek (std::uint32_t sector, std::uint32_t blocksz)
{
    const std::uint64_t offset = static_cast<std::uint64_t> (sector) * blocksz;
    if (offset > 0xFFFFFFFFU)
        return FALSE;
    return semihost_seek (semihost_card_handle, static_cast<std::uint32_t> (offset));
}

// The image, opened at the first switch-on and kept open. The port cannot
// be switched on without a card.
void semihost_card_open ()
{
    if (semihost_card_handle >= 0)
        return;
    if (semihost_card_path == NULL)
        semihost_fatal ("fatal: %s\n", "the board has no card without an image (-i)");
    semihost_card_handle = semihost_open (semihost_card_path, SEMIHOST_READ_WRITE);
    if (semihost_card_handle >= 0)
        semihost_card_size = semihost_length (semihost_card_handle);
    if (semihost_card_handle < 0 || semihost_card_size < 0)
        semihost_fatal ("fatal: cannot open sd-fat16 image '%s' for reading and writing\n",
                        semihost_card_path);
}
} // namespace

void semihost_card_image (const char *path)
{
    const std::int32_t handle = semihost_open (path, SEMIHOST_READ);
    if (handle < 0)
        semihost_fatal ("fatal: cannot open sd-fat16 image '%s'\n", path);
    semihost_close (handle);
    semihost_card_path = path;
}

void semihost_card_stat_print ()
{
    if (semihost_card_path != NULL)
        semihost_printf ("emu_spi_stat: block_read=%lu, block_write=%lu\n",
                         static_cast<unsigned long> (emu_spi_stat_reads ()),
                         static_cast<unsigned long> (emu_spi_stat_writes ()));
}

// ---------------------------------------------------------------------------
// The card's store.

boolean emu_spi_sector_inside (std::uint32_t sector, std::uint32_t blocksz)
{
    if (blocksz == 0)
        return FALSE;
    const std::uint64_t end = (static_cast<std::uint64_t> (sector) + 1) * blocksz;
    return (end <= static_cast<std::uint64_t> (semihost_card_size)) ? TRUE : FALSE;
}

boolean emu_spi_block_read (std::uint32_t sector, std::uint32_t blocksz, unsigned char *data)
{
    return (semihost_card_seek (sector, blocksz) &&
            semihost_read (semihost_card_handle, data, blocksz) == blocksz)
               ? TRUE
               : FALSE;
}

boolean emu_spi_block_write (std::uint32_t sector, std::uint32_t blocksz, const unsigned char *data)
{
    return (semihost_card_seek (sector, blocksz) && semihost_write (semihost_card_handle, data, blocksz))
               ? TRUE
               : FALSE;
}

// ---------------------------------------------------------------------------
// No injected faults.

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

// ---------------------------------------------------------------------------
// The port.

void lpc21XX_spi_init ()
{
    lpc21XX_contract_spi_init ();
    semihost_device (
        []
        {
            semihost_card_open ();
            emu_spi_phase_reset ();
        });
}

void lpc21XX_spi_term ()
{
    lpc21XX_contract_spi_term ();
    semihost_device ([] { emu_spi_phase_reset (); });
}

void lpc21XX_spi_acquire ()
{
    lpc21XX_contract_spi_use ();
}

void lpc21XX_spi_release ()
{
    lpc21XX_contract_spi_use ();
    semihost_device ([] { emu_spi_deselect (); });
}

void lpc21XX_spi_put (unsigned char ch)
{
    lpc21XX_contract_spi_use ();
    semihost_device ([ch] { emu_spi_put (ch); });
}

unsigned char lpc21XX_spi_get ()
{
    lpc21XX_contract_spi_use ();
    unsigned char ch = 0xFF;
    semihost_device ([&ch] { ch = emu_spi_get (); });
    return ch;
}
