// UART1, the GPS receiver, reading its sentences from a recording or from
// standard input, and bringing emulated time with them: line k is taken in
// emulated second k.
//
// A line is every byte up to and including its line feed, whatever its
// length (NUL bytes too); a last line without one gets one. When the
// firmware asks at the start of a line (no byte of it taken yet), line k =
// the lines begun so far + 1:
// - before second k, the ticks up to second k run, and nothing has come
//   yet when the firmware looked (gets returns 0; getc waits through them
//   and returns the line's first byte);
// - after the last line, the shutdown input is raised (gets returns 0, getc
//   a line feed);
// - else the line begins.
// Inside a line the next bytes are handed over at once. The end of the
// source thus comes at the second after its last line.
#include <array>

#include "hal/mod_lpc21XXhal_contract.h"
#include "hal/semihost/mod_lpc21XXsemihost_int.h"
#include "util/mod_util.h"

namespace
{
// The source: a handle, or -1 for none (a receiver that sends nothing).
std::int32_t semihost_gps_handle = -1;
// Read ahead, not yet taken.
std::array<unsigned char, 8192> semihost_gps_data{};
std::uint32_t semihost_gps_pos = 0;
std::uint32_t semihost_gps_length = 0;
boolean semihost_gps_ended = FALSE;
// Lines begun, and whether the last one begun still waits for its line
// feed.
std::uint32_t semihost_gps_lines = 0;
boolean semihost_gps_in_line = FALSE;

// TRUE while a byte of the source waits; reads on (waiting for a pipe) when
// none is held.
boolean semihost_gps_more ()
{
    if (semihost_gps_pos < semihost_gps_length)
        return TRUE;
    if (semihost_gps_ended || semihost_gps_handle < 0)
    {
        semihost_gps_ended = TRUE;
        return FALSE;
    }
    // What the console holds goes out before the wait for a live source.
    semihost_console_flush ();
    semihost_gps_pos = 0;
    semihost_gps_length = semihost_read (semihost_gps_handle, semihost_gps_data.data (),
                                         static_cast<std::uint32_t> (semihost_gps_data.size ()));
    if (semihost_gps_length == 0)
        semihost_gps_ended = TRUE;
    return semihost_gps_length > 0 ? TRUE : FALSE;
}

// The next byte of the line begun; its line feed when the source ended
// without one.
unsigned char semihost_gps_next ()
{
    const unsigned char ch = semihost_gps_more () ? semihost_gps_data [semihost_gps_pos++] : '\n';
    if (ch == '\n')
        semihost_gps_in_line = FALSE;
    return ch;
}

constexpr int SEMIHOST_GPS_LATER = 0; // the line's second has not come yet
constexpr int SEMIHOST_GPS_END = 1;   // the source has ended: shutdown raised
constexpr int SEMIHOST_GPS_LINE = 2;  // a line has begun, or goes on

// The start of a line: its second, or the end, or the line begun.
int semihost_gps_start ()
{
    if (semihost_gps_in_line)
        return SEMIHOST_GPS_LINE;
    const std::uint32_t k = semihost_gps_lines + 1;
    if (semihost_time_now () < k)
    {
        while (semihost_time_now () < k)
            semihost_tick ();
        return SEMIHOST_GPS_LATER;
    }
    if (!semihost_gps_more ())
    {
        lpc21XX_shutdown_trigger ();
        return SEMIHOST_GPS_END;
    }
    semihost_gps_lines = k;
    semihost_gps_in_line = TRUE;
    return SEMIHOST_GPS_LINE;
}
} // namespace

void semihost_gps_source (const char *path)
{
    if (semihost_gps_handle >= 0 && semihost_gps_handle != semihost_stdin ())
        semihost_close (semihost_gps_handle);
    semihost_gps_handle = (path == NULL) ? semihost_stdin () : semihost_open (path, SEMIHOST_READ);
    if (semihost_gps_handle < 0)
        semihost_fatal ("fatal: cannot open source file '%s'\n", path);
}

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    return lpc21XX_contract_uart_baud_supported (baud_rate);
}

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart1_init (baud_rate);
    static_cast<void> (enable_interrupts);
}

void lpc21XX_uart1_term ()
{
    lpc21XX_contract_uart1_term ();
}

// The receiver takes no input.
void lpc21XX_uart1_putc (unsigned char ch)
{
    lpc21XX_contract_uart1_use ();
    static_cast<void> (ch);
}

unsigned char lpc21XX_uart1_getc ()
{
    lpc21XX_contract_uart1_use ();
    unsigned char ch = '\n';
    semihost_device (
        [&ch]
        {
            int start = semihost_gps_start ();
            if (start == SEMIHOST_GPS_LATER)
                start = semihost_gps_start ();
            if (start == SEMIHOST_GPS_LINE)
                ch = semihost_gps_next ();
        });
    return ch;
}

unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    if (!lpc21XX_contract_uart1_gets (buffer, length))
        return 0;
    unsigned int count = 0;
    semihost_device (
        [buffer, length, &count]
        {
            if (semihost_gps_start () != SEMIHOST_GPS_LINE)
                return;
            while (count < length)
            {
                const unsigned char ch = semihost_gps_next ();
                buffer [count++] = ch;
                if (ch == '\n')
                    break;
            }
        });
    return count;
}

void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart1_use ();
    static_cast<void> (value);
}
