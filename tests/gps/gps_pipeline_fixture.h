// The whole GPS pipeline on the emulated board: a GPS source file behind the
// emulated receiver, a card image made by mkfs.fat (or a host directory),
// the console captured. The fixture runs the firmware's main loop itself:
// scheduler passes until the shutdown input is raised or a task fails.
#ifndef ZENDREL_TESTS_GPS_GPS_PIPELINE_FIXTURE_H
#define ZENDREL_TESTS_GPS_GPS_PIPELINE_FIXTURE_H

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"
#include "gps/mod_gps.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsprocess.h"
#include "pack/mod_packlzari.h"
#include "storage/fat_helpers.h"

inline std::atomic<int> g_pipeline_shutdowns{0};

inline void pipeline_shutdown ()
{
    g_pipeline_shutdowns.fetch_add (1);
}

// What a run is set up with; the defaults log raw text to a file through a
// 512-byte cache.
struct pipeline_setup
{
    gps_config_format_type_t format = gps_config_format_raw;
    const char *nmea_sentences = "gga,rmc,zda";
    const char *csv_content = "lat,lon,alt,tim,dat";
    bool csv_binary = false;
    bool file = true;
    unsigned int buffer_size = 512;
    std::uint32_t timeout_normal = 0;
    std::uint32_t timeout_quiet = 0;
    bool pass = false;
    bool compress = false;
    bool trace = false;

    gps_config_t config () const
    {
        gps_config_t c{};
        c.input.interval = 1;
        c.format = {format, nmea_sentences, csv_content, csv_binary ? TRUE : FALSE};
        c.process.update_rtc = FALSE;
        c.output.file = {file ? TRUE : FALSE, buffer_size, timeout_normal, timeout_quiet};
        c.output.pass = {pass ? TRUE : FALSE, 4800};
        c.output.compress = compress ? TRUE : FALSE;
        return c;
    }
};

struct pipeline_outcome
{
    bool init = false;
    bool loop = false; // every pass returned TRUE
    bool term = false;
    std::string console; // trace text and passed-through bytes
};

// The formatted output of the lines of content, as the format stage gives it
// alone (lines read as the input stage reads them), with its last carried
// byte. Leaves the stage at power-on.
inline std::string pipeline_expected (std::string content, const pipeline_setup &s)
{
    // The receiver ends a last line without a line feed with one.
    if (!content.empty () && content.back () != '\n')
        content += '\n';
    const gps_config_t c = s.config ();
    gps_format_reset ();
    const boolean trace = debug_trace;
    debug_trace = FALSE;
    EXPECT_TRUE (gps_format_init (&c.format));
    std::string out;
    unsigned char line [GPS_LINE_SIZE];
    for (const std::string &received : received_lines (content))
    {
        const unsigned int n = format_received (received, line);
        out.append (reinterpret_cast<const char *> (line), n);
    }
    const unsigned int n = gps_format_term (line, GPS_LINE_SIZE);
    out.append (reinterpret_cast<const char *> (line), n);
    gps_format_reset ();
    debug_trace = trace;
    return out;
}

// The bytes a compressed stream decodes to with the project's decoder.
inline std::optional<std::string> pipeline_decode (const std::string &stream)
{
    static std::string decoded;
    decoded.clear ();
    util_buffer_reset ();
    if (!packlzari_decode_init (
            [] (const unsigned char *data, unsigned int size) -> boolean
            {
                decoded.append (reinterpret_cast<const char *> (data), size);
                return TRUE;
            }))
        return std::nullopt;
    const bool ok = packlzari_decode_write (reinterpret_cast<const unsigned char *> (stream.data ()),
                                            static_cast<unsigned int> (stream.size ())) &&
                    packlzari_decode_term ();
    util_buffer_reset ();
    if (!ok)
        return std::nullopt;
    return decoded;
}

class PipelineBase
{
  protected:
    // Sets the GPS source to content (a temporary file).
    void source (const std::string &content)
    {
        close_source ();
        std::FILE *f = std::tmpfile ();
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fwrite (content.data (), 1, content.size (), f), content.size ());
        std::rewind (f);
        emu_gps_source_file = f;
    }

    static void close_source ()
    {
        if (emu_gps_source_file != NULL)
            std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }

    // Start-up as the application does it: console, card, pipeline; then the
    // main loop with the card suspended, then the shut-down of the pipeline
    // and the card. pass runs one scheduler pass (the manual tests tick the
    // clock there as needed); FALSE from it ends the loop.
    // With reset_ports the ports are first brought to power-on (the
    // receiver's buffer empty and its end not reached, the console closed);
    // only while no timer thread runs.
    template <typename Pass>
    static pipeline_outcome run_with (const pipeline_setup &s, Pass pass, unsigned int max_passes,
                                      bool reset_ports = true)
    {
        pipeline_outcome o;
        if (reset_ports)
            emu_uart_reset ();
        gps_format_reset ();
        g_pipeline_shutdowns = 0;
        lpc21XX_uart0_init (9600, FALSE);
        const fat_config_t fat{};
        EXPECT_EQ (fat_init (&fat), FAT_ERROR_NONE);
        debug_trace = s.trace ? TRUE : FALSE;
        testing::internal::CaptureStdout ();
        const gps_config_t config = s.config ();
        o.init = gps_init (&config) != FALSE;
        if (o.init)
        {
            static_cast<void> (fat_suspend ());
            lpc21XX_shutdown_enable (pipeline_shutdown);
            o.loop = true;
            for (unsigned int i = 0; i < max_passes && g_pipeline_shutdowns == 0; i++)
                if (!pass ())
                {
                    o.loop = false;
                    break;
                }
            lpc21XX_shutdown_disable ();
            static_cast<void> (fat_resume ());
            o.term = gps_term () != FALSE;
        }
        // The board's end writes what the console port still holds.
        emu_console_check ();
        std::fflush (stdout);
        o.console = testing::internal::GetCapturedStdout ();
        debug_trace = FALSE;
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        gps_format_reset ();
        return o;
    }
};

#endif
