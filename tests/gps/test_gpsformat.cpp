// The format stage: sentence checking and decoding, the four output formats
// and the binary CSV stream.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"

namespace
{
const std::string gga_body = "GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,";
// Date and time differ from those of gga_body, so a clock set from this sentence cannot be
// mistaken for one set from the GGA time 12:35:19.
const std::string zda_body = "GPZDA,201530.00,04,07,2002,00,00";

// A GGA with the given time, position and altitude fields.
std::string gga (const std::string &time, const std::string &lat, const std::string &ns,
                 const std::string &lon, const std::string &ew, const std::string &alt)
{
    // Quality is fixed at 1, so a row built here fails or passes on its own fields and not for
    // want of a fix. The leading comma after GPGGA and the commas around each argument let an
    // empty string stand for an empty field.
    return nmea_line ("GPGGA," + time + "," + lat + "," + ns + "," + lon + "," + ew + ",1,08,0.9," + alt +
                      ",M,46.9,M,,");
}

using GpsFormat = GpsFormatFixture;

TEST_F (GpsFormat, GgaDecodesToTheCsvValues)
{
    // Shared by the rows whose sentence passes the checksum but has a field the decoder refuses;
    // they expect this text together with empty output.
    const std::string failed = "gps_nmea_decode: GGA decode failed\n";
    struct
    {
        const char *legend;
        std::string line;
        std::string output; // lat,lon,alt,tim
        // Empty for silent rows. The two clamping rows expect a message and a record at once, with
        // the altitude in the message already cut to a whole number: 40000.5 is reported as 40000.
        std::string trace;
    } const rows [] = {
        {"the reference sentence", nmea_line (gga_body), "48.117300,11.516666,545,123519\r\n", ""},
        {"reference with its published checksum",
         "$GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r",
         "48.117300,11.516666,545,123519\r\n", ""},
        {"three decimals count as four", gga ("123519", "4807.038", "N", "01131.000", "E", "545.4"),
         "48.117300,11.516666,545,123519\r\n", ""},
        {"decimals past the fourth are dropped",
         gga ("123519", "4807.038099", "N", "01131.00009", "E", "545"), "48.117300,11.516666,545,123519\r\n",
         ""},
        {"no decimals", gga ("123519", "4807", "N", "01131", "E", "545"),
         "48.116666,11.516666,545,123519\r\n", ""},
        {"south and west", gga ("000000", "3351.4071", "S", "15112.6000", "W", "3"),
         "-33.856785,-151.210000,3,000000\r\n", ""},
        {"small minor keeps its zeros", gga ("123519", "4800.2516", "N", "00000.0000", "E", "0"),
         "48.004193,0.000000,0,123519\r\n", ""},
        {"largest values", gga ("235959", "9059.9999", "N", "18059.9999", "W", "-32767"),
         "90.999998,-180.999998,-32767,235959\r\n", ""},
        {"fraction of a second dropped", gga ("123519.75", "4807.0380", "N", "01131.0000", "E", "545.9"),
         "48.117300,11.516666,545,123519\r\n", ""},
        {"empty altitude is 0", gga ("123519", "4807.0380", "N", "01131.0000", "E", ""),
         "48.117300,11.516666,0,123519\r\n", ""},
        {"negative altitude", gga ("123519", "4807.0380", "N", "01131.0000", "E", "-5.9"),
         "48.117300,11.516666,-5,123519\r\n", ""},
        {"altitude clamped high", gga ("123519", "4807.0380", "N", "01131.0000", "E", "40000.5"),
         "48.117300,11.516666,32767,123519\r\n",
         "gps_nmea_decode_GGA: clamping altitude 40000 to +/-32767\n"},
        {"altitude clamped low", gga ("123519", "4807.0380", "N", "01131.0000", "E", "-32768"),
         "48.117300,11.516666,-32767,123519\r\n",
         "gps_nmea_decode_GGA: clamping altitude -32768 to +/-32767\n"},
        {"altitude 32767 is not clamped", gga ("123519", "4807.0380", "N", "01131.0000", "E", "32767"),
         "48.117300,11.516666,32767,123519\r\n", ""},
        {"empty time", gga ("", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"short time", gga ("12351", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"non-digit in the time", gga ("12a519", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"hour 24", gga ("240000", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"minute 60", gga ("126000", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"leap second", gga ("235960", "4807.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"X for N", gga ("123519", "4807.0380", "X", "01131.0000", "E", "545"), "", failed},
        {"lower-case n", gga ("123519", "4807.0380", "n", "01131.0000", "E", "545"), "", failed},
        {"empty hemisphere", gga ("123519", "4807.0380", "", "01131.0000", "E", "545"), "", failed},
        {"N for E", gga ("123519", "4807.0380", "N", "01131.0000", "N", "545"), "", failed},
        {"empty latitude", gga ("123519", "", "N", "01131.0000", "E", "545"), "", failed},
        {"latitude too short", gga ("123519", "48", "N", "01131.0000", "E", "545"), "", failed},
        {"non-digit degrees", gga ("123519", "4x07.0380", "N", "01131.0000", "E", "545"), "", failed},
        {"latitude minutes 60 (no-fix placeholder)",
         gga ("123519", "8960.0000", "N", "00000.0000", "E", "545"), "", failed},
        {"latitude 91 degrees", gga ("123519", "9100.0000", "N", "01131.0000", "E", "545"), "", failed},
        {"longitude 181 degrees", gga ("123519", "4807.0380", "N", "18100.0000", "E", "545"), "", failed},
        {"longitude with two degree digits", gga ("123519", "4807.0380", "N", "1131.0000", "E", "545"), "",
         failed},
        {"no altitude field", nmea_line ("GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9"), "", failed},
        {"no HDOP field", nmea_line ("GPGGA,123519,4807.0380,N,01131.0000,E,1,08"), "", failed},
        {"altitude is the last field", nmea_line ("GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4"),
         "48.117300,11.516666,545,123519\r\n", ""},
        {"name not followed by a comma", nmea_line ("GPGGAX,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4"),
         "", ""},
        {"empty GGA of a receiver without fix", nmea_line ("GPGGA,,,,,,0,,,,,,,,"), "", failed},
    };
    // One configuration serves the whole table, as text CSV carries nothing from one GGA to the
    // next. All four columns are selected, so an error in one field shows up even in a row about
    // another.
    configure (gps_config_format_csv, "", "lat,lon,alt,tim");
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::string output;
        const std::string trace = format_traced (row.line, output);
        EXPECT_EQ (output, row.output);
        EXPECT_EQ (trace, row.trace);
    }
}

// Runs NMEA output with the wildcard selection, so the sentence kind does not matter and what
// passes depends on the dollar sign, the talker and the checksum. A line with another talker or
// without a dollar sign is dropped without a trace, even when its checksum is wrong; a $GP
// sentence with a bad or incomplete checksum leaves the failure trace. Text before the dollar sign
// goes, text after the checksum stays, and the line end becomes CR LF.
TEST_F (GpsFormat, ChecksumAndTalkerDecideWhatPasses)
{
    const std::string failed = "gps_nmea_decode: checksum verification failed\n";
    const std::string good = nmea_sentence (gga_body);
    std::string wrong_digit = good;
    // The replacement is still a hex digit and differs from the old one, so *47 becomes *40 and
    // the row fails on the mismatch, not on an invalid character.
    wrong_digit.back () = wrong_digit.back () == '0' ? '1' : '0';
    // A body whose checksum is below 16: "*G" and its low digit would match
    // if any character converted to a digit value.
    std::string small;
    // Both loops stop once small is filled. The characters start at '0', above '$' and '*' in
    // ASCII, so no candidate breaks the framing of the sentence. "GPTXT," sums to 0x63; '0' makes
    // that 0x53 and 'P' makes it 0x03, so the search ends at "GPTXT,0P" and the line under test
    // ends in *G3.
    for (char c = '0'; c <= 'z' && small.empty (); c++)
        for (char d = '0'; d <= 'z' && small.empty (); d++)
            if (nmea_checksum (std::string ("GPTXT,") + c + d) < 16)
                small = std::string ("GPTXT,") + c + d;
    // The next line uses the checksum as an index into sixteen hex digits, which is in range just
    // for a body the search has found, so the test must stop here if there is none.
    ASSERT_FALSE (small.empty ());
    // The array is a C string of one digit, closed by a NUL so that it can be appended to a
    // std::string. For checksum 0x03 it holds "3".
    char low [2] = {"0123456789ABCDEF" [nmea_checksum (small)], '\0'};
    struct
    {
        const char *legend;
        std::string line;
        std::string output;
        std::string trace;
    } const rows [] = {
        {"upper-case checksum", good + "\r", good + "\r\n", ""},
        {"lower-case checksum", nmea_sentence (gga_body, true) + "\r",
         nmea_sentence (gga_body, true) + "\r\n", ""},
        {"wrong checksum digit", wrong_digit + "\r", "", failed},
        {"no checksum", "$" + gga_body + "\r", "", failed},
        {"star at the end", "$" + gga_body + "*", "", failed},
        {"one checksum digit", good.substr (0, good.size () - 1) + "\r", "", failed},
        {"checksum digit that is no hex digit", "$" + small + "*G" + low + "\r", "", failed},
        {"text after the checksum is kept", good + "xyz\r", good + "xyz\r\n", ""},
        {"text before the dollar is dropped", "noise" + good + "\r", good + "\r\n", ""},
        {"line ending in LF only", good + "\n", good + "\r\n", ""},
        {"line without line end", good, good + "\r\n", ""},
        {"other talker", nmea_line ("GNGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), "",
         ""},
        {"other talker with a bad checksum", "$GNGGA,1*00\r", "", ""},
        {"proprietary sentence", nmea_line ("PGRME,15.0,M,45.0,M,25.0,M"), "", ""},
        {"no dollar", gga_body + "\r", "", ""},
        {"empty line", "", "", ""},
        {"only a line feed", "\n", "", ""},
        {"dollar alone", "$\r", "", ""},
    };
    // The wildcard keeps the selection out of the result: an empty output here comes from the
    // talker, the framing or the checksum.
    configure (gps_config_format_nmea, "***");
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::string output;
        const std::string trace = format_traced (row.line, output);
        EXPECT_EQ (output, row.output);
        EXPECT_EQ (trace, row.trace);
    }
}

// Runs each talker through all four formats under both settings, because each format has its own
// way of showing that a sentence was taken. Talker names are matched with their case, so Gp and gn
// stay out even under any.
TEST_F (GpsFormat, TheTalkersSettingTakesEveryGnssTalker)
{
    // The reference GGA and a ZDA from each talker: under gp only GP's are
    // taken; under any every GNSS talker's, never another talker's or a
    // proprietary sentence.
    const std::string gga_fields = gga_body.substr (2);
    struct
    {
        const char *talker;
        // Says whether the any setting takes this talker; GP is taken under both settings.
        bool gnss;
    } const talkers [] = {
        {"GP", true}, {"GN", true},  {"GL", true},  {"GA", true},  {"GB", true},
        {"BD", true}, {"II", false}, {"QZ", false}, {"Gp", false}, {"gn", false},
    };
    for (const auto &t : talkers)
        for (const gps_config_talkers_t setting : {gps_config_talkers_gp, gps_config_talkers_any})
        {
            const bool any = setting == gps_config_talkers_any;
            SCOPED_TRACE (std::string (t.talker) + (any ? " under any" : " under gp"));
            // For example, GN is left out under gp and taken under any, while II is left out under
            // both.
            const bool taken = std::string (t.talker) == "GP" || (any && t.gnss);
            const std::string line = nmea_line (t.talker + gga_fields);
            configure (gps_config_format_nmea, "gga", "", false, false, setting);
            // The line already ends in CR, so the expected output needs just the LF added to it.
            EXPECT_EQ (format (line), taken ? line + "\n" : "");
            configure (gps_config_format_kml, "", "", false, false, setting);
            EXPECT_EQ (format (line), taken ? "11.516666,48.117300,545\r\n" : "");
            // The element dat adds no column, which is why the record has two values, but it makes
            // the ZDA sentence matter: under this configuration a ZDA that is taken sets the
            // clock, as the next checks show.
            configure (gps_config_format_csv, "", "tim,lat,dat", false, true, setting);
            EXPECT_EQ (format (line), taken ? "123519,48.117300\r\n" : "");
            // Puts the clock at a known date before every ZDA. Otherwise the date set in an
            // earlier pass could still be there, and a ZDA that was left out would look as if it
            // had been taken.
            rtc_write ({0, 1, 1, 0, 0, 0});
            // A ZDA writes no CSV text whether it is taken or not, so the clock is the place to
            // look for its effect.
            EXPECT_EQ (format (nmea_line (std::string (t.talker) + "ZDA,201530.00,04,07,2002,00,00")), "");
            // The first byte is the year counted from 1980, so 2002 reads as 22; then come month
            // 7, day 4 and the time 20:15:30.
            EXPECT_EQ (rtc_read (), taken ? (rtc_bytes{22, 7, 4, 20, 15, 30}) : (rtc_bytes{0, 1, 1, 0, 0, 0}))
                << "the clock follows the ZDA of a talker taken";
            configure (gps_config_format_raw, "", "", false, false, setting);
            EXPECT_EQ (format (line), line + "\n") << "raw takes every line";
        }
    // The wildcard with every GNSS talker is the widest choice NMEA output has here, so PGRME is
    // left out for being proprietary and not for its kind.
    configure (gps_config_format_nmea, "***", "", false, false, gps_config_talkers_any);
    EXPECT_EQ (format (nmea_line ("PGRME,15.0,M,45.0,M,25.0,M")), "");
    EXPECT_EQ (format ("$GN\r"), "") << "a talker without a sentence";
    // A kind that is not decoded for its fields passes by its talker and checksum alone, and GSV
    // needs no name of its own under the wildcard.
    EXPECT_EQ (format (nmea_line ("GLGSV,3,1,12")), nmea_line ("GLGSV,3,1,12") + "\n");
}

// Feeds each row's lines, then asks for the report and compares the whole note. The count covers
// the sentences that the any setting would have logged: in the second row the bad checksum, RMC,
// GSV and ZDA do not count for KML, which leaves two from GN and one from GL. Talkers are named in
// a fixed order and not by arrival, so GL before GN still reads "GN, GL".
TEST_F (GpsFormat, SentencesOfTalkersLeftOutAreToldAtTheEnd)
{
    const std::string gga_fields = gga_body.substr (2);
    const std::string zda_fields = zda_body.substr (2);
    // Two rows share this text. It has one total for all talkers together, and the list holds just
    // those that had a sentence counted; the CSV date row shows the singular form for a count of
    // 1.
    const std::string note_gn_gl =
        "zendrel: other GNSS talkers (GN, GL) sent 3 sentences that the logger left out; the setting "
        "format_talkers = any logs them\n";
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *selection;
        gps_config_talkers_t talkers;
        std::vector<std::string> lines;
        std::string note;
    } const rows [] = {
        {"GN and GL positions under gp",
         gps_config_format_kml,
         "",
         gps_config_talkers_gp,
         {nmea_line ("GL" + gga_fields), nmea_line ("GP" + gga_fields), nmea_line ("GN" + gga_fields),
          nmea_line ("GL" + gga_fields)},
         note_gn_gl},
        {"counted only where the other setting logs: valid and selected",
         gps_config_format_kml,
         "",
         gps_config_talkers_gp,
         {nmea_line ("GN" + gga_fields), "$GN" + gga_fields + "*00\r", nmea_line ("GNRMC,123519,A"),
          nmea_line ("GLGSV,3,1,12"), nmea_line ("GL" + gga_fields), nmea_line ("GN" + zda_fields),
          nmea_line ("GN" + gga_fields)},
         note_gn_gl},
        {"NMEA of every kind",
         gps_config_format_nmea,
         "***",
         gps_config_talkers_gp,
         {nmea_line ("BDGSA,A,3"), nmea_line ("GBGSV,1,1,01"), nmea_line ("GAGSV,1,1,01"),
          nmea_line ("GPGSV,1,1,01")},
         "zendrel: other GNSS talkers (GA, GB, BD) sent 3 sentences that the logger left out; the setting "
         "format_talkers = any logs them\n"},
        {"the CSV date counts the ZDA",
         gps_config_format_csv,
         "",
         gps_config_talkers_gp,
         {nmea_line ("GN" + zda_fields)},
         "zendrel: other GNSS talkers (GN) sent 1 sentence that the logger left out; the setting "
         "format_talkers = any logs them\n"},
        {"GP only", gps_config_format_kml, "", gps_config_talkers_gp, {nmea_line ("GP" + gga_fields)}, ""},
        {"other talkers that are no GNSS receiver's",
         gps_config_format_nmea,
         "***",
         gps_config_talkers_gp,
         {nmea_line ("IIXDR,C,19.5,C,AIRTEMP"), nmea_line ("PGRME,15.0,M,45.0,M,25.0,M")},
         ""},
        {"every talker taken under any",
         gps_config_format_kml,
         "",
         gps_config_talkers_any,
         {nmea_line ("GN" + gga_fields), nmea_line ("GL" + gga_fields), nmea_line ("BD" + gga_fields)},
         ""},
        {"raw logs them all",
         gps_config_format_raw,
         "",
         gps_config_talkers_gp,
         {nmea_line ("GN" + gga_fields)},
         ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // The content "dat,lat" matters for the CSV row alone: dat is what makes a ZDA count
        // there, while the same sentence from GN is not counted in the KML row.
        configure (row.format, row.selection, "dat,lat", false, false, row.talkers);
        // Clears what an earlier row may have left, so that the text read after the report belongs
        // to this row. It must come before gps_format_report, which writes the note.
        emu_halt_reason_clear ();
        // The output is dropped on purpose: sentences are fed for their effect on the counter, and
        // other tests compare what is written.
        for (const std::string &line : row.lines)
            static_cast<void> (format (line));
        gps_format_report ();
        EXPECT_EQ (emu_note_text (), row.note);
    }
    // A new start counts from 0.
    configure (gps_config_format_kml);
    emu_halt_reason_clear ();
    gps_format_report ();
    EXPECT_EQ (emu_note_text (), "");
}

// Sends one sentence of each kind and collects the names of those that come out. GST and TXT have
// no selection name of their own here: they pass with zda or the wildcard and stay out when just
// the six other names are listed. Names must match whole, so "gs" selects neither GSA nor GSV.
TEST_F (GpsFormat, NmeaSelectionByKind)
{
    const std::vector<std::string> kinds = {"GGA", "GLL", "GSA", "GSV", "RMC", "VTG", "ZDA", "GST", "TXT"};
    struct
    {
        const char *legend;
        const char *selection;
        std::string passing; // the kinds that pass, in the order above
    } const rows [] = {
        {"default selection: ZDA brings every other sentence", "gga,zda", "GGA ZDA GST TXT"},
        {"wildcard", "***", "GGA GLL GSA GSV RMC VTG ZDA GST TXT"},
        {"wildcard among names", "rmc,***", "GGA GLL GSA GSV RMC VTG ZDA GST TXT"},
        {"one kind", "rmc", "RMC"},
        {"case ignored", "GGA,Vtg", "GGA VTG"},
        {"every named kind", "rmc,gga,gll,vtg,gsv,gsa", "GGA GLL GSA GSV RMC VTG"},
        {"unknown names ignored", "gga,xyz,gs", "GGA"},
        {"nothing selected", "", ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (gps_config_format_nmea, row.selection);
        std::string passing;
        for (const auto &kind : kinds)
        {
            // The fields 1,2,3 would not decode as a position or a date. NMEA output goes by kind
            // and checksum, so they pass all the same.
            const std::string sentence = nmea_sentence ("GP" + kind + ",1,2,3");
            const std::string output = format (sentence + "\r");
            if (!output.empty ())
            {
                // A sentence that is let through must also come out unchanged, so a damaged copy
                // cannot count as passing.
                EXPECT_EQ (output, sentence + "\r\n");
                passing += (passing.empty () ? "" : " ") + kind;
            }
        }
        EXPECT_EQ (passing, row.passing);
    }
}

// GPS_LINE_SIZE is 97 here: 95 characters of text and CR LF fill it exactly. The rows sit on both
// sides of that limit and check that output is cut or moved to the front without passing the end
// of the buffer.
TEST_F (GpsFormat, RawAndNmeaStayInsideTheBuffer)
{
    const std::string long95 (95, 'x');
    const std::string long96 (96, 'y');
    // A "$GP" sentence that fills 95 characters with a valid checksum.
    std::string body = "GPTXT,";
    // The 4 stands for '$', '*' and the two checksum digits that nmea_sentence adds. "GPTXT," has
    // 6 characters, so 85 fillers follow and the body has 91.
    body += std::string (95 - 4 - body.size (), 'z');
    const std::string sentence95 = nmea_sentence (body);
    ASSERT_EQ (sentence95.size (), 95U);
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        std::string line;
        std::string output;
    } const rows [] = {
        {"raw text", gps_config_format_raw, "abc", "abc\r\n"},
        {"raw line feed alone", gps_config_format_raw, "\n", "\r\n"},
        {"raw empty line", gps_config_format_raw, "", "\r\n"},
        {"raw keeps the text before CR", gps_config_format_raw, "abc\rdef", "abc\r\n"},
        {"raw passes a bad checksum", gps_config_format_raw, "$GPGGA,1*00\r", "$GPGGA,1*00\r\n"},
        {"raw 94 characters fit", gps_config_format_raw, long95.substr (1) + "\r",
         long95.substr (1) + "\r\n"},
        // 95 characters and CR LF fill the buffer; no NUL follows.
        {"raw 95 characters fit", gps_config_format_raw, long95, long95 + "\r\n"},
        // The input stage hands a longer line over in pieces; a longer string
        // given whole is cut at the buffer.
        {"raw 96 characters lose the last", gps_config_format_raw, long96, long96.substr (1) + "\r\n"},
        {"nmea 95 characters fit", gps_config_format_nmea, sentence95, sentence95 + "\r\n"},
        {"nmea 95 characters after noise", gps_config_format_nmea, "n" + sentence95, sentence95 + "\r\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (row.format, "***");
        line_buffer buffer;
        // Old bytes are made non-zero, so a NUL found after the output was put there and is not
        // left over from an empty buffer.
        std::fill_n (buffer.data (), GPS_LINE_SIZE, 0xA5);
        std::copy (row.line.begin (), row.line.end (), buffer.data ());
        // The longest rows have 96 characters, which puts this NUL in the last byte of the buffer,
        // index 96.
        buffer.data () [row.line.size ()] = 0;
        // Called directly and not through the fixture's helper, because the checks below look at
        // the buffer after the call and not just at the text that came back.
        const unsigned int length = gps_format_process (buffer.data (), GPS_LINE_SIZE);
        // Stops the test if the length is too large, since the string on the next line would then
        // be built from bytes beyond the buffer.
        ASSERT_LE (length, GPS_LINE_SIZE);
        EXPECT_EQ (std::string (reinterpret_cast<const char *> (buffer.data ()), length), row.output);
        // With 95 characters the output takes all 97 bytes and there is no byte left for a NUL, so
        // callers must go by the returned length and not by a terminator.
        if (length < GPS_LINE_SIZE)
        {
            EXPECT_EQ (buffer.data () [length], 0) << "output is a C string where the NUL fits";
        }
    }
}

// All 97 bytes are 'q' and none is a NUL, so the search for the end of the line has to stop at the
// size given. Two bytes go to CR LF, which leaves 95 characters of the text.
TEST_F (GpsFormat, ALineWithoutTerminatorIsCutAtTheBufferEnd)
{
    configure (gps_config_format_raw);
    line_buffer buffer;
    std::fill_n (buffer.data (), GPS_LINE_SIZE, 'q');
    const unsigned int length = gps_format_process (buffer.data (), GPS_LINE_SIZE);
    EXPECT_EQ (std::string (reinterpret_cast<const char *> (buffer.data ()), length),
               std::string (95, 'q') + "\r\n");
}

// A line longer than the buffer takes comes in pieces (gps_format_piece for
// each that goes on, gps_format_process for the last). Raw writes the
// line's text whole, the line end once at its end; no other format takes
// any piece for a sentence.
TEST_F (GpsFormat, ALongLineComesInPieces)
{
    // The longest piece that fits the buffer with its NUL: 96 characters.
    const std::string piece_size (GPS_LINE_SIZE - 1, 'p');
    // A "$GP" sentence of 98 characters with a valid checksum, whose pieces
    // would look like sentences of their own.
    std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    // The zeros extend the last, empty field, so the sentence stays a well-formed GGA. The body
    // ends up with 94 characters, and '$', '*' and two digits make 98, two more than one piece
    // holds.
    body += std::string (98 - 4 - body.size (), '0');
    const std::string sentence98 = nmea_sentence (body);
    ASSERT_EQ (sentence98.size (), 98U);
    // Within this test the name gga means this string and hides the function that builds a GGA.
    const std::string gga = nmea_sentence (gga_body);
    struct
    {
        const char *legend;
        // In the row with a NUL the string is built with a count, because a literal taken as a C
        // string would end at the NUL.
        std::vector<std::string> pieces; // all but the last go on
        // Text after the first CR or NUL is dropped for the rest of the line, later pieces
        // included: "ab", CR and "cd..." followed by "fgh" gives "ab" and one line end. An empty
        // last piece still brings the line end.
        std::string raw;
    } const rows [] = {
        {"98 characters and CR",
         {sentence98.substr (0, 96), sentence98.substr (96) + "\r"},
         sentence98 + "\r\n"},
        {"exactly 96 characters", {piece_size, "\n"}, piece_size + "\r\n"},
        {"its CR in the second piece", {sentence98.substr (0, 96), "\r"}, sentence98.substr (0, 96) + "\r\n"},
        {"a CR inside the first piece", {"ab\rcd" + std::string (90, 'e'), "fgh"}, "ab\r\n"},
        {"a NUL inside the first piece",
         {"ab" + std::string (1, '\0') + std::string (93, 'e'), "fgh"},
         "ab\r\n"},
        {"three pieces", {piece_size, piece_size, "tail\r"}, piece_size + piece_size + "tail\r\n"},
        {"a piece that is a sentence", {piece_size, gga + "\r"}, piece_size + gga + "\r\n"},
        {"cut at the bound: an empty last piece", {piece_size, ""}, piece_size + "\r\n"},
    };
    // The variable format hides the fixture's method of the same name, which is why the call at
    // the end of the loop names its class. Selection and content are set so that each of the four
    // formats writes something for a GGA.
    for (const gps_config_format_type_t format :
         {gps_config_format_raw, gps_config_format_nmea, gps_config_format_kml, gps_config_format_csv})
        for (const auto &row : rows)
        {
            SCOPED_TRACE (std::string (row.legend) + ", format " + std::to_string (format));
            configure (format, "***", "lat,lon");
            std::string out;
            line_buffer buffer;
            for (std::size_t n = 0; n < row.pieces.size (); n++)
            {
                std::fill_n (buffer.data (), GPS_LINE_SIZE, 0xA5);
                const std::string &piece = row.pieces [n];
                std::copy (piece.begin (), piece.end (), buffer.data ());
                // Copying by iterators takes along a NUL inside the piece; this one closes the
                // piece after its last character.
                buffer.data () [piece.size ()] = 0;
                const bool last = n + 1 == row.pieces.size ();
                // The last piece must go to gps_format_process, which ends the line. Given to
                // gps_format_piece it would leave the line open, and the sentence sent afterwards
                // would count as its continuation.
                const unsigned int length = last ? gps_format_process (buffer.data (), GPS_LINE_SIZE)
                                                 : gps_format_piece (buffer.data (), GPS_LINE_SIZE);
                ASSERT_LE (length, GPS_LINE_SIZE);
                out.append (reinterpret_cast<const char *> (buffer.data ()), length);
            }
            // For NMEA, KML and CSV a last piece that is a complete valid GGA must still give
            // nothing, since it is the tail of a longer line.
            EXPECT_EQ (out, format == gps_config_format_raw ? row.raw : "");
            // The next line is a line of its own again.
            EXPECT_FALSE (GpsFormatFixture::format (gga + "\r").empty ());
        }
}

// Of the three sentences sent to each row, the GGA alone makes a record; the ZDA and the RMC write
// nothing. Columns follow the order of the content string, a name is matched by its first three
// letters in either case, and commas stand between written values alone, so "dat,lat" and
// "tim,dat" give neither a leading nor a trailing comma. With seven elements the last two are
// dropped.
TEST_F (GpsFormat, KmlAndCsvRecords)
{
    const std::string ggaline = nmea_line (gga_body);
    const std::string zdaline = nmea_line (zda_body);
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *content;
        std::string gga_output;
        std::string zda_output;
    } const rows [] = {
        {"kml", gps_config_format_kml, "", "11.516666,48.117300,545\r\n", ""},
        {"csv in the order given", gps_config_format_csv, "lon,lat,alt,tim",
         "11.516666,48.117300,545,123519\r\n", ""},
        {"csv time and date", gps_config_format_csv, "tim,dat", "123519\r\n", ""},
        {"date first adds no comma", gps_config_format_csv, "dat,lat", "48.117300\r\n", ""},
        {"unknown element ignored", gps_config_format_csv, "lat,foo,lon", "48.117300,11.516666\r\n", ""},
        {"case ignored", gps_config_format_csv, "LAT,Lon", "48.117300,11.516666\r\n", ""},
        {"long element cut to three characters", gps_config_format_csv, "latitude", "48.117300\r\n", ""},
        {"repeated field", gps_config_format_csv, "alt,alt", "545,545\r\n", ""},
        {"first five fields kept", gps_config_format_csv, "lat,lon,alt,tim,lat,lon,alt",
         "48.117300,11.516666,545,123519,48.117300\r\n", ""},
        {"date only writes nothing", gps_config_format_csv, "dat", "", ""},
        {"empty content writes nothing", gps_config_format_csv, "", "", ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (row.format, "", row.content);
        EXPECT_EQ (format (ggaline), row.gga_output);
        EXPECT_EQ (format (zdaline), row.zda_output);
        EXPECT_EQ (format (nmea_line ("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")),
                   "");
        // Text records are complete when they are handed back, so nothing is left for the shutdown
        // call.
        EXPECT_EQ (term (), "");
    }
}

// The number in the trace is the value of the enumerator, which ties raw, nmea, kml and csv to 0
// to 3. Every row passes a sentence selection, but just the NMEA format reports it.
TEST_F (GpsFormat, InitTraceMessages)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        std::string trace;
    } const rows [] = {
        {"raw", gps_config_format_raw, "gps_format = 0\n"},
        {"nmea", gps_config_format_nmea, "gps_format = 1\nformat_nmea_sentences = gga,zda\n"},
        {"kml", gps_config_format_kml, "gps_format = 2\n"},
        {"csv", gps_config_format_csv, "gps_format = 3\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Built by hand and not through configure, so that the init call falls inside the capture.
        // Members after the fourth are left out and start from zero.
        const gps_config_format_t config{row.format, "gga,zda", "lat", FALSE};
        // Switched on for the init call alone, and before it, since the messages come from within
        // that call.
        debug_trace = TRUE;
        testing::internal::CaptureStdout ();
        EXPECT_TRUE (gps_format_init (&config));
        // Pushes text still waiting in the C library's buffer out to the capture before it is
        // read.
        std::fflush (stdout);
        EXPECT_EQ (testing::internal::GetCapturedStdout (), row.trace);
        // Reached even when a comparison fails, because EXPECT, unlike ASSERT, lets the test go
        // on; the flag therefore does not leak into the next row.
        debug_trace = FALSE;
    }
}

// Each call breaks one precondition and is expected to halt with the text of that condition. The
// bars in the long message are escaped because the expected text is matched as a regular
// expression.
TEST_F (GpsFormat, PreconditionsHalt)
{
    unsigned char buffer [GPS_LINE_SIZE] = {};
    // One past gps_config_format_csv, which is 3, so it is the first value outside the four
    // formats.
    const gps_config_format_t bad_format{static_cast<gps_config_format_type_t> (4), "", "", FALSE};
    // The string for the other format is valid in this and the next configuration, so the halt can
    // come just from the one that the chosen format needs.
    const gps_config_format_t nmea_null{gps_config_format_nmea, NULL, "", FALSE};
    const gps_config_format_t csv_null{gps_config_format_csv, "", NULL, FALSE};
    EXPECT_HALT ((void) gps_format_init (NULL), "config != NULL");
    EXPECT_HALT (
        (void) gps_format_init (&bad_format),
        "config->format == gps_config_format_raw \\|\\| config->format == gps_config_format_nmea \\|\\| "
        "config->format == gps_config_format_kml \\|\\| config->format == gps_config_format_csv");
    EXPECT_HALT ((void) gps_format_init (&nmea_null), "config->nmea_sentences != NULL");
    EXPECT_HALT ((void) gps_format_init (&csv_null), "config->csv_content != NULL");
    EXPECT_HALT ((void) gps_format_process (NULL, GPS_LINE_SIZE), "str != NULL");
    EXPECT_HALT ((void) gps_format_process (buffer, 0), "size > 0");
    EXPECT_HALT ((void) gps_format_term (NULL, GPS_LINE_SIZE), "str != NULL");
    EXPECT_HALT ((void) gps_format_term (buffer, 0), "size > 0");
    EXPECT_HALT ((void) gps_process_init (NULL), "config != NULL");
    EXPECT_HALT ((void) gps_process_handle (NULL), "content != NULL");
}

// ---------------------------------------------------------------------------
// Binary CSV.

std::string bytes (std::initializer_list<unsigned int> values)
{
    std::string text;
    for (const unsigned int v : values)
        text += static_cast<char> (v);
    return text;
}

// The bits of a byte string, most significant first, as '0' and '1'.
std::string bit_text (const std::string &stream)
{
    std::string text;
    for (const char c : stream)
        for (int bit = 7; bit >= 0; bit--)
            text += ((static_cast<unsigned char> (c) >> bit) & 1U) ? '1' : '0';
    return text;
}

// value in n bits, most significant first.
std::string bits (unsigned long value, unsigned int n)
{
    std::string text;
    for (unsigned int i = n; i > 0; i--)
        text += ((value >> (i - 1)) & 1UL) ? '1' : '0';
    return text;
}

// Full form of a latitude, 29 bits. The leading 0 tells it from a delta, which starts with 1; then
// come the sign, 7 bits for up to 90 degrees and 20 bits for the millionths, whose largest value
// 999998 is below 1048576.
std::string full_lat (bool negative, unsigned int major, unsigned long minor)
{
    return "0" + bits (negative, 1) + bits (major, 7) + bits (minor, 20);
}

// Full form of a longitude, 30 bits: one more than a latitude, since degrees go up to 180 and need
// 8 bits.
std::string full_lon (bool negative, unsigned int major, unsigned long minor)
{
    return "0" + bits (negative, 1) + bits (major, 8) + bits (minor, 20);
}

// Full form of an altitude, 17 bits, as sign and magnitude and not two's complement: -1 is 0, 1
// and then fifteen bits ending in 1. The clamp to 32767 is what makes 15 bits enough.
std::string full_alt (int alt)
{
    return "0" + bits (alt < 0, 1) + bits (static_cast<unsigned long> (alt < 0 ? -alt : alt), 15);
}

// Full form of a time, 18 bits, with the seconds since midnight: the largest, 86399, fits 17 bits.
// 12:35:19 is 45319.
std::string full_tim (unsigned long secs)
{
    return "0" + bits (secs, 17);
}

// The first record has every field in full: 29 + 30 + 17 + 18 = 94 bits, which gives 11 bytes and
// carries 6 bits. The second has deltas alone: 10 + 11 + 3 + 2 = 26 bits. With the carried 000111
// that makes 32 bits, exactly the bytes 1E 00 80 17, and both records together fill 15 bytes with
// nothing left over.
TEST_F (GpsFormat, BinaryReferenceRecords)
{
    configure (gps_config_format_csv, "", "lat,lon,alt,tim", true);
    EXPECT_EQ (format (nmea_line (gga_body)),
               bytes ({0x18, 0x0E, 0x51, 0xA0, 0x16, 0xFC, 0x47, 0x40, 0x22, 0x12, 0xC4}));
    EXPECT_EQ (format (gga ("123520", "4807.0380", "N", "01131.0000", "E", "546")),
               bytes ({0x1E, 0x00, 0x80, 0x17}));
    EXPECT_EQ (term (), "") << "nothing carried after 120 bits";
}

// One record leaves bits that do not fill a byte, and the shutdown call has to deliver them or the
// end of the time field would be lost.
TEST_F (GpsFormat, BinaryCarriedByteAtShutdown)
{
    configure (gps_config_format_csv, "", "lat,lon,alt,tim", true);
    EXPECT_EQ (format (nmea_line (gga_body)).size (), 11U);
    // The six carried bits 000111, then zeros.
    EXPECT_EQ (term (), bytes ({0x1C}));
    EXPECT_EQ (term (), "") << "the carried byte is handed back once";
}

// The first time is full, 18 bits: 2 bytes go out and 2 bits stay. Each following second adds 2
// bits, so the carry grows 4, 6, 8 and a byte leaves with records 4 and 8; record 9 leaves 2 bits
// again. An output of length 0 is therefore normal for a valid record.
TEST_F (GpsFormat, BinaryTimeOnlyReturnsAByteEveryFourthRecord)
{
    configure (gps_config_format_csv, "", "tim", true);
    std::vector<std::size_t> sizes;
    // Stays below ten so that the time keeps its six digits and each record is one second after
    // the last, which the two-bit form requires.
    for (int s = 0; s < 9; s++)
        sizes.push_back (
            format (gga ("12000" + std::to_string (s), "4807.0380", "N", "01131.0000", "E", "545")).size ());
    EXPECT_EQ (sizes, (std::vector<std::size_t>{2, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ (term ().size (), 1U) << "two bits carried";
}

TEST_F (GpsFormat, BinaryFieldForms)
{
    const std::string t0 = "120000";
    const std::string lat0 = "4807.0380";  // minor 117300
    const std::string lon0 = "01131.0000"; // minor 516666
    // Sent between two times one second apart: the second must still come out as the two bits 11,
    // so neither this sentence nor a GGA with a bad checksum may touch the previous time.
    const std::string zda = nmea_line (zda_body);
    struct
    {
        const char *legend;
        const char *content;
        std::vector<std::string> lines;
        // The altitude starts out as -32768, which explains two rows with a single record: -32767
        // is +1 from it, giving 101, and 32767 is 65535 from it, which wraps to -1 in 16 bits,
        // giving 111.
        std::string expected; // bits of the whole stream before padding
    } const rows [] = {
        {"latitude +255 is a delta",
         "lat",
         {gga (t0, lat0, "N", lon0, "E", "0"), gga (t0, "4807.0533", "N", lon0, "E", "0")},
         full_lat (false, 48, 117300) + "10" + bits (255, 8)},
        {"latitude -255 is a delta",
         "lat",
         {gga (t0, lat0, "N", lon0, "E", "0"), gga (t0, "4807.0227", "N", lon0, "E", "0")},
         full_lat (false, 48, 117300) + "11" + bits (255, 8)},
        {"latitude +256 is full",
         "lat",
         {gga (t0, lat0, "N", lon0, "E", "0"), gga (t0, "4807.0534", "N", lon0, "E", "0")},
         full_lat (false, 48, 117300) + full_lat (false, 48, 117556)},
        {"latitude across a degree is full",
         "lat",
         {gga (t0, "4759.9999", "N", lon0, "E", "0"), gga (t0, "4800.0000", "N", lon0, "E", "0")},
         full_lat (false, 47, 999998) + full_lat (false, 48, 0)},
        {"latitude across the equator is full",
         "lat",
         {gga (t0, "0000.0001", "N", lon0, "E", "0"), gga (t0, "0000.0001", "S", lon0, "E", "0")},
         full_lat (false, 0, 1) + full_lat (true, 0, 1)},
        {"delta counts from the previous value, not the previous full one",
         "lat",
         {gga (t0, lat0, "N", lon0, "E", "0"), gga (t0, "4807.0533", "N", lon0, "E", "0"),
          gga (t0, "4807.0686", "N", lon0, "E", "0")},
         full_lat (false, 48, 117300) + "10" + bits (255, 8) + "10" + bits (255, 8)},
        {"longitude +511 is a delta",
         "lon",
         {gga (t0, lat0, "N", "01131.0002", "W", "0"), gga (t0, lat0, "N", "01131.0309", "W", "0")},
         full_lon (true, 11, 516670) + "10" + bits (511, 9)},
        {"longitude -512 is full",
         "lon",
         {gga (t0, lat0, "N", "01131.0308", "W", "0"), gga (t0, lat0, "N", "01131.0001", "W", "0")},
         full_lon (true, 11, 517180) + full_lon (true, 11, 516668)},
        {"altitude +1, -1 and 0 are deltas",
         "alt",
         {gga (t0, lat0, "N", lon0, "E", "100"), gga (t0, lat0, "N", lon0, "E", "101"),
          gga (t0, lat0, "N", lon0, "E", "100"), gga (t0, lat0, "N", lon0, "E", "100")},
         full_alt (100) + "101" + "111" + "100"},
        {"altitude +2 and -2 are full",
         "alt",
         {gga (t0, lat0, "N", lon0, "E", "-1"), gga (t0, lat0, "N", lon0, "E", "1"),
          gga (t0, lat0, "N", lon0, "E", "-1")},
         full_alt (-1) + full_alt (1) + full_alt (-1)},
        {"first altitude -32767 is a delta from the initial value",
         "alt",
         {gga (t0, lat0, "N", lon0, "E", "-32767")},
         "101"},
        {"first altitude 32767 wraps to a delta of -1",
         "alt",
         {gga (t0, lat0, "N", lon0, "E", "32767")},
         "111"},
        {"altitude 32767 to -32767 is full",
         "alt",
         {gga (t0, lat0, "N", lon0, "E", "0"), gga (t0, lat0, "N", lon0, "E", "32767"),
          gga (t0, lat0, "N", lon0, "E", "-32767")},
         full_alt (0) + full_alt (32767) + full_alt (-32767)},
        {"next second is two bits",
         "tim",
         {gga ("120000", lat0, "N", lon0, "E", "0"), gga ("120001", lat0, "N", lon0, "E", "0")},
         full_tim (43200) + "11"},
        {"same second is full",
         "tim",
         {gga ("120000", lat0, "N", lon0, "E", "0"), gga ("120000.5", lat0, "N", lon0, "E", "0")},
         full_tim (43200) + full_tim (43200)},
        {"time going backwards is full",
         "tim",
         {gga ("120001", lat0, "N", lon0, "E", "0"), gga ("120000", lat0, "N", lon0, "E", "0")},
         full_tim (43201) + full_tim (43200)},
        {"midnight is full",
         "tim",
         {gga ("235959", lat0, "N", lon0, "E", "0"), gga ("000000", lat0, "N", lon0, "E", "0")},
         full_tim (86399) + full_tim (0)},
        {"two seconds later is full",
         "tim",
         {gga ("120000", lat0, "N", lon0, "E", "0"), gga ("120002", lat0, "N", lon0, "E", "0")},
         full_tim (43200) + full_tim (43202)},
        {"ZDA and rejected lines between records change nothing",
         "tim,dat",
         {gga ("120000", lat0, "N", lon0, "E", "0"), zda, "$GPGGA,120001*00\r",
          gga ("120001", lat0, "N", lon0, "E", "0")},
         full_tim (43200) + "11"},
        {"repeated field is a zero delta the second time",
         "lat,lat",
         {gga (t0, lat0, "N", lon0, "E", "0")},
         full_lat (false, 48, 117300) + "10" + bits (0, 8)},
        {"date adds no bits", "dat,alt,dat", {gga (t0, lat0, "N", lon0, "E", "7")}, full_alt (7)},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Starts a new stream for each row; values or bits kept from the row before would turn its
        // first full record into a delta or shift every bit.
        configure (gps_config_format_csv, "", row.content, true);
        std::string stream;
        for (const auto &line : row.lines)
            stream += format (line);
        // Must follow the last record: it adds the bits still carried, filled up with zeros, and
        // without it a row such as the single altitude of 3 bits would give no output at all.
        stream += term ();
        std::string expected = row.expected;
        // Pads to whole bytes as the shutdown call does. 29 + 10 = 39 bits need one zero; the
        // outer remainder turns 8 into 0 where the length is already a multiple of 8.
        expected.append ((8 - expected.size () % 8) % 8, '0');
        EXPECT_EQ (bit_text (stream), expected);
    }
}

// Sends each sentence through all four formats. Quality decides and the position does not: 0 0
// with quality 1 is a record, and a plausible position with quality 0, 00 or an empty quality is
// none.
TEST_F (GpsFormat, AGgaWithoutAFixGivesNoRecord)
{
    // A receiver without a fix sends its placeholder position, 0 0 after a
    // cold start, with fix quality 0: KML and CSV write no record for it;
    // raw and NMEA keep the sentence as it came.
    const auto with_quality = [] (const std::string &quality, const std::string &lat, const std::string &lon)
    {
        return nmea_line ("GPGGA,123519," + lat + ",N," + lon + ",E," + quality + ",08,0.9,545.4,M,46.9,M,,");
    };
    struct
    {
        const char *legend;
        std::string line;
        bool record;
    } const rows [] = {
        {"quality 0 at 0 0 (cold start)", with_quality ("0", "0000.0000", "00000.0000"), false},
        {"quality 0 at a stale position", with_quality ("0", "4807.0380", "01131.0000"), false},
        {"quality 00", with_quality ("00", "4807.0380", "01131.0000"), false},
        {"quality empty", with_quality ("", "4807.0380", "01131.0000"), false},
        {"quality 1 (GPS fix)", with_quality ("1", "4807.0380", "01131.0000"), true},
        {"quality 2 (differential)", with_quality ("2", "4807.0380", "01131.0000"), true},
        {"quality 6 (estimated)", with_quality ("6", "4807.0380", "01131.0000"), true},
        {"quality 1 at 0 0 (a real fix there)", with_quality ("1", "0000.0000", "00000.0000"), true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Exchanges the closing CR for CR LF, the form in which raw and NMEA hand the line back.
        const std::string as_sent = row.line.substr (0, row.line.size () - 1) + "\r\n";
        configure (gps_config_format_raw);
        EXPECT_EQ (format (row.line), as_sent);
        configure (gps_config_format_nmea, "gga");
        EXPECT_EQ (format (row.line), as_sent);
        // The leading comma makes this match the latitude alone, as 00000.0000 has a further zero
        // before those digits. In the table both coordinates are zero or neither is.
        const bool at_zero = row.line.find (",0000.0000,") != std::string::npos;
        configure (gps_config_format_kml);
        EXPECT_EQ (format (row.line),
                   !row.record ? ""
                               : (at_zero ? "0.000000,0.000000,545\r\n" : "11.516666,48.117300,545\r\n"));
        configure (gps_config_format_csv, "", "lat,lon,alt,tim");
        EXPECT_EQ (format (row.line), !row.record ? ""
                                                  : (at_zero ? "0.000000,0.000000,545,123519\r\n"
                                                             : "48.117300,11.516666,545,123519\r\n"));
    }

    // The binary stream goes on from the last fix: the reference records
    // with no-fix sentences between them keep their bytes.
    configure (gps_config_format_csv, "", "lat,lon,alt,tim", true);
    // Comes before the first fix, so it must not count as a previous value; the record after it
    // still has to be the full form of 11 bytes.
    EXPECT_EQ (format (with_quality ("0", "0000.0000", "00000.0000")), "");
    EXPECT_EQ (format (nmea_line (gga_body)),
               bytes ({0x18, 0x0E, 0x51, 0xA0, 0x16, 0xFC, 0x47, 0x40, 0x22, 0x12, 0xC4}));
    // Placed between two fixes. Had its 0 0 replaced the previous position, the next record would
    // need full coordinates in place of the 4 bytes of deltas, and the carried 6 bits must survive
    // it as well.
    EXPECT_EQ (format (with_quality ("0", "0000.0000", "00000.0000")), "");
    EXPECT_EQ (format (gga ("123520", "4807.0380", "N", "01131.0000", "E", "546")),
               bytes ({0x1E, 0x00, 0x80, 0x17}));
    EXPECT_EQ (term (), "");
}

// The first four rows write a line and then find nothing carried, so an empty result does not
// depend on an idle formatter. The last row covers a binary stream that was started but received
// no record.
TEST_F (GpsFormat, BinaryTermGivesNothingForOtherFormats)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        bool binary;
    } const rows [] = {
        {"raw", gps_config_format_raw, false},
        {"nmea", gps_config_format_nmea, false},
        {"kml", gps_config_format_kml, false},
        {"text csv", gps_config_format_csv, false},
        {"binary csv without records", gps_config_format_csv, true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (row.format, "***", "lat", row.binary);
        // A GGA is not sent to the binary row, since its full latitude of 29 bits would leave 5
        // bits carried and the shutdown call would rightly return a byte.
        if (!row.binary)
        {
            EXPECT_FALSE (format (nmea_line (gga_body)).empty ());
        }
        EXPECT_EQ (term (), "");
    }
}
} // namespace
