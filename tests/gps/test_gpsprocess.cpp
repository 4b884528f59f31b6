// The clock update from ZDA sentences, through the format stage as the
// pipeline drives it.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "gps/gps_format_fixture.h"

namespace
{
// The fields are joined as given, with no check, so a test can pass malformed ones: a day of "4"
// goes to nmea_line as "GPZDA,120000,4,07,2002,00,00".
std::string zda (const std::string &time, const std::string &day, const std::string &month,
                 const std::string &year)
{
    return nmea_line ("GPZDA," + time + "," + day + "," + month + "," + year + ",00,00");
}

const std::string reference_zda = nmea_line ("GPZDA,201530.00,04,07,2002,00,00");
const std::string reference_gga =
    nmea_line ("GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
// A clock value no ZDA of these tests carries.
const rtc_bytes preset{27, 6, 15, 12, 30, 0};

using GpsProcess = GpsFormatFixture;

// The same valid ZDA goes through several set-ups, and only the CSV rows whose content lists dat
// expect the clock to move.
TEST_F (GpsProcess, ZdaSetsTheClockOnlyInCsvWithDate)
{
    struct
    {
        const char *legend;
        gps_config_format_type_t format;
        const char *content;
        bool binary;
        // The elements are year since 1980, month, day, hour, minute and second, so 2002-07-04
        // 20:15:30 is {22, 7, 4, 20, 15, 30}. A row with preset expects the clock to be left
        // alone.
        rtc_bytes clock;
    } const rows [] = {
        {"csv with date", gps_config_format_csv, "lon,lat,tim,dat", false, {22, 7, 4, 20, 15, 30}},
        {"binary csv with date", gps_config_format_csv, "dat,tim", true, {22, 7, 4, 20, 15, 30}},
        {"csv with date only", gps_config_format_csv, "dat", false, {22, 7, 4, 20, 15, 30}},
        {"csv without date", gps_config_format_csv, "lon,lat,alt,tim", false, preset},
        {"kml", gps_config_format_kml, "", false, preset},
        {"nmea selecting zda", gps_config_format_nmea, "", false, preset},
        {"raw", gps_config_format_raw, "", false, preset},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        configure (row.format, "gga,zda", row.content, row.binary, true);
        // This has to stop the test: rtc_write on a clock that is off halts the program, which
        // would hide the row that failed.
        ASSERT_TRUE (lpc21XX_rtc_enabled ());
        rtc_write (preset);
        const std::string output = format (reference_zda);
        EXPECT_EQ (rtc_read (), row.clock);
        if (row.format == gps_config_format_csv)
        {
            EXPECT_EQ (output, "") << "a ZDA writes no CSV record";
        }
        // The clock must be off again before the next row, since enabling a clock that is already
        // on halts.
        gps_process_term ();
        EXPECT_FALSE (lpc21XX_rtc_enabled ());
    }
}

TEST_F (GpsProcess, UpdateOffLeavesTheClockAlone)
{
    // The content lists dat, so the last argument, false here and true in the other tests, is what
    // keeps the clock off.
    configure (gps_config_format_csv, "", "tim,dat", false, false);
    EXPECT_FALSE (lpc21XX_rtc_enabled ());
    EXPECT_EQ (format (reference_zda), "");
    EXPECT_EQ (format (reference_gga), "123519\r\n");
    // A clock that is off reads as 1980-01-01 00:00:00, so this value shows that no date reached
    // it.
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 1, 0, 0, 0}));
    gps_process_term ();
    EXPECT_FALSE (lpc21XX_rtc_enabled ());
}

