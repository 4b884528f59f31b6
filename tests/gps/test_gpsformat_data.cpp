// Real receiver recordings through every format, each output compared with
// what an independent reading of the same line gives.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"
#include "support/recordings.h"
#include "tools/gps_csv_reader.h"

namespace
{

// The file name serves only for failure traces, and the lines are kept in file order, because the
// clock test depends on what earlier lines did.
struct recording
{
    std::string name;
    std::vector<std::string> lines; // each line of the file, "\n" for an empty one
};

// A recording's lines without their line feeds, whatever their length; an
// empty line is the lone line feed "\n" that the input stage hands over.
std::vector<std::string> input_lines (const std::string &bytes)
{
    // The bytes "a\n\nb" become "a", "\n" and "b". A last line without a line feed still counts,
    // and a line feed at the very end adds no extra entry, because pos has then reached the size.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size ())
    {
        std::size_t end = bytes.find ('\n', pos);
        if (end == std::string::npos)
            end = bytes.size ();
        lines.push_back (end == pos ? std::string ("\n") : bytes.substr (pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<recording> recordings ()
{
    std::vector<recording> all;
    for (const auto &file : recorded_nmea_files ())
        all.push_back ({file.filename ().string (), input_lines (read_whole_file (file))});
    return all;
}

// ---------------------------------------------------------------------------
// Independent reading of a line.

bool is_digits (std::string_view text, std::size_t count)
{
    // Tests only the first count characters, so "123519.00" passes for six digits; text shorter
    // than count fails.
    return text.size () >= count && std::all_of (text.begin (), text.begin () + static_cast<long> (count),
                                                 [] (char c) { return c >= '0' && c <= '9'; });
}

// Has no check of its own for other characters or overflow. Callers first test the text with
// is_digits and pass at most four digits.
int number (std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// The C string the stage sees: up to the first NUL.
std::string_view c_string (const std::string &line)
{
    // Without a NUL, find gives npos and the whole line is taken. The result points into the line,
    // so the line has to outlive it.
    return std::string_view (line).substr (0, line.find ('\0'));
}

// The checked "$GP" sentence of a line, from its '$' to the end of the
// string; nothing for other talkers and bad checksums.
std::optional<std::string_view> valid_sentence (std::string_view text)
{
    // Only the first '$' counts: text before it is skipped, but if "GP" does not follow it the
    // line is rejected, even when a later '$' starts a good sentence.
    const std::size_t dollar = text.find ('$');
    if (dollar == std::string_view::npos || text.substr (dollar, 3) != "$GP")
        return std::nullopt;
    const std::string_view sentence = text.substr (dollar);
    const std::size_t star = sentence.find ('*');
    // Two characters must follow the star. In "$GPX*4" the star is at 4 and the size is 6, so 4 +
    // 2 >= 6 rejects it.
    if (star == std::string_view::npos || star + 2 >= sentence.size ())
        return std::nullopt;
    // The checksum is the XOR of the characters between '$' and '*', both left out. The cast keeps
    // bytes above 127 from being sign-extended into the high bits of sum, where no two-digit value
    // could match.
    unsigned int sum = 0;
    for (const char c : sentence.substr (1, star - 1))
        sum ^= static_cast<unsigned char> (c);
    // Both characters are tested before the conversion, because std::stoul alone would read "4G"
    // as 4 and throw where no digit comes first. Upper and lower case are both accepted.
    const std::string digits (sentence.substr (star + 1, 2));
    if (!std::all_of (digits.begin (), digits.end (), [] (char c) { return std::isxdigit (c); }) ||
        std::stoul (digits, nullptr, 16) != sum)
        return std::nullopt;
    return sentence;
}

std::string_view kind (std::string_view sentence)
{
    // Expects a sentence from valid_sentence, which has at least "$GP", a star and two digits, so
    // position 3 exists. A sentence with no kind gives its star and checksum digits here, which
    // match none of the names compared with.
    return sentence.substr (3, 3);
}

// Fields as the stage reads them: at most max characters; the rest of a
// longer field is read as the next one.
std::optional<std::string> take (std::string_view &rest, std::size_t max)
{
    // Nothing left and an empty field are different results: "" between two commas is an empty
    // string, while the end of the text is nullopt. After the last comma of "a," has been consumed
    // the next call gives nullopt.
    if (rest.empty ())
        return std::nullopt;
    std::size_t length = 0;
    // With max 1, "ab,c" is read as "a", "b" and "c": the comma is consumed only when it directly
    // follows the characters taken, so an overlong field shifts all later ones.
    while (length < rest.size () && length < max && rest [length] != ',')
        length++;
    std::string field (rest.substr (0, length));
    rest.remove_prefix (length);
    if (!rest.empty () && rest.front () == ',')
        rest.remove_prefix (1);
    return field;
}

struct fix
{
    std::string lat, lon; // decimal degrees as written
    long alt;
    std::string utc;
};

// Degrees with six decimals from ddmm.mmmm (or dddmm.mmmm), the minutes read
// to four decimals.
std::optional<std::string> degrees_text (const std::string &field, std::size_t degree_digits, int max_degrees,
                                         bool negative)
{
    // The degrees and the two whole minute digits must all be there before number may read them;
    // what follows them is optional.
    if (!is_digits (field, degree_digits + 2))
        return std::nullopt;
    const int degrees = number (std::string_view (field).substr (0, degree_digits));
    const int whole_minutes = number (std::string_view (field).substr (degree_digits, 2));
    // The limit is on the whole degrees alone, so 90 degrees with 59.9999 minutes still passes and
    // comes out as 90.999998.
    if (degrees > max_degrees || whole_minutes >= 60)
        return std::nullopt;
    std::string decimals;
    // Starts behind the character that follows the minutes, without looking at what it is. Missing
    // decimals are filled with zeros, so "038" counts as "0380"; decimals after the fourth are
    // dropped.
    for (std::size_t i = degree_digits + 3;
         i < field.size () && std::isdigit (field [i]) && decimals.size () < 4; i++)
        decimals += field [i];
    decimals.resize (4, '0');
    // Integer arithmetic cuts off instead of rounding. For "4807.038" the minutes are 7 * 10000 +
    // 380 = 70380, and 70380 * 100 / 60 = 117300 gives "48.117300".
    const long minutes_e4 = whole_minutes * 10000L + std::stol (decimals);
    char text [48];
    // The sign is written as text because an integer 0 cannot carry it: half a degree south must
    // give "-0.500000". Minutes below 60 keep the fraction under 1000000, so six digits are
    // enough.
    std::snprintf (text, sizeof text, "%s%d.%06ld", negative ? "-" : "", degrees, minutes_e4 * 100 / 60);
    return std::string (text);
}

std::optional<fix> read_gga (std::string_view sentence)
{
    if (sentence.substr (0, 7) != "$GPGGA,")
        return std::nullopt;
    std::string_view rest = sentence.substr (7);
    // The order of the calls is the order of the fields, since each take moves rest forward. The
    // limit of 1 on the hemisphere letters means that "NE" would leave "E" to be read as the
    // longitude.
    const auto time = take (rest, 14), lat = take (rest, 14), ns = take (rest, 1), lon = take (rest, 14),
               ew = take (rest, 1);
    for (const auto *field : {&time, &lat, &ns, &lon, &ew})
        if (!*field || (*field)->empty ())
            return std::nullopt;
    // Fix quality 0 (or no digits at all): the receiver has no position.
    const auto quality = take (rest, 1000);
    if (!quality)
        return std::nullopt;
    // The satellite count and the dilution of precision are passed over: their contents do not
    // matter, but a sentence that ends before them is no fix.
    for (int skip = 0; skip < 2; skip++)
        if (!take (rest, 1000))
            return std::nullopt;
    const auto alt = take (rest, 14);
    // Read as a number is read: blanks, a sign, the digits up to the first
    // other character.
    std::size_t q = quality->find_first_not_of (" \t");
    if (q != std::string::npos && ((*quality) [q] == '-' || (*quality) [q] == '+'))
        q++;
    // True once a digit other than 0 is seen: "1" and "02" count as a fix, while "0", "00", "-0"
    // and an empty field do not.
    bool some = false;
    for (; q != std::string::npos && q < quality->size () && std::isdigit ((*quality) [q]); q++)
        some = some || (*quality) [q] != '0';
    if (alt && !some)
        return std::nullopt;
    // The digit test stands before the calls of number, which rely on it. Seconds end at 59, so a
    // leap second is rejected. Digits after the sixth, as in "235959.999", are not looked at.
    if (!alt || !is_digits (*time, 6) || number (time->substr (0, 2)) > 23 ||
        number (time->substr (2, 2)) > 59 || number (time->substr (4, 2)) > 59 ||
        (*ns != "N" && *ns != "S") || (*ew != "E" && *ew != "W"))
        return std::nullopt;
    // Latitude has two degree digits and longitude three, hence "4807.0380" but "01131.0000".
    const auto lat_text = degrees_text (*lat, 2, 90, *ns == "S");
    const auto lon_text = degrees_text (*lon, 3, 180, *ew == "W");
    if (!lat_text || !lon_text)
        return std::nullopt;
    // Whole metres, with the fraction cut off: "545.4" gives 545 and "-0.5" gives 0. An empty
    // altitude field is not an error and gives 0.
    long metres = 0;
    std::size_t i = 0;
    while (i < alt->size () && std::string_view (" \t\r\n").find ((*alt) [i]) != std::string_view::npos)
        i++;
    const bool below = i < alt->size () && (*alt) [i] == '-';
    if (i < alt->size () && ((*alt) [i] == '-' || (*alt) [i] == '+'))
        i++;
    for (; i < alt->size () && std::isdigit ((*alt) [i]); i++)
        metres = std::min (metres * 10 + ((*alt) [i] - '0'), 100000L);
    metres = std::min (below ? -metres : metres, 32767L);
    // The lower limit is -32767, the mirror of the upper one, so "-40000" comes out as -32767.
    return fix{*lat_text, *lon_text, std::max (metres, -32767L), time->substr (0, 6)};
}

using clock_value = std::array<unsigned char, 6>;

// Gives year since 1980, month, day, hour, minute and second, in the element order in which the
// clock test compares them with the RTC.
std::optional<clock_value> read_zda (std::string_view sentence)
{
    if (sentence.substr (0, 7) != "$GPZDA,")
        return std::nullopt;
    std::string_view rest = sentence.substr (7);
    const auto time = take (rest, 14), day = take (rest, 3), month = take (rest, 3), year = take (rest, 5);
    for (const auto *field : {&time, &day, &month, &year})
        if (!*field || (*field)->empty ())
            return std::nullopt;
    // Only leading digits are required. The year may take a fifth character, such as the star when
    // nothing follows it, and only its first four are used.
    if (!is_digits (*time, 6) || !is_digits (*day, 2) || !is_digits (*month, 2) || !is_digits (*year, 4))
        return std::nullopt;
    const int y = number (year->substr (0, 4)), mo = number (month->substr (0, 2)),
              d = number (day->substr (0, 2));
    const int h = number (time->substr (0, 2)), mi = number (time->substr (2, 2)),
              s = number (time->substr (4, 2));
    static constexpr int month_days [] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes month_days. Division by 4 is the full leap year rule
    // for 1980 to 2069, because 2000 was a leap year; the comparison adds 1 to the 28 days of
    // February.
    if (y < 1980 || y > 2069 || mo < 1 || mo > 12 || d < 1 ||
        d > month_days [mo - 1] + (mo == 2 && y % 4 == 0) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // 4 July 2002, 20:15:30 becomes {22, 7, 4, 20, 15, 30}. The year range keeps the first element
    // between 0 and 89.
    return clock_value{static_cast<unsigned char> (y - 1980), static_cast<unsigned char> (mo),
                       static_cast<unsigned char> (d),        static_cast<unsigned char> (h),
                       static_cast<unsigned char> (mi),       static_cast<unsigned char> (s)};
}

// Raw output: the line up to its first NUL, CR or LF (the caller gives the
// text up to the NUL), then CR LF, whatever its length.
std::string line_end (std::string_view text)
{
    // Cutting at the CR keeps a line that already ends in one from getting two. Without a CR or LF
    // the whole text is kept, and the lone "\n" of an empty line becomes just CR LF.
    const std::size_t end = text.find_first_of ("\r\n");
    return std::string (text.substr (0, end)) + "\r\n";
}

// A sentence fits the pipeline's line buffer whole: a longer line comes in
// pieces, and is no sentence for the NMEA, KML and CSV formats.
bool fits (const std::string &line)
{
    // The two bytes are the line feed, which input_lines removed, and the terminating NUL.
    return line.size () <= GPS_LINE_SIZE - 2;
}

// ---------------------------------------------------------------------------

class GpsFormatData : public GpsFormatFixture
{
  protected:
    // Formats a whole line as the pipeline reads it: in pieces when it is
    // longer than the line buffer takes at once. The output bytes.
    static std::string format_line (const std::string &line)
    {
        // Puts back the line feed that input_lines took off, except for the lone "\n", which
        // already is one. The result depends on the last call of configure and on the lines
        // formatted before.
        std::string out;
        line_buffer buffer;
        for (const std::string &received : received_lines (line == "\n" ? line : line + "\n"))
        {
            const unsigned int length = format_received (received, buffer.data ());
            // Appended by length and not as a C string, since binary records may contain NUL
            // bytes.
            out.append (reinterpret_cast<const char *> (buffer.data ()), length);
        }
        return out;
    }

    void SetUp () override
    {
        GpsFormatFixture::SetUp ();
        // Read again for each test, as each gets its own fixture object. A skip here keeps the
        // test body from running, so the minimum counts in the tests do not fail where the data is
        // absent.
        data_ = recordings ();
        if (data_.empty ())
            GTEST_SKIP () << "no recorded NMEA data in " << ZENDREL_SHARED_DATA
                          << "/nmea; the real-data checks need it";
    }
    std::vector<recording> data_;
};

TEST_F (GpsFormatData, RawAndNmeaPassWhatTheyShould)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *selection;
    } const rows [] = {
        {"raw", gps_config_format_raw, ""},
        {"nmea, every kind", gps_config_format_nmea, "***"},
        {"nmea, gga and zda", gps_config_format_nmea, "gga,zda"},
        {"nmea, rmc and gsv", gps_config_format_nmea, "rmc,gsv"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::size_t passed = 0;
        for (const auto &file : data_)
        {
            SCOPED_TRACE (file.name);
            configure (row.format, row.selection);
            for (std::size_t i = 0; i < file.lines.size (); i++)
            {
                const std::string_view text = c_string (file.lines [i]);
                std::string expected;
                if (row.format == gps_config_format_raw)
                    expected = line_end (text);
                else if (const auto sentence = fits (file.lines [i]) ? valid_sentence (text) : std::nullopt)
                {
                    const std::string_view k = kind (*sentence);
                    // With "gga,zda" everything but the five listed kinds is expected, so a
                    // "$GPTXT" sentence passes too; with "rmc,gsv" nothing but those two kinds
                    // does.
                    const bool wanted =
                        std::string (row.selection) == "***" ||
                        (std::string (row.selection) == "gga,zda"
                             ? (k != "GLL" && k != "GSA" && k != "GSV" && k != "RMC" && k != "VTG")
                             : (k == "RMC" || k == "GSV"));
                    if (wanted)
                        expected = line_end (*sentence);
                }
                // Also called for lines that should give nothing: the stage has to see each line,
                // and its silence is checked as well.
                const std::string output = format_line (file.lines [i]);
                ASSERT_EQ (output, expected)
                    << "line " << i + 1 << ": " << testing::PrintToString (file.lines [i]);
                passed += output.empty () ? 0 : 1;
            }
        }
        // Empty output compared with empty expectation is equal, so without this minimum a reading
        // that rejects everything could pass. It is counted per row over all files.
        EXPECT_GT (passed, 10000U) << "the recordings pass sentences";
    }
}

TEST_F (GpsFormatData, KmlAndCsvMatchTheGgaFields)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *content;
    } const rows [] = {
        {"kml", gps_config_format_kml, ""},
        {"csv", gps_config_format_csv, "tim,lat,lon,alt,dat"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::size_t records = 0;
        for (const auto &file : data_)
        {
            SCOPED_TRACE (file.name);
            configure (row.format, "", row.content);
            for (std::size_t i = 0; i < file.lines.size (); i++)
            {
                std::string expected;
                const auto sentence =
                    fits (file.lines [i]) ? valid_sentence (c_string (file.lines [i])) : std::nullopt;
                if (sentence && kind (*sentence) == "GGA")
                    if (const auto gga = read_gga (*sentence))
                        expected = row.format == gps_config_format_kml
                                       ? gga->lon + "," + gga->lat + "," + std::to_string (gga->alt) + "\r\n"
                                       : gga->utc + "," + gga->lat + "," + gga->lon + "," +
                                             std::to_string (gga->alt) + "\r\n";
                ASSERT_EQ (format_line (file.lines [i]), expected)
                    << "line " << i + 1 << ": " << testing::PrintToString (file.lines [i]);
                records += expected.empty () ? 0 : 1;
            }
        }
        EXPECT_GT (records, 5000U) << "the recordings hold GGA fixes";
    }
}

TEST_F (GpsFormatData, BinaryCsvReadsBackAsTextCsv)
{
    const char *content = "lat,lon,alt,tim";
    const auto fields = gps_csv_reader::parse_content (content);
    for (const auto &file : data_)
    {
        SCOPED_TRACE (file.name);
        configure (gps_config_format_csv, "", content, false);
        // Lines without output are left out, so that the index of a text record is also the index
        // of its binary record.
        std::vector<std::string> text;
        for (const auto &line : file.lines)
            if (const std::string out = format_line (line); !out.empty ())
                text.push_back (out);
        configure (gps_config_format_csv, "", content, true);
        std::vector<unsigned char> stream;
        for (const auto &line : file.lines)
        {
            const std::string out = format_line (line);
            stream.insert (stream.end (), out.begin (), out.end ());
        }
        // What the format still holds back at the end belongs to the stream, so term has to be
        // called before the stream is read and before the next file is configured.
        const std::string last = term ();
        stream.insert (stream.end (), last.begin (), last.end ());
        const auto result = gps_csv_reader::read_stream (stream, fields);
        ASSERT_TRUE (result.ok) << result.error;
        // Equal counts come first, because the loop below uses one index for both lists.
        ASSERT_EQ (result.records.size (), text.size ());
        for (std::size_t i = 0; i < text.size (); i++)
            ASSERT_EQ (gps_csv_reader::text_record (result.records [i], fields), text [i]) << "record " << i;
    }
}

TEST_F (GpsFormatData, ClockFollowsValidZda)
{
    std::size_t updates = 0;
    for (const auto &file : data_)
    {
        SCOPED_TRACE (file.name);
        configure (gps_config_format_csv, "", "tim,dat", false, true);
        // Matches the value set in the clock below, 1 January 1980 at midnight. Both are reset for
        // each file, since the clock would otherwise still hold the last time of the file before.
        clock_value expected{0, 1, 1, 0, 0, 0};
        const lpc21XX_rtc_t start{{0, 1, 1, 0, 0, 0}};
        lpc21XX_rtc_set (&start);
        for (std::size_t i = 0; i < file.lines.size (); i++)
        {
            const auto sentence =
                fits (file.lines [i]) ? valid_sentence (c_string (file.lines [i])) : std::nullopt;
            if (sentence && kind (*sentence) == "ZDA")
                if (const auto clock = read_zda (*sentence))
                {
                    // Stays in force until the next valid sentence, so the comparison after each
                    // line also shows that other lines and rejected ZDA sentences leave the clock
                    // alone.
                    expected = *clock;
                    updates++;
                }
            (void) format_line (file.lines [i]);
            lpc21XX_rtc_t now;
            lpc21XX_rtc_get (&now);
            ASSERT_EQ (clock_value ({now.e [0], now.e [1], now.e [2], now.e [3], now.e [4], now.e [5]}),
                       expected)
                << "line " << i + 1;
        }
        gps_process_term ();
    }
    EXPECT_GT (updates, 300U) << "the recordings hold GP ZDA sentences";
}
} // namespace
