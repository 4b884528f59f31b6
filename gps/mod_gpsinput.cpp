// Input stage of the GPS pipeline.
#include "gps/mod_gpsinput.h"

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
constexpr unsigned int GPS_INPUT_BAUD = 4800;
constexpr unsigned char GPS_INPUT_FIFO_LEVEL = 3;
constexpr unsigned char GPS_INPUT_LED = 0;
} // namespace

boolean gps_input_init (const gps_config_input_t *config)
{
    UTIL_ASSERT (config != NULL);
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
    // The first byte is taken as a line of at most one byte: the port then
    // tells the end of its data, or a line that has not come yet (0), apart
    // from a line feed it received, so that neither becomes an empty line of
    // output and the pass is free for the other tasks while the receiver is
    // silent.
    if (lpc21XX_uart1_gets (data, 1) == 0 || size < 2)
    {
        data [0] = 0;
        return 0;
    }
    const unsigned char ch = data [0];
    if (ch == '\n')
    {
        data [1] = 0;
        return 2;
    }
    lpc21XX_led_enable (GPS_INPUT_LED);
    const unsigned int count = lpc21XX_uart1_gets (data + 1, size - 2);
    lpc21XX_led_disable (GPS_INPUT_LED);
    // The terminator takes the place of the last character read: the line
    // feed of a whole line.
    data [count] = 0;
    return count + 1;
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