TEST_F (GpsProcess, EveryValidZdaSetsTheClockAgainAndBadOnesAreSkipped)
{
    // The year bounds fit the clock's own range check: 2069 gives 89, the largest year element it
    // takes, while 2070 would give 90, on which setting the clock halts. A bad date must therefore
    // be dropped before the clock is written. Fractions of a second are cut, so 235959.99 sets
    // second 59.
    struct
    {
        const char *legend;
        std::string line;
        rtc_bytes clock; // after the line, starting from preset
    } const rows [] = {
        {"reference", reference_zda, {22, 7, 4, 20, 15, 30}},
        {"earliest date", zda ("000000", "01", "01", "1980"), {0, 1, 1, 0, 0, 0}},
        {"latest date", zda ("235959.99", "31", "12", "2069"), {89, 12, 31, 23, 59, 59}},
        {"leap day", zda ("120000", "29", "02", "2004"), {24, 2, 29, 12, 0, 0}},
        {"week-rollover date of a real receiver",
         zda ("083010.00", "22", "08", "1999"),
         {19, 8, 22, 8, 30, 10}},
        {"year 2070", zda ("120000", "01", "01", "2070"), preset},
        {"year 1979", zda ("120000", "01", "01", "1979"), preset},
        {"month 13", zda ("120000", "01", "13", "2002"), preset},
        {"month 0", zda ("120000", "01", "00", "2002"), preset},
        {"day 0", zda ("120000", "00", "07", "2002"), preset},
        {"day 32", zda ("120000", "32", "07", "2002"), preset},
        {"31 April", zda ("120000", "31", "04", "2002"), preset},
        {"29 February of a common year", zda ("120000", "29", "02", "2001"), preset},
        {"hour 24", zda ("240000", "04", "07", "2002"), preset},
        {"minute 60", zda ("206000", "04", "07", "2002"), preset},
        {"leap second", zda ("235960", "31", "12", "2016"), preset},
        {"letter in the year", zda ("120000", "04", "07", "2o02"), preset},
        {"one-digit day", zda ("120000", "4", "07", "2002"), preset},
        {"two-digit year", zda ("120000", "04", "07", "02"), preset},
        {"short time", zda ("2015", "04", "07", "2002"), preset},
        {"sign in the time", zda ("-20000", "04", "07", "2002"), preset},
        {"empty year: not decoded", zda ("120000", "04", "07", ""), preset},
        {"missing year: not decoded", nmea_line ("GPZDA,120000,04,07"), preset},
        {"bad checksum", "$GPZDA,201530.00,04,07,2002,00,00*00\r", preset},
        {"GGA", reference_gga, preset},
        {"other talker", nmea_line ("GNZDA,201530.00,04,07,2002,00,00"), preset},
        {"unknown GP sentence", nmea_line ("GPZDX,201530.00,04,07,2002,00,00"), preset},
    };
    // One configuration serves all the rows, so anything a bad sentence left behind in the format
    // stage would show up in the GGA that follows it.
    configure (gps_config_format_csv, "", "tim,dat", false, true);
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Setting preset again keeps a row from passing on the value the previous row left.
        rtc_write (preset);
        // The GGA row is the one that writes a record; it carries a time but no date, so its clock
        // stays at preset.
        EXPECT_EQ (format (row.line), row.line == reference_gga ? "123519\r\n" : "");
        EXPECT_EQ (rtc_read (), row.clock);
        // The next GGA is handled as usual.
        EXPECT_EQ (format (reference_gga), "123519\r\n");
    }
}

TEST_F (GpsProcess, ZdaDecodeFailureMessage)
{
    configure (gps_config_format_csv, "", "dat", false, true);
    std::string output;
    // An empty time fails in the decoder, which traces a message. Month 13 in the next check
    // decodes as a number and is dropped later, without a message.
    EXPECT_EQ (format_traced (zda ("", "04", "07", "2002"), output), "gps_nmea_decode: ZDA decode failed\n");
    EXPECT_EQ (format_traced (zda ("120000", "04", "13", "2002"), output), "")
        << "no message for a date skipped";
}

TEST_F (GpsProcess, TheClockRunsOnAfterAnUpdate)
{
    configure (gps_config_format_csv, "", "dat", false, true);
    EXPECT_EQ (format (zda ("235958", "31", "12", "2007")), "");
    // One tick is one second: 23:59:58 on 31 December 2007 plus 3 gives 00:00:01 on 1 January
    // 2008, whose year element is 28.
    ticks (3);
    EXPECT_EQ (rtc_read (), (rtc_bytes{28, 1, 1, 0, 0, 1}));
}
} // namespace
