// The reader of the binary CSV stream: reading known streams, refusing
// damaged ones, and reading back what the format stage writes.
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"
#include "tools/gps_csv_reader.h"

namespace
{
using gps_csv_reader::csv_field;
using gps_csv_reader::parse_content;
using gps_csv_reader::read_stream;
using gps_csv_reader::text_record;

// Bytes from a text of '0' and '1' (spaces ignored), zero-padded to a byte.
std::vector<unsigned char> from_bits (const std::string &text)
{
    std::vector<unsigned char> bytes;
    unsigned int count = 0;
    for (const char c : text)
    {
        if (c == ' ')
            continue;
        // A new zero byte starts at every eighth digit, which also provides the padding: "11"
        // becomes the single byte 0xC0.
        if (count % 8 == 0)
            bytes.push_back (0);
        // The first digit goes to the highest bit. Digit 9, counted from 0, sets 0x40 of the
        // second byte.
        if (c == '1')
            bytes.back () |= static_cast<unsigned char> (0x80U >> (count % 8));
        count++;
    }
    return bytes;
}

// The low n bits of value, highest first: bits (5, 4) is "0101". Higher bits are dropped, so n
// must be wide enough for value.
std::string bits (unsigned long value, unsigned int n)
{
    std::string text;
    for (unsigned int i = n; i > 0; i--)
        text += ((value >> (i - 1)) & 1UL) ? '1' : '0';
    return text;
}

TEST (GpsCsvReader, ReadsTheReferenceRecords)
{
    // Each full field opens with a 0 bit. Latitude takes 29 bits (flag, sign, 7 of degrees, 20 of
    // millionths), longitude 30, altitude 17 and time 18: 94 bits. The second record uses the
    // short forms, which open with a 1 bit: 10 + 11 + 3 + 2 = 26 bits. Together they fill exactly
    // 15 bytes, so there is no padding.
    const std::vector<unsigned char> stream = {0x18, 0x0E, 0x51, 0xA0, 0x16, 0xFC, 0x47, 0x40,
                                               0x22, 0x12, 0xC4, 0x1E, 0x00, 0x80, 0x17};
    const auto fields = parse_content ("lat,lon,alt,tim");
    const auto result = read_stream (stream, fields);
    ASSERT_TRUE (result.ok) << result.error;
    ASSERT_EQ (result.records.size (), 2U);
    const auto &first = result.records [0];
    EXPECT_EQ (first.lat.sign, 1);
    EXPECT_EQ (first.lat.major, 48U);
    EXPECT_EQ (first.lat.minor, 117300U);
    EXPECT_EQ (first.lon.sign, 1);
    EXPECT_EQ (first.lon.major, 11U);
    EXPECT_EQ (first.lon.minor, 516666U);
    EXPECT_EQ (first.alt, 545);
    // Seconds of the day: 12 * 3600 + 35 * 60 + 19 for 12:35:19.
    EXPECT_EQ (first.secs, 45319U);
    EXPECT_EQ (text_record (first, fields), "48.117300,11.516666,545,123519\r\n");
    EXPECT_EQ (text_record (result.records [1], fields), "48.117300,11.516666,546,123520\r\n");

    // The first record alone, closed with its carried byte.
    std::vector<unsigned char> one (stream.begin (), stream.begin () + 11);
    // Eleven bytes hold 88 of the 94 bits. The last six, 000111, are padded with two zeros to
    // 00011100, which is 0x1C; in the full stream those two places already belong to the second
    // record.
    one.push_back (0x1C);
    const auto single = read_stream (one, fields);
    ASSERT_TRUE (single.ok) << single.error;
    EXPECT_EQ (single.records.size (), 1U);
}

TEST (GpsCsvReader, ContentListIsReadAsTheLoggerReadsIt)
{
    using F = csv_field;
    // The rows fix these rules: case does not matter, unknown names and empty items are skipped,
    // and a name is recognised by its three letters even without a comma after it. Repeated fields
    // are kept, as "alt,alt" shows, so the missing sixth entry of the longest row is a limit of
    // five fields and not the removal of a duplicate.
    struct
    {
        const char *content;
        std::vector<csv_field> fields;
    } const rows [] = {
        {"lon,lat,alt,tim", {F::lon, F::lat, F::alt, F::tim}},
        {"lat,foo,lon", {F::lat, F::lon}},
        {"LAT,Lon,DaT", {F::lat, F::lon, F::dat}},
        {"latitude", {F::lat}},
        {"timalt", {F::tim, F::alt}},
        {"lat,lon,alt,tim,dat,lat", {F::lat, F::lon, F::alt, F::tim, F::dat}},
        {"alt,alt", {F::alt, F::alt}},
        {",,lat,", {F::lat}},
        {"", {}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.content);
        EXPECT_EQ (parse_content (row.content), row.fields);
    }
}

TEST (GpsCsvReader, RefusesDamagedStreams)
{
    using F = csv_field;
    // A sound full latitude of 29 bits, which the rows below put before the damage.
    const std::string lat48 = "0 0" + bits (48, 7) + bits (117300, 20);
    struct
    {
        const char *legend;
        // The stream does not name its fields, so the same bits mean different things under
        // different lists; each row picks the list that leads the reader to its error.
        std::vector<csv_field> fields;
        // from_bits pads with zeros, and these must not count as a record. In the padding row, 18
        // + 2 bits leave four zeros: they look like the start of a full time but are too few for
        // one. With "01" in place of "11" the rest is 010000, also too short but not zero, so the
        // stream is refused.
        std::vector<unsigned char> stream;
        // Counts complete records only: a latitude followed by half a longitude gives 0. The
        // reader keeps the sound records before an error, such as the time 86399 before the step
        // that would make it 86400.
        std::size_t records; // read before the damage
        // Compared word for word with the reader's message. Some values fit their bits and are
        // still refused: 999999 millionths is one, since 59.9999 minutes give only 999998, and so
        // is a delta that takes 5 millionths down by 6.
        std::string error;   // empty: the stream is sound
    } const rows [] = {
        {"empty stream", {F::lat}, {}, 0, ""},
        {"padding after the last record", {F::tim}, from_bits ("0" + bits (100, 17) + "11"), 2, ""},
        {"short latitude first",
         {F::lat},
         from_bits ("1 0" + bits (3, 8)),
         0,
         "short latitude before a full one"},
        {"short longitude first",
         {F::lon},
         from_bits ("1 0" + bits (3, 9)),
         0,
         "short longitude before a full one"},
        {"short time first", {F::tim}, from_bits ("11"), 0, "short time before a full one"},
        {"time step of zero",
         {F::tim},
         from_bits ("0" + bits (100, 17) + "10"),
         1,
         "time step other than one second"},
        {"time of day 86400", {F::tim}, from_bits ("0" + bits (86400, 17)), 0, "time past 23:59:59"},
        {"next second after 23:59:59",
         {F::tim},
         from_bits ("0" + bits (86399, 17) + "11"),
         1,
         "time past 23:59:59"},
        {"latitude 91 degrees",
         {F::lat},
         from_bits ("0 0" + bits (91, 7) + bits (0, 20)),
         0,
         "latitude out of range"},
        {"longitude 181 degrees",
         {F::lon},
         from_bits ("0 0" + bits (181, 8) + bits (0, 20)),
         0,
         "longitude out of range"},
        {"millionths 999999",
         {F::lat},
         from_bits ("0 0" + bits (1, 7) + bits (999999, 20)),
         0,
         "latitude out of range"},
        {"delta below zero millionths",
         {F::lat},
         from_bits ("0 0" + bits (1, 7) + bits (5, 20) + "1 1" + bits (6, 8)),
         1,
         "latitude millionths out of range"},
        {"negative zero latitude difference",
         {F::lat},
         from_bits (lat48 + "1 1" + bits (0, 8)),
         1,
         "negative zero latitude difference"},
        {"negative zero altitude", {F::alt}, from_bits ("0 1" + bits (0, 15)), 0, "negative zero altitude"},
        {"negative zero altitude difference",
         {F::alt},
         from_bits ("1 1 0"),
         0,
         "negative zero altitude difference"},
        {"record cut short",
         {F::lat, F::lon},
         from_bits (lat48 + "0 0" + bits (11, 8)),
         0,
         "stream ends inside a record"},
        {"padding that is not zero",
         {F::tim},
         from_bits ("0" + bits (100, 17) + "01"),
         1,
         "stream ends inside a record"},
        {"bytes for a list without bits",
         {F::dat},
         {0x00},
         0,
         "the field list carries no bits but the stream is not empty"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const auto result = read_stream (row.stream, row.fields);
        EXPECT_EQ (result.ok, row.error.empty ());
        EXPECT_EQ (result.error, row.error);
        // Checked for refused streams too, which shows that the reader stopped at the damage and
        // not before it.
        EXPECT_EQ (result.records.size (), row.records);
    }
}

// Unlike the other fields, altitude may start with a short form. The results fit a start of -32768
// with 16-bit wrapping: one up is -32767, one down is 32767. A full altitude, with sign and 15
// bits, cannot express -32768 itself.
TEST (GpsCsvReader, AltitudeDeltaFromTheInitialValueWraps)
{
    const std::vector<csv_field> fields = {csv_field::alt};
    const auto up = read_stream (from_bits ("1 0 1"), fields);
    const auto down = read_stream (from_bits ("1 1 1"), fields);
    ASSERT_EQ (up.records.size (), 1U);
    ASSERT_EQ (down.records.size (), 1U);
    EXPECT_EQ (up.records [0].alt, -32767);
    EXPECT_EQ (down.records [0].alt, 32767);
}

// ---------------------------------------------------------------------------
// Round trips: a random walk of GGA sentences, formatted as text CSV and as
// binary CSV by the firmware, must give the same lines when the binary
// stream is read back.

class gga_walk
{
  public:
    // The seed fixes the whole walk, so a failure comes back with the same lines on the next run.
    explicit gga_walk (unsigned int seed) : rng_ (seed) {}

    // The next line: mostly a GGA that moves by a random step, sometimes a
    // line that must leave no trace in either stream.
    std::string next ()
    {
        // Eight lines in a hundred are noise: another sentence type (ZDA, RMC), a GGA whose
        // checksum is 00 where its characters give 49, and a GGA without a fix. The walk does not
        // move on these.
        const unsigned int noise = pick (100);
        if (noise < 4)
            return nmea_line ("GPZDA,201530.00,04,07,2002,00,00");
        if (noise < 6)
            return "$GPGGA,120000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*00\r";
        if (noise < 7)
            return nmea_line ("GPGGA,,,,,,0,,,,,,,,");
        if (noise < 8)
            return nmea_line ("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
        // The last argument holds steps in ten-thousandths of a minute, each worth 5/3 of a
        // millionth of a degree. They lie around the largest short difference, 255 millionths for
        // latitude and 511 for longitude: 153 steps are exactly 255, and 154 are 256 or 257
        // depending on where truncation falls.
        step_position (lat_, 89, {152, 153, 154, 155});
        step_position (lon_, 179, {305, 306, 307, 308});
        step_altitude ();
        step_time ();
        char line [128];
        std::snprintf (line, sizeof line, "GPGGA,%02ld%02ld%02ld%s,%s,%c,%s,%c,1,08,0.9,%s,M,46.9,M,,",
                       secs_ / 3600, secs_ / 60 % 60, secs_ % 60, pick (4) == 0 ? ".50" : "",
                       text (lat_, 2).c_str (), lat_.sign < 0 ? 'S' : 'N', text (lon_, 3).c_str (),
                       lon_.sign < 0 ? 'W' : 'E', altitude_text ().c_str ());
        return nmea_line (line);
    }

  private:
    // Stands for sign * (degrees + n / 600000). Between steps n stays within 0 to 599999, and the
    // sign is kept apart so that positions just south or west of zero can be told from those north
    // or east.
    struct position
    {
        int sign = 1;
        long degrees = 0;
        long n = 0; // minutes times 10 000
    };

    unsigned int pick (unsigned int n)
    {
        // n must not be 0: n - 1 would wrap to the largest unsigned value.
        return std::uniform_int_distribution<unsigned int> (0, n - 1) (rng_);
    }
    long range (long low, long high) { return std::uniform_int_distribution<long> (low, high) (rng_); }

    // edges must hold four values, as pick (4) indexes it and entry 1 sets the width of the small
    // random steps.
    void step_position (position &p, long max_degrees, std::initializer_list<long> edges)
    {
        // Out of 100 moves, 30 stay, 20 take a small step, 25 take exactly one of the edges, 7 go
        // close to the end of a degree so that a later step crosses it, 6 change hemisphere, 4 go
        // to the first or last degree and 8 jump anywhere.
        const unsigned int move = pick (100);
        long delta = 0;
        if (move < 30)
            delta = 0;
        else if (move < 50)
            delta = range (-edges.begin () [1] - 5, edges.begin () [1] + 5);
        else if (move < 75)
            delta = edges.begin () [pick (4)] * (pick (2) ? 1 : -1);
        else if (move < 82)
            p.n = pick (2) ? range (0, 300) : range (599700, 599999);
        else if (move < 88)
            p.sign = -p.sign;
        else if (move < 92)
            p.degrees = pick (2) ? 0 : max_degrees;
        else
        {
            p.sign = pick (2) ? 1 : -1;
            p.degrees = range (0, max_degrees);
            p.n = range (0, 599999);
        }
        // delta is far smaller than a degree (at most 311 of 600000), so a single carry or borrow
        // below is enough.
        p.n += delta;
        if (p.n < 0)
        {
            // Borrows a degree: 48 degrees with n = 100 and a step of -153 becomes 47 degrees with
            // n = 599947.
            p.n += 600000;
            if (--p.degrees < 0)
            {
                // There was no degree to borrow, so the step crossed zero. From n = 100 by -153
                // the borrow gave 599947; the position is 53 on the other side, with the sign
                // turned.
                p.degrees = 0;
                p.sign = -p.sign;
                p.n = 600000 - p.n;
            }
        }
        else if (p.n >= 600000)
        {
            p.n -= 600000;
            // Past the last degree the walk starts again at 0 on the same side, which keeps
            // latitude below 90 and longitude below 180 degrees.
            if (++p.degrees > max_degrees)
                p.degrees = 0;
        }
    }

    // Minutes with four decimals mostly; sometimes three or five, which the
    // stage reads as four.
    std::string text (const position &p, int degree_digits)
    {
        char out [96];
        // One line in ten drops the fourth decimal and one in ten adds a fifth. Only the printed
        // text changes; p keeps its exact value for the next step.
        const unsigned int style = pick (10);
        if (style == 0)
            std::snprintf (out, sizeof out, "%0*ld%02ld.%03ld", degree_digits, p.degrees, p.n / 10000,
                           p.n % 10000 / 10);
        else if (style == 1)
            std::snprintf (out, sizeof out, "%0*ld%02ld.%04ld%ld", degree_digits, p.degrees, p.n / 10000,
                           p.n % 10000, static_cast<long> (pick (10)));
        else
            std::snprintf (out, sizeof out, "%0*ld%02ld.%04ld", degree_digits, p.degrees, p.n / 10000,
                           p.n % 10000);
        return out;
    }

    void step_altitude ()
    {
        // A step of 1 is the largest that the short form holds and 2 the smallest that needs the
        // full one, so both are frequent. The last band lies outside the 15 bits of a full
        // altitude.
        const unsigned int move = pick (100);
        if (move < 25)
            return;
        if (move < 45)
            alt_ += pick (2) ? 1 : -1;
        else if (move < 60)
            alt_ += pick (2) ? 2 : -2;
        else if (move < 70)
            alt_ += range (-1000, 1000);
        else if (move < 80)
            alt_ = range (-32767, 32767);
        else if (move < 92)
        {
            static constexpr long extremes [] = {32767, -32767, 32766, -32766, 0, -1, 1};
            alt_ = extremes [pick (7)];
        }
        else
            alt_ = pick (2) ? range (32768, 99999) : range (-99999, -32768);
        // A relative step taken from a value near the outer band could leave it, so the walk is
        // held to five digits.
        alt_ = std::max (-99999L, std::min (99999L, alt_));
    }

    std::string altitude_text () { return std::to_string (alt_) + (pick (2) ? ".7" : ""); }

    void step_time ()
    {
        // Mostly the next second, the only step the short form can express. The rest repeat the
        // time, go back, or jump. Setting 86399 prepares midnight: the following step gives 0,
        // which needs a full time. Adding 86400 before subtracting keeps the remainder positive: 5
        // less 10 gives 86395.
        const unsigned int move = pick (100);
        if (move < 65)
            secs_ = (secs_ + 1) % 86400;
        else if (move < 75)
            return;
        else if (move < 80)
            secs_ = (secs_ + 86400 - range (1, 100)) % 86400;
        else if (move < 85)
            secs_ = 86399;
        else if (move < 90)
            secs_ = (secs_ + range (2, 1000)) % 86400;
        else
            secs_ = range (0, 86399);
    }

    std::mt19937 rng_;
    // The walk starts from the position, altitude and time of the first reference record: n =
    // 70380 is 7.0380 minutes, or 117300 millionths.
    position lat_{1, 48, 70380};
    position lon_{1, 11, 310000};
    long alt_ = 545;
    long secs_ = 45319;
};

using GpsCsvRoundTrip = GpsFormatFixture;

TEST_F (GpsCsvRoundTrip, BinaryReadsBackAsText)
{
    constexpr std::size_t wanted = 10000;
    // Besides the usual list, these cover fields alone, in another order, repeated, and mixed with
    // dat, which carries no bits. A repeated field must be coded against its own previous
    // occurrence just as the reader decodes it.
    const char *const lists [] = {
        "lat,lon,alt,tim",
        "tim",
        "lat",
        "lon",
        "alt",
        "lon,lat,alt",
        "alt,alt,lat,lat",
        "dat,tim,dat,lat",
        "lat,lon,alt,tim,dat",
        "tim,tim,lon,lon,alt",
    };
    for (const char *list : lists)
    {
        SCOPED_TRACE (list);
        const unsigned int seed = 20240601;
        // Text records first, then the binary stream of the same lines.
        configure (gps_config_format_csv, "", list, false);
        std::vector<std::string> lines;
        std::vector<std::string> text;
        gga_walk walk (seed);
        while (text.size () < wanted)
        {
            // Noise lines are kept as well, so the binary pass gets exactly the same input and a
            // trace left by one of them would show as a difference.
            lines.push_back (walk.next ());
            const std::string out = format (lines.back ());
            if (!out.empty ())
                text.push_back (out);
        }
        configure (gps_config_format_csv, "", list, true);
        std::vector<unsigned char> stream;
        for (const auto &line : lines)
        {
            // A line need not give whole bytes: under "tim" a short record has two bits, so four
            // of them may share a byte. The output therefore cannot be matched line by line and is
            // joined into one stream.
            const std::string out = format (line);
            stream.insert (stream.end (), out.begin (), out.end ());
        }
        // Brings out the bits still carried in an unfinished byte; without them the last record
        // could be cut short.
        const std::string last = term ();
        stream.insert (stream.end (), last.begin (), last.end ());

        const auto fields = parse_content (list);
        const auto result = read_stream (stream, fields);
        ASSERT_TRUE (result.ok) << result.error << " at bit " << result.error_bit;
        // Must hold before the loop below, which uses one index for both lists.
        ASSERT_EQ (result.records.size (), text.size ());
        // One lost bit can spoil every later record, so the report stops after five.
        unsigned int mismatches = 0;
        for (std::size_t i = 0; i < text.size () && mismatches < 5; i++)
            if (text_record (result.records [i], fields) != text [i])
            {
                ADD_FAILURE () << "record " << i << ": " << text_record (result.records [i], fields)
                               << " != " << text [i];
                mismatches++;
            }

        // The walk reaches every boundary of the short forms.
        if (std::string (list) == "lat,lon,alt,tim")
        {
            // Labels of the transitions met, taken from the decoded records. This guards the walk
            // itself: a change to its odds that no longer reaches a boundary fails here instead of
            // quietly testing less.
            std::set<std::string> seen;
            for (std::size_t i = 1; i < result.records.size (); i++)
            {
                const auto &a = result.records [i - 1];
                const auto &b = result.records [i];
                // Converted to signed before subtracting, so that a step down gives a negative
                // label.
                const auto dlat = static_cast<long> (b.lat.minor) - static_cast<long> (a.lat.minor);
                const auto dlon = static_cast<long> (b.lon.minor) - static_cast<long> (a.lon.minor);
                // Within one degree and hemisphere only; across a degree the difference of the
                // millionths is not the distance moved.
                if (a.lat.sign == b.lat.sign && a.lat.major == b.lat.major)
                    seen.insert ("lat " + std::to_string (dlat));
                if (a.lon.sign == b.lon.sign && a.lon.major == b.lon.major)
                    seen.insert ("lon " + std::to_string (dlon));
                if (a.lat.sign != b.lat.sign)
                    seen.insert ("lat hemisphere");
                if (a.lon.sign != b.lon.sign)
                    seen.insert ("lon hemisphere");
                if (a.lat.sign == b.lat.sign &&
                    (b.lat.major == a.lat.major + 1 || a.lat.major == b.lat.major + 1))
                    seen.insert ("lat degree crossed");
                seen.insert ("alt step " + std::to_string (b.alt - a.alt));
                seen.insert ("alt value " + std::to_string (b.alt));
                if (b.secs == a.secs + 1)
                    seen.insert ("next second");
                if (a.secs == 86399 && b.secs == 0)
                    seen.insert ("midnight");
                if (b.secs == a.secs)
                    seen.insert ("same second");
                if (b.secs < a.secs)
                    seen.insert ("backwards");
            }
            // Each pair such as 255 and 256, or 511 and 512, is the last difference that fits the
            // short form and the first that does not, in both directions.
            for (const char *boundary : {"lat 255",
                                         "lat -255",
                                         "lat 256",
                                         "lat -256",
                                         "lon 511",
                                         "lon -511",
                                         "lon 512",
                                         "lon -512",
                                         "lat hemisphere",
                                         "lon hemisphere",
                                         "lat degree crossed",
                                         "alt step 1",
                                         "alt step -1",
                                         "alt step 2",
                                         "alt step -2",
                                         "alt step 0",
                                         "alt value 32767",
                                         "alt value -32767",
                                         "next second",
                                         "midnight",
                                         "same second",
                                         "backwards"})
                EXPECT_TRUE (seen.count (boundary)) << "the walk never reached: " << boundary;
        }
    }
}
} // namespace
