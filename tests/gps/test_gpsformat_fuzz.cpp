// Whatever the input stage can deliver, in every format, the format stage
// stays inside the line buffer and keeps running. The buffer is exactly the
// pipeline's size on the heap, so the address sanitizer build sees any
// access outside it.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"
#include "support/recordings.h"

namespace
{
// Sentences to mutate: references, plus the "$GP" lines of two recordings
// when the recorded data is there; with gnss also sentences of other GNSS
// talkers, and the "$GNGGA" and "$GNZDA" lines of a multi-GNSS recording. The
// names of the recordings that are not there are added to missing.
std::vector<std::string> seed_sentences (bool gnss, std::string &missing)
{
    // Bodies only, without '$', star and checksum, which are added after mutation. Some sit at the
    // limits: 90 and 180 degrees with nearly 60 minutes, an altitude of -40000 and the year 2069.
    std::vector<std::string> seeds = {
        "GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
        "GPGGA,235959.999,9059.99999999,S,18059.9999999,W,1,08,0.9,-40000,M,46.9,M,,",
        "GPZDA,201530.00,04,07,2002,00,00",
        "GPZDA,235959,31,12,2069,,",
        "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
        "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
        "GPTXT,01,01,02,ANTSTATUS=OK",
    };
    for (const char *name : {"gpsd-gp-320fw-coldboot-corrupt.log", "gpsd-skytraq-dgps-gp-zda-bd-psti.log"})
    {
        std::ifstream in (recordings_dir () / name, std::ios::binary);
        if (!in.is_open ())
        {
            missing += std::string (missing.empty () ? "" : ", ") + name;
            continue;
        }
        std::string line;
        while (std::getline (in, line))
        {
            // Cuts out the body between '$' and the star. The checksum is not verified, so damaged
            // sentences of the recording become seeds too.
            const std::size_t star = line.find ('*');
            if (line.rfind ("$GP", 0) == 0 && star != std::string::npos)
                seeds.push_back (line.substr (1, star - 1));
        }
    }
    // Returns before the multi-GNSS recording is opened, so its absence is not reported when only
    // "$GP" sentences are wanted.
    if (!gnss)
        return seeds;
    seeds.push_back ("GNGGA,223745.00,3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000");
    seeds.push_back ("BDGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
    seeds.push_back ("GLZDA,201530.00,04,07,2002,00,00");
    const char *const multi = "gpsd-ublox-neo-m9n-multignss.log";
    std::ifstream in (recordings_dir () / multi, std::ios::binary);
    // No return is needed here: reading from a stream that is not open fails at once and the loop
    // below does nothing.
    if (!in.is_open ())
        missing += std::string (missing.empty () ? "" : ", ") + multi;
    std::string line;
    while (std::getline (in, line))
    {
        const std::size_t star = line.find ('*');
        // Position 3 is directly behind "$GN", so the name must be the sentence's kind and not
        // text further on.
        if (line.rfind ("$GN", 0) == 0 && (line.find ("GGA,") == 3 || line.find ("ZDA,") == 3) &&
            star != std::string::npos)
            seeds.push_back (line.substr (1, star - 1));
    }
    return seeds;
}

class line_source
{
  public:
    line_source (unsigned int seed, bool gnss) : rng_ (seed), seeds_ (seed_sentences (gnss, missing_)) {}

    // The recordings that gave no seeds.
    const std::string &missing () const { return missing_; }

    // Up to 96 bytes without a NUL.
    std::string next ()
    {
        // About one line in four is pure noise; the others start from a seed.
        std::string line = pick (4) == 0 ? random_line () : mutated_line ();
        // The test copies the line into the line buffer and may write a NUL right behind it, so
        // this limit has to stay below GPS_LINE_SIZE. The cut comes last and can take the checksum
        // off a long sentence.
        if (line.size () > 96)
            line.resize (96);
        // Recorded seeds can contain NUL bytes, which would end the line early for the stage.
        for (char &c : line)
            if (c == '\0')
                c = '$';
        return line;
    }

    unsigned int pick (unsigned int n)
    {
        // Gives 0 to n - 1. n must be at least 1, because the upper bound is inclusive and n - 1
        // would wrap around for 0.
        return std::uniform_int_distribution<unsigned int> (0, n - 1) (rng_);
    }

  private:
    char any_char ()
    {
        // Repeated characters are drawn more often: the comma stands here four times, which
        // favours field boundaries.
        static const std::string alphabet = "$GPZDAGGAGLLRMC,,,,..**0123456789NSEW-+ \r\n";
        if (pick (2) == 0)
            return alphabet [pick (static_cast<unsigned int> (alphabet.size ()))];
        // 1 to 255, so never a NUL.
        return static_cast<char> (1 + pick (255));
    }

    std::string random_line ()
    {
        std::string line;
        // 0 to 96, so the empty line occurs as well.
        const unsigned int length = pick (97);
        for (unsigned int i = 0; i < length; i++)
            line += any_char ();
        return line;
    }

    std::string mutated_line ()
    {
        std::string body = seeds_ [pick (static_cast<unsigned int> (seeds_.size ()))];
        const unsigned int mutations = 1 + pick (4);
        for (unsigned int m = 0; m < mutations; m++)
        {
            // The body can be empty after an earlier truncation, and pick must not be called with
            // 0. Position 0 is then still valid for the insertions, while replacing a character
            // needs the test for emptiness.
            const auto at = body.empty () ? 0U : pick (static_cast<unsigned int> (body.size ()));
            switch (pick (6))
            {
                case 0:
                    if (!body.empty ())
                        body [at] = any_char ();
                    break;
                case 1:
                    body.insert (body.begin () + at, any_char ());
                    break;
                case 2:
                    if (!body.empty ())
                        body.erase (at, 1 + pick (8));
                    break;
                case 3:
                    // Repeats up to 19 characters in place, which lengthens fields or doubles
                    // whole ones.
                    body.insert (at, body.substr (at, pick (20)));
                    break;
                case 4:
                    body.resize (at);
                    break;
                default:
                    // An extra comma splits a field or makes an empty one, and moves all later
                    // fields by one.
                    body.insert (body.begin () + at, ',');
                    break;
            }
        }
        // Most mutants get a correct checksum, so that they reach the
        // decoders.
        std::string line =
            pick (5) != 0 ? nmea_sentence (body) : "$" + body + "*" + any_char () + any_char ();
        // Three lines in four end in CR, and one in ten gets up to nine characters before its '$',
        // so both the line end and the search for the start vary.
        if (pick (4) != 0)
            line += "\r";
        if (pick (10) == 0)
            line = std::string (pick (10), 'x') + line;
        return line;
    }

    std::mt19937 rng_;
    // Must stay declared before seeds_: members are initialized in this order, and seed_sentences
    // writes the missing names into this string while seeds_ is being initialized.
    std::string missing_;
    std::vector<std::string> seeds_;
};

using GpsFormatFuzz = GpsFormatFixture;

TEST_F (GpsFormatFuzz, AnyLineInEveryFormatStaysInsideTheBuffer)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *nmea;
        const char *content;
        bool binary;
        gps_config_talkers_t talkers = gps_config_talkers_gp;
    } const rows [] = {
        {"raw", gps_config_format_raw, "", "", false},
        {"nmea, every kind", gps_config_format_nmea, "***", "", false},
        {"nmea, gga and zda", gps_config_format_nmea, "gga,zda", "", false},
        {"kml", gps_config_format_kml, "", "", false},
        {"csv text with the clock update", gps_config_format_csv, "", "lat,lon,alt,tim,dat", false},
        {"csv binary with the clock update", gps_config_format_csv, "", "lon,lat,alt,tim,dat", true},
        {"nmea, every kind of every GNSS talker", gps_config_format_nmea, "***", "", false,
         gps_config_talkers_any},
        {"kml of every GNSS talker", gps_config_format_kml, "", "", false, gps_config_talkers_any},
        {"csv binary of every GNSS talker", gps_config_format_csv, "", "lon,lat,alt,tim,dat", true,
         gps_config_talkers_any},
    };
    constexpr unsigned int iterations = 30000;
    std::string missing;
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (row.format, row.nmea, row.content, row.binary, row.format == gps_config_format_csv,
                   row.talkers);
        // The fixed seed makes a failure repeatable and gives rows with the same talkers the same
        // lines. The test's own choices come from this generator too, so adding or removing a pick
        // changes all later input.
        line_source source (4242, row.talkers == gps_config_talkers_any);
        // Overwritten in each row. The last row takes every talker and so tries all three
        // recordings, which makes its list the complete one; a "$GP" row at the end would leave
        // the multi-GNSS recording out.
        missing = source.missing ();
        unsigned int outputs = 0;
        for (unsigned int i = 0; i < iterations; i++)
        {
            const std::string line = source.next ();
            line_buffer buffer;
            // Now and then the line is the last piece of a long one: a piece
            // that goes on comes first, and its raw text is no more than it.
            if (source.pick (20) == 0)
            {
                // Fills all but the last byte, which gets the terminator. Zero is among the
                // values, so the piece may also end earlier.
                for (unsigned int b = 0; b + 1 < GPS_LINE_SIZE; b++)
                    buffer.data () [b] = static_cast<unsigned char> (source.pick (256));
                buffer.data () [GPS_LINE_SIZE - 1] = 0;
                // Copied before the call, because the stage writes its output into the same
                // buffer.
                const std::string piece (reinterpret_cast<const char *> (buffer.data ()), GPS_LINE_SIZE - 1);
                const unsigned int length = gps_format_piece (buffer.data (), GPS_LINE_SIZE);
                ASSERT_LT (length, GPS_LINE_SIZE);
                // The explicit length 3 keeps the NUL in the search set. If none of the three
                // occurs, npos is brought down to the size of the piece.
                const std::size_t text =
                    std::min (piece.find_first_of (std::string ("\r\n\0", 3)), piece.size ());
                // Raw passes the text without adding CR LF, since the line goes on; the other
                // formats give nothing for such a piece.
                EXPECT_EQ (length, row.format == gps_config_format_raw ? text : 0U);
            }
            // Bytes after the terminator are left over from earlier lines.
            for (unsigned int b = 0; b < GPS_LINE_SIZE; b++)
                buffer.data () [b] = static_cast<unsigned char> (source.pick (256));
            std::copy (line.begin (), line.end (), buffer.data ());
            // Now and then a buffer with no terminator at all.
            if (source.pick (50) != 0)
                buffer.data () [line.size ()] = 0;
            const unsigned int length = gps_format_process (buffer.data (), GPS_LINE_SIZE);
            // Equality is allowed: output may fill the buffer completely, and then there is no NUL
            // behind it.
            ASSERT_LE (length, GPS_LINE_SIZE) << "line: " << testing::PrintToString (line);
            if (length == 0)
                continue;
            outputs++;
            const std::string output (reinterpret_cast<const char *> (buffer.data ()), length);
            if (row.binary)
            {
                // Binary records have no line end to check, so only their size is limited.
                ASSERT_LE (length, 20U);
                continue;
            }
            // Has to hold before the next line, where length - 2 would wrap around for a single
            // byte.
            ASSERT_GE (length, 2U);
            EXPECT_EQ (output.substr (length - 2), "\r\n") << "line: " << testing::PrintToString (line);
            if (length < GPS_LINE_SIZE)
            {
                EXPECT_EQ (buffer.data () [length], 0) << "a C string where the NUL fits";
            }
            if (row.format == gps_config_format_kml || row.format == gps_config_format_csv)
            {
                // The first character outside digits, comma, point and minus must be the CR of the
                // line end, so nothing else can stand inside a record.
                EXPECT_EQ (output.find_first_not_of ("0123456789.,-"), length - 2)
                    << "output: " << testing::PrintToString (output);
            }
            if (row.format == gps_config_format_nmea)
            {
                // A sentence of a talker the setting takes.
                const std::string talker = output.substr (0, 3);
                const bool gnss = talker == "$GP" || talker == "$GN" || talker == "$GL" || talker == "$GA" ||
                                  talker == "$GB" || talker == "$BD";
                EXPECT_TRUE (row.talkers == gps_config_talkers_any ? gnss : talker == "$GP")
                    << "output: " << testing::PrintToString (output);
            }
        }
        EXPECT_LE (term ().size (), 1U);
        // The inputs reach the decoders: a good share gives output.
        EXPECT_GT (outputs, row.format == gps_config_format_raw ? iterations - 1 : iterations / 100);
    }
    // Comes after the loop, so all rows have already run with the seeds they had; the skip only
    // makes the reduced input visible in the result.
    if (!missing.empty ())
        GTEST_SKIP () << "mutated the reference sentences only: the recordings " << missing
                      << " are not under " << recordings_dir ();
}
} // namespace
