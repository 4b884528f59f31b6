// SD card driver over SPI.
#include "storage/mod_filespisd.h"

#include "hal/mod_lpc21XXhal.h"
#include "hal/mod_lpc21XXhal_sd.h"
#include "storage/mod_filehost.h"
#include "util/mod_util.h"

namespace
{
// Counts single byte reads for one awaited answer. The command response and the start token each
// get the full bound, so one sector read may poll up to 512 times before its data.
constexpr unsigned int CARD_RESPONSE_READS = 256;
constexpr unsigned int CARD_OPCOND_ATTEMPTS = 256;
constexpr unsigned int CARD_DATA_RESPONSE_READS = 64;
constexpr unsigned int CARD_BUSY_READS = 65535;

// Shared by the functions below. card_enable and a finished write set it either way, a completed
// read only sets it, and an unanswered command leaves it alone.
boolean card_valid = FALSE;

// Command frame, six bytes on the wire in this order:
//   0     command: 0x40 + command number
//   1..4  argument, most significant byte first
//   5     CRC7 and end bit (only CMD0 needs a real one: 0x95)
void card_cmd_request (unsigned char cmd, unsigned char arg_a, unsigned char arg_b, unsigned char arg_c,
                       unsigned char arg_d, unsigned char crc)
{
    lpc21XX_spi_put (cmd);
    lpc21XX_spi_put (arg_a);
    lpc21XX_spi_put (arg_b);
    lpc21XX_spi_put (arg_c);
    lpc21XX_spi_put (arg_d);
    lpc21XX_spi_put (crc);
}

// Byte address of a sector (sector * 512) as the four argument bytes.
void card_cmd_request_sector (unsigned char cmd, std::uint32_t sector)
{
    // sector * 512 is a shift by 9, spread over the bytes. Sector 1 gives 00 00 02 00 (address
    // 512), the last allowed sector 0x7FFFFF gives FF FF FE 00. The lowest byte is zero for any
    // sector.
    card_cmd_request (cmd, static_cast<unsigned char> ((sector >> 15) & 0xFF),
                      static_cast<unsigned char> ((sector >> 7) & 0xFF),
                      static_cast<unsigned char> ((sector << 1) & 0xFF), 0x00, 0xFF);
}

// Compares the whole byte and skips whatever differs, an error response included. FALSE therefore
// does not tell a refusal from silence, and both cost the full number of reads.
boolean card_cmd_response (unsigned char res)
{
    for (unsigned int i = 0; i < CARD_RESPONSE_READS; i++)
        if (lpc21XX_spi_get () == res)
            return TRUE;
    return FALSE;
}

// Deselect, then eight clocks so the card releases the bus.
void card_cmd_finish ()
{
    lpc21XX_spi_release ();
    static_cast<void> (lpc21XX_spi_get ());
}

// The matching read consumes the token, so the next byte on the bus is the first data byte.
boolean card_state_check_read ()
{
    return card_cmd_response (SD_TOKEN_START);
}

// Data response (low five bits: 0x05 accepted, 0x0B CRC error, 0x0D write
// error) within 64 bytes, then the busy wait while the card holds the line
// at zero. No recognisable response counts as accepted.
boolean card_state_check_write ()
{
    for (unsigned int i = 0; i < CARD_DATA_RESPONSE_READS; i++)
    {
        // An idle bus reads 0xFF, which the mask turns into 0x1F. That matches no response, so the
        // wait goes on.
        const unsigned char response = lpc21XX_spi_get () & SD_DATA_RESPONSE_MASK;
        if (response == SD_DATA_ACCEPTED)
            break;
        if (response == SD_DATA_CRC_ERROR || response == SD_DATA_WRITE_ERROR)
            return FALSE;
    }
    for (unsigned int i = 0; i < CARD_BUSY_READS; i++)
        if (lpc21XX_spi_get () != 0x00)
            return TRUE;
    return FALSE;
}
} // namespace

boolean card_init ()
{
    if (debug_trace)
        util_printf ("card_init\n");
    lpc21XX_spi_init ();
    // No card has been asked yet. This only lets work begin, and card_enable replaces it with the
    // real outcome.
    card_valid = TRUE;
    return TRUE;
}

boolean card_term ()
{
    if (debug_trace)
        util_printf ("card_term\n");
    lpc21XX_spi_term ();
    card_valid = FALSE;
    return TRUE;
}

boolean card_enable ()
{
    // An SD card needs at least 74 clocks while deselected before its first command. Ten bytes
    // give 80, so the select comes only after them.
    lpc21XX_spi_release ();
    for (unsigned int i = 0; i < 10; i++)
        lpc21XX_spi_put (0xFF);
    lpc21XX_spi_acquire ();
    boolean result = FALSE;
    card_cmd_request (SD_CMD0, 0x00, 0x00, 0x00, 0x00, 0x95);
    if (card_cmd_response (SD_R1_IDLE))
    {
        // CMD1 must be sent again because a card still initialising answers idle, which the wait
        // for ready skips. The worst case is 256 * 256 = 65,536 reads.
        for (unsigned int attempt = 0; attempt < CARD_OPCOND_ATTEMPTS && !result; attempt++)
        {
            card_cmd_request (SD_CMD1, 0x00, 0x00, 0x00, 0x00, 0xFF);
            result = card_cmd_response (SD_R1_READY);
        }
    }
    card_cmd_finish ();
    card_valid = result;
    return result;
}

