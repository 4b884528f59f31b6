// The board's SPI port with the emulated SD card on it: the port's
// operations over the card's protocol (mod_lpc21XXemu_sdcard.cpp), its store
// opened at the first switch-on, the statistics line and the test control.
#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
boolean lpc21XX_spi_init_flag = FALSE;
} // namespace

void lpc21XX_spi_init ()
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    if (!emu_spi_is_open ())
        emu_spi_open ();
    emu_spi_phase_reset ();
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
    emu_spi_deselect ();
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
    emu_printf ("emu_spi_stat: block_read=%lu, block_write=%lu\n",
                static_cast<unsigned long> (emu_spi_stat_reads ()),
                static_cast<unsigned long> (emu_spi_stat_writes ()));
}

void emu_spi_reset ()
{
    lpc21XX_spi_init_flag = FALSE;
    emu_spi_card_reset ();
    emu_spi_close ();
    emu_spi_fault_reset ();
    emu_files_reset ();
}

// ---------------------------------------------------------------------------
// Test control.

void emu_spi_image_use (const char *path, boolean read_only)
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    emu_spi_image_name (path, read_only);
}
