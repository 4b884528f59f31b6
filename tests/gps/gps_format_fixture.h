// Helpers for tests of the GPS format and processing stages: NMEA sentences
// with their checksums, and a fixture that formats lines in a line buffer of
// exactly the pipeline's size, so that the address sanitizer sees any access
// outside it.
#ifndef ZENDREL_TESTS_GPS_GPS_FORMAT_FIXTURE_H
#define ZENDREL_TESTS_GPS_GPS_FORMAT_FIXTURE_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gps/mod_gpsformat.h"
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
                    const char *csv_content = "", bool binary = false, bool update_rtc = false)
    {
        gps_process_term ();
        gps_format_reset ();
        const gps_config_process_t process{update_rtc ? TRUE : FALSE};
        ASSERT_TRUE (gps_process_init (&process));
        const gps_config_format_t config{format, nmea_sentences, csv_content, binary ? TRUE : FALSE};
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
