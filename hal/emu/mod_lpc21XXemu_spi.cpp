// The board's SPI port with the emulated SD card on it: the port's
// operations over the card's protocol (mod_lpc21XXemu_sdcard.cpp), its store
// opened at the first switch-on, the statistics line and the test control.
#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

void lpc21XX_spi_init ()
{
    lpc21XX_contract_spi_init ();
    if (!emu_spi_is_open ())
        emu_spi_open ();
    emu_spi_phase_reset ();
}

void lpc21XX_spi_term ()
{
    lpc21XX_contract_spi_term ();
    emu_spi_phase_reset ();
}

void lpc21XX_spi_acquire ()
{
    lpc21XX_contract_spi_use ();
}

void lpc21XX_spi_release ()
{
    lpc21XX_contract_spi_use ();
    emu_spi_deselect ();
}

void lpc21XX_spi_put (unsigned char ch)
{
    lpc21XX_contract_spi_use ();
    emu_spi_put (ch);
}

unsigned char lpc21XX_spi_get ()
{
    lpc21XX_contract_spi_use ();
    return emu_spi_get ();
}

void emu_spi_stat_print ()
{
    emu_printf ("emu_spi_stat: block_read=%lu, block_write=%lu\n",
                static_cast<unsigned long> (emu_spi_stat_reads ()),
                static_cast<unsigned long> (emu_spi_stat_writes ()));
}

void emu_spi_reset ()
{
    lpc21XX_contract_spi_reset ();
    emu_spi_card_reset ();
    emu_spi_close ();
    emu_spi_fault_reset ();
    emu_files_reset ();
}

// ---------------------------------------------------------------------------
// Test control.

void emu_spi_image_use (const char *path, boolean read_only)
{
    UTIL_ASSERT (!lpc21XX_contract_spi_on ());
    emu_spi_image_name (path, read_only);
}
