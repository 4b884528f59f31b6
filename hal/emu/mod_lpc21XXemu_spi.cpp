// Emulated SD card on the SPI port. The card is not emulated yet: the port
// switches on and off, and the card never answers.
#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

namespace
{
boolean lpc21XX_spi_init_flag = FALSE;
}

void lpc21XX_spi_init ()
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    lpc21XX_spi_init_flag = TRUE;
}

void lpc21XX_spi_term ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    lpc21XX_spi_init_flag = FALSE;
}

void lpc21XX_spi_acquire ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
}

void lpc21XX_spi_release ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
}

void lpc21XX_spi_put (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    static_cast<void> (ch);
}

unsigned char lpc21XX_spi_get ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    return 0xFF;
}

void emu_spi_stat_print ()
{
    util_printf ("emu_spi_stat: block_read=%lu, block_write=%lu\n", 0UL, 0UL);
}

void emu_spi_reset ()
{
    lpc21XX_spi_init_flag = FALSE;
}
