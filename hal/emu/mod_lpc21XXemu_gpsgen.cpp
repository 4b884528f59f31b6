// The GPS receiver's built-in generator: GGA sentences at random positions,
// now and then a run of no-fix sentences, each with its checksum.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gps/mod_gpsformat_def.h"
#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// Sentences still to come in the current no-fix run.
std::int32_t zero_run = 0;

char emu_gps_tohexchar (unsigned int c)
{
    return static_cast<char> (c < 10 ? '0' + c : 'A' + (c - 10));
}

// A fresh draw of the seeded generator, reduced modulo n.
int emu_gps_draw (int n)
{
    return std::rand () % n;
}
} // namespace

// Checksum trailer: "*hh" CR LF, where hh is the XOR of every character
// after the first "$", as two upper-case hexadecimal digits, high first.
// Returns the new length.
std::uint32_t emu_gps_populate_csum (char *buffer, std::uint32_t length)
{
    const char *const start = static_cast<const char *> (std::memchr (buffer, '$', length));
    const unsigned int sum = (start != NULL) ? gps_nmea_checksum (start + 1, buffer + length) : 0U;
    buffer [length++] = '*';
    buffer [length++] = emu_gps_tohexchar ((sum >> 4) & 0x0Fu);
    buffer [length++] = emu_gps_tohexchar (sum & 0x0Fu);
    buffer [length++] = '\r';
    buffer [length++] = '\n';
    return length;
}

// Generated sentences, before their checksum:
//   no fix:   $GPGGA,,,,,,,01,,,,,,,,
//   position: $GPGGA,hhmmss,ddmm.mmmm,N|S,dddmm.mmmm,E|W,1,06,1.5,a.t,M,,,,,
//             hhmmss: the host's UTC time; latitude degrees 0-89, longitude
//             degrees 0-179, minutes 0-59, ten-thousandths 0-9998; altitude
//             a (0-999) metres and t (0-8) tenths. Every position is drawn
//             afresh. A no-fix run starts with a chance of 2 in 1000 per
//             sentence and lasts 1 to 750 sentences.
std::uint32_t emu_gps_populate_rand (char *buffer, std::uint32_t size)
{
    static constexpr char no_fix [] = "$GPGGA,,,,,,,01,,,,,,,,";
    int written;
    if (zero_run != 0)
    {
        zero_run--;
        written = std::snprintf (buffer, size, "%s", no_fix);
    }
    else if (emu_gps_draw (1000) > 997)
    {
        zero_run = emu_gps_draw (750);
        written = std::snprintf (buffer, size, "%s", no_fix);
    }
    else
    {
        const std::time_t now = std::time (NULL);
        struct tm utc;
        if (::gmtime_r (&now, &utc) == NULL)
            std::memset (&utc, 0, sizeof (utc));
        // The draws are made in the order the fields appear.
        const int lat_deg = emu_gps_draw (90);
        const int lat_min = emu_gps_draw (60);
        const int lat_frac = emu_gps_draw (9999);
        const char lat_hemi = (emu_gps_draw (2) != 0) ? 'N' : 'S';
        const int lon_deg = emu_gps_draw (180);
        const int lon_min = emu_gps_draw (60);
        const int lon_frac = emu_gps_draw (9999);
        const char lon_hemi = (emu_gps_draw (2) != 0) ? 'E' : 'W';
        const int alt = emu_gps_draw (1000);
        const int alt_tenths = emu_gps_draw (9);
        written = std::snprintf (
            buffer, size, "$GPGGA,%02d%02d%02d,%02d%02d.%04d,%c,%03d%02d.%04d,%c,1,06,1.5,%d.%0d,M,,,,,",
            utc.tm_hour, utc.tm_min, utc.tm_sec, lat_deg, lat_min, lat_frac, lat_hemi, lon_deg, lon_min,
            lon_frac, lon_hemi, alt, alt_tenths);
    }
    return written > 0 ? static_cast<std::uint32_t> (written) : 0;
}

void emu_gps_gen_reset ()
{
    zero_run = 0;
}

void emu_gps_zero_run_set (std::int32_t count)
{
    zero_run = count;
}
