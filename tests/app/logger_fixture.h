// Helpers for tests of the whole program: the built zendrel run on cards
// (mkfs.fat images or host directories) with NMEA sources, the format
// stage's output for the same lines as the oracle, and made-up tracks.
//
// That oracle is the firmware's own: the expected files come from its format
// stage (FormatStage::formatted) and compressed files are read with its own
// decoder (decompressed). The program tests built on it check the plumbing
// (the cache, the files, the card, signals and receivers), not the formats:
// those are held by their own tests with hand-computed records (tests/gps),
// the codec against a plain reference encoder (tests/pack) and the host tool
// against gpsbabel. One program test holds a run to a reading of its source
// made without the firmware (test_logger.cpp, position_records), and the raw
// log of every recording is computed without it too (raw_log).
#ifndef ZENDREL_TESTS_APP_LOGGER_FIXTURE_H
#define ZENDREL_TESTS_APP_LOGGER_FIXTURE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsprocess.h"
#include "pack/lzari_codec.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"
#include "support/process.h"
#include "support/recordings.h"

inline const std::string program = ZENDREL_BINARY;

// One setting of the logger: its command-line settings and the format stage's
// configuration that goes with them.
struct logger_setting
{
    const char *legend;
    std::vector<std::string> cfg;
    gps_config_format_t format;
    bool compress;
};