boolean card_config_blocklength ()
{
    lpc21XX_spi_acquire ();
    // The argument bytes 00 00 02 00 are 0x200, or 512. A failure here leaves card_valid as it
    // was, so the caller has to act on the result.
    card_cmd_request (SD_CMD16, 0x00, 0x00, 0x02, 0x00, 0xFF);
    const boolean result = card_cmd_response (SD_R1_READY);
    card_cmd_finish ();
    return result;
}

unsigned int card_sector_read (std::uint32_t sector, unsigned char *buffer)
{
    UTIL_ASSERT (buffer != NULL);
    // Without this check the address would wrap: 0x800000 >> 15 is 0x100, cut to 0x00, and the
    // command would go to sector 0.
    if (sector >= CARD_SECTOR_LIMIT)
        return 0;
    boolean complete = FALSE;
    lpc21XX_spi_acquire ();
    card_cmd_request_sector (SD_CMD17, sector);
    if (card_cmd_response (SD_R1_READY) && card_state_check_read ())
    {
        for (unsigned int i = 0; i < CARD_SECTOR_SIZE; i++)
            buffer [i] = lpc21XX_spi_get ();
        // Two CRC bytes follow the data. They are clocked out and dropped so that the transfer is
        // complete before the card is deselected.
        static_cast<void> (lpc21XX_spi_get ());
        static_cast<void> (lpc21XX_spi_get ());
        card_valid = TRUE;
        complete = TRUE;
    }
    card_cmd_finish ();
    return (complete && card_valid) ? CARD_SECTOR_SIZE : 0;
}

unsigned int card_sector_write (std::uint32_t sector, const unsigned char *buffer)
{
    UTIL_ASSERT (buffer != NULL);
    if (sector >= CARD_SECTOR_LIMIT)
        return 0;
    boolean sent = FALSE;
    lpc21XX_spi_acquire ();
    card_cmd_request_sector (SD_CMD24, sector);
    if (card_cmd_response (SD_R1_READY))
    {
        lpc21XX_spi_put (SD_TOKEN_START);
        for (unsigned int i = 0; i < CARD_SECTOR_SIZE; i++)
            lpc21XX_spi_put (buffer [i]);
        // Fills the place of the block's CRC, which the card expects on the wire before it sends
        // its data response.
        lpc21XX_spi_put (0xFF);
        lpc21XX_spi_put (0xFF);
        // Must run while the card is still selected, since the response and the busy signal come
        // on the same bus.
        card_valid = card_state_check_write ();
        sent = TRUE;
    }
    card_cmd_finish ();
    return (sent && card_valid) ? CARD_SECTOR_SIZE : 0;
}

boolean card_detect ()
{
    // Does not touch the bus: the answer is the last known state, so a card pulled out since then
    // goes unnoticed until a transfer.
    return card_valid;
}

boolean card_state_suspend ()
{
    lpc21XX_spi_term ();
    return TRUE;
}

boolean card_state_resume ()
{
    lpc21XX_spi_init ();
    return TRUE;
}

namespace
{
test_result_t card_test_sector ()
{
    // Nothing is released in this function. card_test resets the pool after it, whatever the
    // result.
    unsigned char *const first = util_buffer_alloc (CARD_SECTOR_SIZE);
    unsigned char *const second = util_buffer_alloc (CARD_SECTOR_SIZE);
    TEST_CHECK (first != NULL && second != NULL);

    TEST_CHECK (card_enable ());
    TEST_CHECK (card_detect ());
    TEST_CHECK (card_config_blocklength ());
    card_state_suspend ();
    card_state_resume ();

    TEST_CHECK (card_sector_read (1, first) == CARD_SECTOR_SIZE);
    TEST_CHECK (card_sector_read (1, second) == CARD_SECTOR_SIZE);
    TEST_CHECK (util_memcmp (first, second, CARD_SECTOR_SIZE) == 0);

    // Inverting changes each byte, so the later comparison cannot pass on the sector's old
    // content.
    for (unsigned int i = 0; i < CARD_SECTOR_SIZE; i++)
        second [i] = static_cast<unsigned char> (~second [i]);
    TEST_CHECK (util_memcmp (first, second, CARD_SECTOR_SIZE) != 0);
    TEST_CHECK (card_sector_write (1, second) == CARD_SECTOR_SIZE);
    card_state_suspend ();
    card_state_resume ();
    TEST_CHECK (card_sector_read (1, first) == CARD_SECTOR_SIZE);
    TEST_CHECK (util_memcmp (first, second, CARD_SECTOR_SIZE) == 0);

    // first now holds the inverted data read back, so inverting it again gives the original
    // content to restore.
    for (unsigned int i = 0; i < CARD_SECTOR_SIZE; i++)
        first [i] = static_cast<unsigned char> (~first [i]);
    TEST_CHECK (card_sector_write (1, first) == CARD_SECTOR_SIZE);
    return 0;
}
} // namespace

test_result_t card_test ()
{
    // Without a mounted volume (host-directory mode) the port is off: the
    // test brings it up itself and leaves it off again.
    const boolean host = fat_host_active ();
    if (host)
        card_init ();
    const test_result_t result = card_test_sector ();
    util_buffer_reset ();
    if (host)
        card_term ();
    return result;
}
