// Input stage of the GPS pipeline.
#include "gps/mod_gpsinput.h"

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
constexpr unsigned int GPS_INPUT_BAUD = 4800;
constexpr unsigned char GPS_INPUT_FIFO_LEVEL = 3;
constexpr unsigned char GPS_INPUT_LED = 0;

// Characters of the line being read that earlier pieces handed on; 0 at the
// start of a line.
unsigned int gps_input_taken = 0;
// The first byte of the next line, read to see whether a line at its bound
// went on, and handed on by the next read.
boolean gps_input_held = FALSE;
unsigned char gps_input_held_byte = 0;
} // namespace

boolean gps_input_init (const gps_config_input_t *config)
{
    UTIL_ASSERT (config != NULL);
    gps_input_taken = 0;
    gps_input_held = FALSE;
    lpc21XX_gpshw_enable ();
    lpc21XX_uart1_init (GPS_INPUT_BAUD, TRUE);
    lpc21XX_uart1_set_fifo_level (GPS_INPUT_FIFO_LEVEL);
    if (debug_trace)
        util_printf ("gps_port = 1 (NMEA)\n");
    return TRUE;
}

unsigned int gps_input_read (unsigned char *data, unsigned int size)
{
    UTIL_ASSERT (data != NULL);
    UTIL_ASSERT (size > 0);
    if (gps_input_held)
    {
        data [0] = gps_input_held_byte;
        gps_input_held = FALSE;
    }
    // The first byte is taken as a line of at most one byte: the port then
    // tells the end of its data, or a line that has not come yet (0), apart
    // from a line feed it received, so that neither becomes an empty line of
    // output and the pass is free for the other tasks while the receiver is
    // silent.
    else if (lpc21XX_uart1_gets (data, 1) == 0 || size < 2)
    {
        data [0] = 0;
        return 0;
    }
    const unsigned char ch = data [0];
    if (ch == '\n')
    {
        data [1] = 0;
        gps_input_taken = 0;
        return 2;
    }
    if (gps_input_taken >= GPS_INPUT_LINE_MAX)
    {
        // The line goes on past its bound: it ends here, and this byte
        // begins the next line.
        gps_input_held_byte = ch;
        gps_input_held = TRUE;
        gps_input_taken = 0;
        data [0] = 0;
        if (debug_trace)
            util_printf ("gps_input: line longer than %u characters, cut there; the rest follows as a line\n",
                         GPS_INPUT_LINE_MAX);
        return 1;
    }
    // What fits behind the first byte, short of the terminator, and no more
    // than the bound leaves.
    unsigned int want = size - 2U;
    if (want > GPS_INPUT_LINE_MAX - gps_input_taken - 1U)
        want = GPS_INPUT_LINE_MAX - gps_input_taken - 1U;
    lpc21XX_led_enable (GPS_INPUT_LED);
    const unsigned int count = (want > 0U) ? lpc21XX_uart1_gets (data + 1, want) : 0U;
    lpc21XX_led_disable (GPS_INPUT_LED);
    if (count > 0U && data [count] == '\n')
    {
        // The terminator takes the place of the line feed of a whole line.
        data [count] = 0;
        gps_input_taken = 0;
        return count + 1U;
    }
    // No line feed yet: a piece that fills what was asked for goes on in the
    // next read; a shorter one ends where the receiver's data ended.
    data [count + 1U] = 0;
    gps_input_taken = (count == want) ? gps_input_taken + count + 1U : 0U;
    return count + 2U;
}

boolean gps_input_line_open ()
{
    return (gps_input_taken != 0U) ? TRUE : FALSE;
}

boolean gps_input_term ()
{
    lpc21XX_uart1_term ();
    lpc21XX_gpshw_disable ();
    return TRUE;
}

test_result_t gps_input_test ()
{
    return 0;
}