// Every format, each plain and compressed.
inline std::vector<logger_setting> logger_settings ()
{
    const gps_config_format_t csv{gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", FALSE};
    const logger_setting plain [] = {
        {"raw", {"--cfg_format=raw"}, {gps_config_format_raw, "gga,zda", "lon,lat,alt,tim", FALSE}, false},
        {"nmea", {"--cfg_format=nmea"}, {gps_config_format_nmea, "gga,zda", "lon,lat,alt,tim", FALSE}, false},
        {"kml", {"--cfg_format=kml"}, {gps_config_format_kml, "gga,zda", "lon,lat,alt,tim", FALSE}, false},
        {"csv text", {"--cfg_format=csv"}, csv, false},
        {"csv binary",
         {"--cfg_format=csv", "--cfg_format_csv_encoding=binary"},
         {gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", TRUE},
         false},
    };
    std::vector<logger_setting> all;
    for (const logger_setting &setting : plain)
    {
        all.push_back (setting);
        all.push_back (setting);
        all.back ().compress = true;
        all.back ().cfg.push_back ("--cfg_compress=true");
    }
    return all;
}

inline std::string legend (const logger_setting &setting)
{
    return std::string (setting.legend) + (setting.compress ? ", compressed" : "");
}

inline std::string numbered (unsigned int n)
{
    char name [16];
    std::snprintf (name, sizeof name, "GPS%05u.TXT", n);
    return name;
}

// What the format stage gives for the lines, in a fresh stream, with the
// carried last byte of a binary stream at the end: the bytes a run writes.
class FormatStage : public EmuManual
{
  protected:
    static std::string formatted (const std::vector<std::string> &lines, const gps_config_format_t &config,
                                  std::size_t count = static_cast<std::size_t> (-1))
    {
        gps_format_reset ();
        EXPECT_TRUE (gps_format_init (&config));
        std::string out;
        unsigned char buffer [GPS_LINE_SIZE];
        for (std::size_t n = 0; n < lines.size () && n < count; n++)
        {
            const unsigned int length = format_received (lines [n], buffer);
            out.append (reinterpret_cast<const char *> (buffer), length);
        }
        const unsigned int last = gps_format_term (buffer, GPS_LINE_SIZE);
        out.append (reinterpret_cast<const char *> (buffer), last);
        gps_format_reset ();
        return out;
    }
};

inline std::string decompressed (const std::string &stream)
{
    util_buffer_reset ();
    const lzari_test::result_t r = lzari_test::decompress (lzari_test::to_bytes (stream));
    EXPECT_TRUE (r.init && r.write && r.term) << "the stream decodes to its end code";
    util_buffer_reset ();
    return std::string (r.out.begin (), r.out.end ());
}

// A card: a mkfs.fat image or a host directory.
struct card
{
    bool image;
    temp_dir dir;
    fat_image img;

    explicit card (bool as_image, const fat_geometry &geometry = {"card", 16, 2, 512, 33800, 0})
        : image (as_image)
    {
        if (image)
        {
            std::string error;
            img = fat_image::make (dir.file ("card.img"), geometry, &error);
            EXPECT_FALSE (img.path.empty ()) << error;
        }
        else
            std::filesystem::create_directories (dir.file ("card"));
    }
    std::vector<std::string> args () const
    {
        return image ? std::vector<std::string>{"-i", img.path}
                     : std::vector<std::string>{"-d", dir.file ("card")};
    }
    std::optional<std::string> read (const std::string &name) const
    {
        if (image)
            return img.read (name);
        const std::string path = dir.file ("card/" + name);
        if (!std::filesystem::exists (path))
            return std::nullopt;
        return read_whole_file (path);
    }
    void put (const std::string &name, const std::string &content) const
    {
        if (image)
            ASSERT_TRUE (img.write (name, content));
        else
        {
            std::FILE *f = std::fopen (dir.file ("card/" + name).c_str (), "wb");
            ASSERT_NE (f, nullptr);
            std::fwrite (content.data (), 1, content.size (), f);
            std::fclose (f);
        }
    }
    std::vector<std::string> names () const
    {
        std::vector<std::string> all;
        if (image)
            all = img.list ();
        else
            for (const auto &entry : std::filesystem::directory_iterator (dir.file ("card")))
                all.push_back (entry.path ().filename ().string ());
        std::sort (all.begin (), all.end ());
        return all;
    }
    void expect_clean () const
    {
        if (!image)
            return;
        std::string report;
        EXPECT_TRUE (img.fsck_clean (&report)) << report;
    }
};

inline std::vector<std::string> logger_args (const card &c, const std::string &source,
                                             const std::vector<std::string> &cfg,
                                             const std::string &scale = "0")
{
    std::vector<std::string> args{program};
    const std::vector<std::string> card_args = c.args ();
    args.insert (args.end (), card_args.begin (), card_args.end ());
    args.insert (args.end (), {"-f", source, "-s", scale, "--"});
    args.insert (args.end (), cfg.begin (), cfg.end ());
    return args;
}

inline void expect_down (const process_result &r)
{
    EXPECT_TRUE (r.exited) << r.err;
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.err.find ("\nDOWN\n"), std::string::npos) << r.err;
}

inline void expect_halt (const process_result &r)
{
    EXPECT_FALSE (r.exited && r.status == 0) << r.err;
    EXPECT_NE (r.err.find ("\nHALT\n"), std::string::npos) << r.err;
}

class Logger : public FormatStage
{
  protected:
    temp_dir work_;
    std::string source (const std::string &name, const std::string &text)
    {
        const std::string path = work_.file (name);
        std::FILE *f = std::fopen (path.c_str (), "wb");
        std::fwrite (text.data (), 1, text.size (), f);
        std::fclose (f);
        return path;
    }
};

// What a run wrote, made readable: decompressed when compressed.
inline std::string logged (const std::string &file, const logger_setting &setting)
{
    return setting.compress ? decompressed (file) : file;
}

// GGA sentences of a track, one per second from 00:00:00, with ZDA and RMC
// sentences in between.
inline std::string track (unsigned int count)
{
    std::string text;
    for (unsigned int i = 0; i < count; i++)
    {
        char body [128];
        const unsigned int t = i % 86400U;
        std::snprintf (body, sizeof body,
                       "GPGGA,%02u%02u%02u,48%02u.%04u,N,011%02u.%04u,E,1,08,0.9,%u.4,M,46.9,M,,", t / 3600,
                       t / 60 % 60, t % 60, i / 10000 % 60, i % 10000, i / 7000 % 60, i * 7 % 10000, i % 900);
        text += nmea_sentence (body) + "\r\n";
        if (i % 10 == 0)
            text += nmea_sentence ("GPZDA,000000,15,12,2026,00,00") + "\r\n";
        if (i % 10 == 5)
            text +=
                nmea_sentence ("GPRMC,000000,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W") + "\r\n";
    }
    return text;
}

// The received lines that the trace shows taken ("--GPS--> ").
inline std::size_t lines_taken (const std::string &trace)
{
    std::size_t count = 0;
    for (std::size_t at = trace.find ("--GPS--> "); at != std::string::npos;
         at = trace.find ("--GPS--> ", at + 1))
        count++;
    return count;
}

// The statistics line of the emulator's card-fault hook
// (ZENDREL_EMU_CARD_FAULT) on standard error.
struct card_fault_report
{
    bool found = false;
    bool struck = false;
    unsigned long stored = 0;  // blocks the image took
    unsigned long dropped = 0; // blocks acknowledged after a power cut, not stored
    unsigned long led1 = 0;    // "data reached the card" notifications before the fault
};

inline card_fault_report card_fault_stat (const std::string &err)
{
    card_fault_report r;
    const std::size_t at = err.find ("emu_card_fault: ");
    if (at == std::string::npos)
        return r;
    const std::size_t from = err.find ("; struck=", at);
    if (from == std::string::npos)
        return r;
    char struck [8] = {};
    if (std::sscanf (err.c_str () + from,
                     "; struck=%3[a-z], blocks_stored=%lu, blocks_dropped=%lu, led1_before=%lu", struck,
                     &r.stored, &r.dropped, &r.led1) != 4)
        return r;
    r.found = true;
    r.struck = std::strcmp (struck, "yes") == 0;
    return r;
}

// The environment entry that sets the hook.
inline std::string card_fault_env (const std::string &hook)
{
    return "ZENDREL_EMU_CARD_FAULT=" + hook;
}

#endif
