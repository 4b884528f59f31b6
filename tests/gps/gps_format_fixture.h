// Helpers for tests of the GPS format and processing stages: NMEA sentences
// with their checksums, and a fixture that formats lines in a line buffer of
// exactly the pipeline's size, so that the address sanitizer sees any access
// outside it.
#ifndef ZENDREL_TESTS_GPS_GPS_FORMAT_FIXTURE_H
#define ZENDREL_TESTS_GPS_GPS_FORMAT_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsinput.h"
#include "gps/mod_gpsprocess.h"
#include "support/emu_fixture.h"

// XOR of the characters between '$' and '*'.
inline unsigned int nmea_checksum (std::string_view body)
{
    unsigned int sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char> (c);
    return sum;
}

// "$" body "*" checksum, the checksum in upper-case hexadecimal (or lower).
inline std::string nmea_sentence (std::string_view body, bool lower_case = false)
{
    char suffix [4];
    std::snprintf (suffix, sizeof suffix, lower_case ? "*%02x" : "*%02X", nmea_checksum (body));
    return "$" + std::string (body) + suffix;
}

// The same with the CR that a received line keeps.
inline std::string nmea_line (std::string_view body)
{
    return nmea_sentence (body) + "\r";
}

// What the GPS task reads from a byte stream, a read at a time: a lone line
// feed "\n"; a line of at most GPS_LINE_SIZE - 2 characters, without its
// line feed; or, for a longer line, pieces of GPS_LINE_SIZE - 1 characters
// (the only strings of that length: the format stage takes them as pieces
// that go on) and what is left as the last piece (only "\n" when nothing
// is). At GPS_INPUT_LINE_MAX characters (a whole number of pieces) a line
// that goes on is cut: an empty last piece, and the rest is the next line.
// A source that does not end in a line feed gets one, as the GPS port
// delivers it.
inline std::vector<std::string> received_lines (std::string source)
{
    static_assert (GPS_INPUT_LINE_MAX % (GPS_LINE_SIZE - 1) == 0);
    if (!source.empty () && source.back () != '\n')
        source.push_back ('\n');
    constexpr std::size_t piece = GPS_LINE_SIZE - 1;
    std::vector<std::string> lines;
    std::size_t i = 0;
    std::size_t taken = 0;
    while (i < source.size ())
    {
        const std::size_t end = source.find ('\n', i);
        if (end == i)
        {
            lines.emplace_back ("\n");
            taken = 0;
            i++;
        }
        else if (taken >= GPS_INPUT_LINE_MAX)
        {
            lines.emplace_back ();
            taken = 0;
        }
        else if (end - i < piece)
        {
            lines.push_back (source.substr (i, end - i));
            taken = 0;
            i = end + 1;
        }
        else
        {
            lines.push_back (source.substr (i, piece));
            taken += piece;
            i += piece;
        }
    }
    return lines;
}

// Formats what one read gave, as the GPS task does, in buffer
// (GPS_LINE_SIZE bytes): a piece that goes on or a line (or last piece).
// The output's length.
inline unsigned int format_received (const std::string &line, unsigned char *buffer)
{
    std::memset (buffer, 0, GPS_LINE_SIZE);
    std::memcpy (buffer, line.data (), line.size ());
    return (line.size () == GPS_LINE_SIZE - 1) ? gps_format_piece (buffer, GPS_LINE_SIZE)
                                               : gps_format_process (buffer, GPS_LINE_SIZE);
}

// A line buffer of exactly GPS_LINE_SIZE bytes on the heap.
struct line_buffer
{
    std::unique_ptr<unsigned char []> bytes = std::make_unique<unsigned char []> (GPS_LINE_SIZE);
    unsigned char *data () { return bytes.get (); }
};

class GpsFormatFixture : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        gps_format_reset ();
        const gps_config_process_t off{FALSE};
        ASSERT_TRUE (gps_process_init (&off));
    }

    void TearDown () override
    {
        gps_process_term ();
        gps_format_reset ();
        EmuManual::TearDown ();
    }

    // Sets both stages up from power-on, tracing off.
    void configure (gps_config_format_type_t format, const char *nmea_sentences = "",
                    const char *csv_content = "", bool binary = false, bool update_rtc = false,
                    gps_config_talkers_t talkers = gps_config_talkers_gp)
    {
        gps_process_term ();
        gps_format_reset ();
        const gps_config_process_t process{update_rtc ? TRUE : FALSE};
        ASSERT_TRUE (gps_process_init (&process));
        const gps_config_format_t config{format, nmea_sentences, csv_content, binary ? TRUE : FALSE, talkers};
        ASSERT_TRUE (gps_format_init (&config));
    }

    // Formats one line (at most GPS_LINE_SIZE - 1 characters); the output
    // bytes.
    static std::string format (std::string_view line)
    {
        EXPECT_LT (line.size (), GPS_LINE_SIZE) << "test line too long";
        line_buffer buffer;
        std::fill_n (buffer.data (), GPS_LINE_SIZE, 0xA5);
        std::copy (line.begin (), line.end (), buffer.data ());
        buffer.data () [line.size ()] = 0;
        const unsigned int length = gps_format_process (buffer.data (), GPS_LINE_SIZE);
        EXPECT_LE (length, GPS_LINE_SIZE);
        return std::string (reinterpret_cast<const char *> (buffer.data ()), length);
    }

    // The stage's last byte at shutdown, if any.
    static std::string term ()
    {
        line_buffer buffer;
        const unsigned int length = gps_format_term (buffer.data (), GPS_LINE_SIZE);
        EXPECT_LE (length, 1U);
        return std::string (reinterpret_cast<const char *> (buffer.data ()), length);
    }

    // Formats a line with tracing on; the trace text printed meanwhile.
    static std::string format_traced (std::string_view line, std::string &output)
    {
        debug_trace = TRUE;
        testing::internal::CaptureStdout ();
        output = format (line);
        std::fflush (stdout);
        std::string trace = testing::internal::GetCapturedStdout ();
        debug_trace = FALSE;
        return trace;
    }
};

#endif
