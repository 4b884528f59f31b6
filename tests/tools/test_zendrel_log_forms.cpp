// zendrel-log's output forms as a user meets them: the KML's times and
// stretches as gpsbabel reads them back, the GeoJSON as a JSON parser reads
// it beside the GPX, and the text of a card in a file and on a terminal.
// What is expected comes from the recordings, read here independently of
// the tool, and from the field's own tools.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/mod_gpsformat.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"
#include "support/process.h"
#include "support/recordings.h"
#include "zendrel_log_support.h"

namespace
{
// The stretches GPX splits a track into: after a fix lost, or more than a
// minute without a record (or the time going back).
std::vector<std::size_t> stretch_sizes (const std::vector<gga_fix> &fixes)
{
    // One size per stretch, in order. The sum of the sizes is the number of fixes, and no fixes
    // give an empty list.
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < fixes.size (); i++)
    {
        // The step is taken modulo a day, so midnight does not split a track: from 86399 s to 1 s
        // is 1 - 86399 + 86400 = 2 s. A clock going back 10 s comes out as 86390 s, which is over
        // the limit and starts a new stretch without a test of its own.
        const double dt = i == 0 ? 0 : std::fmod (fixes [i].secs - fixes [i - 1].secs + 86400.0, 86400.0);
        // A step of exactly 60 s still belongs to the same stretch. The first fix opens one
        // whatever its flags, so back () below has an element to count in.
        if (i == 0 || fixes [i].fix_lost_before || dt > 60)
            sizes.push_back (0);
        sizes.back ()++;
    }
    return sizes;
}

// "20:26:41.5" or "20:26:41.500" (gpsbabel's unicsv): seconds of the day.
double clock_seconds (const std::string &hhmmss)
{
    // Works by fixed columns, so hours and minutes need two digits each, while the seconds run to
    // the end of the text with any decimals: "20:26:41.5" gives 72000 + 1560 + 41.5 = 73601.5.
    return std::stod (hhmmss.substr (0, 2)) * 3600 + std::stod (hhmmss.substr (3, 2)) * 60 +
           std::stod (hhmmss.substr (6));
}

// Gives each test the list of recordings and a directory for what it writes. GoogleTest builds a
// new fixture object per test, so names such as track.kml can be used again in another test.
class ZendrelLogForms : public EmuManual
{
  protected:
    // The base class is set up first, as the tool is run through the emulator support. A skip
    // raised here keeps the test body from running at all, so the bodies may take it that there
    // are recordings.
    void SetUp () override
    {
        EmuManual::SetUp ();
        recordings = recorded_nmea_files ();
        if (recordings.empty ())
            GTEST_SKIP () << "recordings not found in " << recordings_dir ();
    }

    std::vector<std::filesystem::path> recordings;
    temp_dir dir;
};

TEST_F (ZendrelLogForms, KmlOfEveryRecordingHoldsItsTimesAndStretchesAsGpsbabelReadsThem)
{
    if (!have_command ("gpsbabel") || !have_command ("xmllint"))
        GTEST_SKIP () << "gpsbabel or xmllint missing";
    // The number is exact because the floors at the end (15 timed, 2 split) are meant for this
    // set. Adding or removing a recording means changing it here and looking at those floors
    // again.
    ASSERT_EQ (recordings.size (), 19U);
    std::size_t timed = 0, split = 0;
    for (const std::filesystem::path &file : recordings)
    {
        SCOPED_TRACE (file.filename ().string ());
        const std::vector<gga_fix> expected = gga_fixes (read_whole_file (file));
        const std::vector<std::size_t> stretches = stretch_sizes (expected);
        const std::string kml = dir.file ("track.kml"), gpx = dir.file ("track.gpx");
        // Both forms come from the same recording, so the GPX can serve as the reference for
        // dates, which gga_fix is not used for here. The two files are written over for each
        // recording.
        for (const auto &[form, out] : {std::pair{"kml", kml}, std::pair{"gpx", gpx}})
        {
            const process_result r = run_tool ({"--to", form, "-o", out, file.string ()});
            ASSERT_TRUE (r.status == 0 || r.status == 1) << r.err; // some hold damaged sentences
        }
        // With --noout xmllint only parses, so this checks that the KML is well-formed XML, apart
        // from what gpsbabel makes of it.
        EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", kml}).status, 0);
        // Converts one file to another format on standard output, tracks only (-t). The status is
        // checked with EXPECT because ASSERT cannot be used in a function that returns a value;
        // after a failure the size checks below stop the test.
        const auto babel = [] (const std::string &format, const std::string &in, const std::string &to)
        {
            const process_result b =
                run_process ({"/usr/bin/env", "gpsbabel", "-t", "-i", format, "-f", in, "-o", to, "-F", "-"});
            EXPECT_EQ (b.status, 0) << b.err;
            return b.out;
        };
        const auto points = csv_rows (babel ("kml", kml, "unicsv"));
        const auto gpx_points = csv_rows (babel ("gpx", gpx, "unicsv"));
        // These must be ASSERTs: the loop below uses one index for all three lists, so a missing
        // point would read past an end.
        ASSERT_EQ (points.size (), expected.size ());
        ASSERT_EQ (gpx_points.size (), expected.size ());
        bool times = false;
        for (std::size_t i = 0; i < points.size (); i++)
        {
            SCOPED_TRACE ("point " + std::to_string (i));
            // One unit of the sixth decimal is allowed, for coordinates rounded to different last
            // digits. The little extra keeps a difference of just that unit from failing through
            // floating-point error.
            EXPECT_NEAR (std::stod (points [i].at ("Latitude")), expected [i].lat, 1.0000001e-6);
            EXPECT_NEAR (std::stod (points [i].at ("Longitude")), expected [i].lon, 1.0000001e-6);
            // The same date and time as the GPX's, and the time of day the
            // receiver said.
            const std::string time = points [i].count ("Time") ? points [i].at ("Time") : "";
            // The column may be absent altogether when a track has no times, and at () would throw
            // then. Absent and empty are treated alike, as "no time".
            const std::string gpx_time = gpx_points [i].count ("Time") ? gpx_points [i].at ("Time") : "";
            EXPECT_EQ (time, gpx_time);
            EXPECT_EQ (points [i].count ("Date") ? points [i].at ("Date") : "",
                       gpx_points [i].count ("Date") ? gpx_points [i].at ("Date") : "");
            if (!time.empty ())
            {
                times = true;
                // Half a millisecond lets 41.5 and 41.500 agree but not two times that differ by a
                // millisecond. This compares with the NMEA sentence itself, so an error shared by
                // the KML and the GPX is still found.
                EXPECT_NEAR (clock_seconds (time), expected [i].secs, 0.0005) << time;
            }
        }
        // gpsbabel makes a track of each gx:Track or LineString.
        EXPECT_EQ (occurrences (babel ("kml", kml, "gpx"), "<trk>"), stretches.size ());
        // Recordings are counted here, not points: one point with a time is enough for a recording
        // to count as timed.
        timed += times ? 1 : 0;
        split += stretches.size () > 1 ? 1 : 0;
    }
    // Most recordings hold dates (ZDA or RMC), some lose their fix or pause.
    EXPECT_GE (timed, 15U);
    // Without these floors the test could pass on tracks that have no times or are never split,
    // and so show nothing about either.
    EXPECT_GE (split, 2U);
}

TEST_F (ZendrelLogForms, KmlOfACsvLogHasTheTimesOfTheDateGivenAndNoneWithout)
{
    if (!have_command ("gpsbabel"))
        GTEST_SKIP () << "gpsbabel missing";
    // The firmware's own text CSV records of a recording, times of day only.
    const std::filesystem::path file = recordings_dir () / "gpsd-mt3339-gp-zda.log";
    // The firmware's formatter is called directly in the test's process and keeps its state
    // between calls, hence reset, then init, then one process call per line.
    gps_format_reset ();
    // Takes GGA for the positions and ZDA for the time, and writes the fields in the order lon,
    // lat, alt, tim. The last member chooses text here; binary_log () sets it to TRUE for binary
    // records.
    const gps_config_format_t config{gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", FALSE};
    ASSERT_TRUE (gps_format_init (&config));
    std::string log;
    std::istringstream lines (read_whole_file (file));
    std::string line;
    std::array<unsigned char, GPS_LINE_SIZE> buffer;
    while (std::getline (lines, line))
    {
        // Clearing the whole buffer for each line removes what a longer line before it, or the
        // formatter's output, left behind.
        buffer.fill (0);
        // At most size - 1 characters are copied, so the last byte stays zero and the text is
        // terminated even when a line is cut. getline takes off the '\n' but leaves a '\r'.
        std::copy_n (line.begin (), std::min (line.size (), buffer.size () - 1), buffer.begin ());
        // The formatter writes its output over the input in the same buffer and returns the number
        // of bytes. A return of 0 adds nothing to the log.
        log.append (reinterpret_cast<const char *> (buffer.data ()),
                    gps_format_process (buffer.data (), buffer.size ()));
    }
    write_file (dir.file ("GPS00000.TXT"), log);
    // The expected points are read from the NMEA recording and not from the CSV made of it, so the
    // whole way through formatter, tool and gpsbabel is under test.
    const std::vector<gga_fix> expected = gga_fixes (read_whole_file (file));
    // The same log is converted twice, and only the arguments differ. The date is written with
    // slashes, as gpsbabel prints it, though the option takes it with dashes.
    const struct
    {
        const char *legend;
        std::vector<std::string> args;
        const char *date; // gpsbabel's, of every point; empty: no times
    } rows [] = {
        {"with --date", {"--date", "2015-04-13"}, "2015/04/13"},
        {"without a date", {}, ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::vector<std::string> args = row.args;
        args.insert (args.end (), {"--to", "kml", "-o", dir.file ("track.kml"), dir.file ("GPS00000.TXT")});
        ASSERT_EQ (run_tool (args).status, 0);
        const process_result b = run_process ({"/usr/bin/env", "gpsbabel", "-t", "-i", "kml", "-f",
                                               dir.file ("track.kml"), "-o", "unicsv", "-F", "-"});
        const auto points = csv_rows (b.out);
        // A failed gpsbabel run shows up here too, as its output would not hold the expected
        // number of rows.
        ASSERT_EQ (points.size (), expected.size ());
        for (std::size_t i = 0; i < points.size (); i++)
        {
            SCOPED_TRACE ("point " + std::to_string (i));
            // Checked for every point in both rows: with no date given, a missing Date column
            // counts as the empty text that is expected.
            EXPECT_EQ (points [i].count ("Date") ? points [i].at ("Date") : "", row.date);
            // The time is looked up only where a date was given; without one there may be no Time
            // column, and at () would throw.
            if (*row.date != '\0')
            {
                EXPECT_NEAR (clock_seconds (points [i].at ("Time")), expected [i].secs, 0.0005);
            }
        }
    }
}

// Reads GeoJSON documents (the arguments) with python3's json module, checks
// each as RFC 7946 lays it out, and prints a line per position: "document
// name feature line lon lat ele time" (ele and time "-" where there is none);
// a line of one position written as two equal ones is printed once. Prints
// "bad: ..." and exits 1 where a document breaks a rule.
const char *const geojson_reader = R"(
import json, sys
def bad(what):
    print("bad: " + what); sys.exit(1)
def no_constant(name):
    bad("non-JSON number " + name)
def position(p):
    if not isinstance(p, list) or len(p) not in (2, 3) or not all(isinstance(v, (int, float)) for v in p):
        bad("position " + repr(p))
    if not (-180 <= p[0] <= 180 and -90 <= p[1] <= 90):
        bad("position off the globe " + repr(p))
    return p
def read(d, path):
    doc = json.load(open(path, encoding="utf-8"), parse_constant=no_constant)
    if doc.get("type") != "FeatureCollection" or not isinstance(doc.get("features"), list):
        bad("no FeatureCollection in " + path)
    for f, feature in enumerate(doc["features"]):
        if feature.get("type") != "Feature" or "geometry" not in feature:
            bad("feature %d" % f)
        props = feature.get("properties")
        if not isinstance(props, dict) or not isinstance(props.get("name"), str):
            bad("feature %d has no name" % f)
        g = feature["geometry"]
        times = props.get("coordTimes")
        if g["type"] == "Point":
            lines = [[g["coordinates"]]]
            times = [[props.get("time")]]
        elif g["type"] == "LineString":
            lines = [g["coordinates"]]
            times = [times] if times is not None else None
        elif g["type"] == "MultiLineString":
            lines = g["coordinates"]
        else:
            bad("geometry " + g["type"])
        if times is None:
            times = [[None] * len(l) for l in lines]
        if len(times) != len(lines) or any(len(t) != len(l) for t, l in zip(times, lines)):
            bad("coordTimes not laid out as the coordinates")
        for k, (line, ts) in enumerate(zip(lines, times)):
            if g["type"] != "Point" and len(line) < 2:
                bad("a line of fewer than two positions")
            if len(line) == 2 and line[0] == line[1] and ts[0] == ts[1]:
                line, ts = line[:1], ts[:1]
            for p, t in zip(line, ts):
                p = position(p)
                if t is not None and not isinstance(t, str):
                    bad("time " + repr(t))
                print(d, props["name"], f, k, repr(p[0]), repr(p[1]), repr(p[2]) if len(p) > 2 else "-", t or "-")
for d, path in enumerate(sys.argv[1:]):
    read(d, path)
)";

// One line printed by the reader script, with the fields in the same order as it prints them.
struct geojson_point
{
    std::string name;
    // Both count from 0: the feature within its document and the line within its feature. A new
    // line is therefore known by a change in either number, as line may be 0 again in the next
    // feature.
    std::size_t feature, line;
    double lon, lat;
    // Kept as text because the script prints "-" for a value that is not there, which could not be
    // read into a number.
    std::string ele, time;
};

// The positions of each document, read by the script above.
std::vector<std::vector<geojson_point>> read_geojson (const std::vector<std::string> &paths,
                                                      const std::string &script)
{
    // The order of the paths matters: the script numbers its arguments from 0, and that number
    // leads each printed line and becomes the index into the result.
    std::vector<std::string> args{"/usr/bin/env", "python3", script};
    args.insert (args.end (), paths.begin (), paths.end ());
    const process_result r = run_process (args);
    // The script prints "bad: ..." last and then exits, so the end of the output holds the reason.
    // Taking the smaller of size and 300 keeps the subtraction from wrapping when the output is
    // short.
    EXPECT_EQ (r.status, 0) << r.out.substr (r.out.size () - std::min<std::size_t> (r.out.size (), 300))
                            << r.err;
    // Sized by the paths and not by the output, so a document without positions still has its own,
    // empty, entry and the indexes stay in step with the caller's.
    std::vector<std::vector<geojson_point>> points (paths.size ());
    std::istringstream lines (r.out);
    std::size_t document = 0;
    geojson_point p;
    // Fields are separated by white space, so a feature's name must not contain any. Reading ends
    // at the first line that does not fit, such as one starting with "bad:".
    while (lines >> document >> p.name >> p.feature >> p.line >> p.lon >> p.lat >> p.ele >> p.time)
        if (document < points.size ())
            points [document].push_back (p);
    return points;
}

// gpsbabel's unicsv date and time as RFC 3339 ("2015/04/13", "20:26:41.500"
// to "2015-04-13T20:26:41.5Z").
std::string iso_time (const std::map<std::string, std::string> &row)
{
    // "-" is what the reader script prints for a missing time, so the two sides can be compared as
    // plain text.
    if (!row.count ("Date") || !row.count ("Time") || row.at ("Date").empty ())
        return "-";
    std::string date = row.at ("Date");
    std::replace (date.begin (), date.end (), '/', '-');
    std::string time = row.at ("Time");
    // Zeros are removed only behind a decimal point; otherwise "20:26:40" would turn into
    // "20:26:4".
    if (time.find ('.') != std::string::npos)
    {
        while (time.back () == '0')
            time.pop_back ();
        // A fraction of nothing but zeros leaves its point behind: "20:26:41.000" becomes
        // "20:26:41." and then "20:26:41".
        if (time.back () == '.')
            time.pop_back ();
    }
    return date + "T" + time + "Z";
}

TEST_F (ZendrelLogForms, GeoJsonIsAFeatureCollectionWithTheGpxPointsAndStretches)
{
    if (!have_command ("gpsbabel") || !have_command ("python3"))
        GTEST_SKIP () << "gpsbabel or python3 missing";
    const std::string script = dir.file ("read_geojson.py");
    write_file (script, geojson_reader);
    // Every recording alone (one without fixes gives no feature), then a
    // card of three of them (a log that is no log among them gives none).
    std::filesystem::create_directory (dir.file ("card"));
    const char *const on_card [] = {"gpsd-mt3339-gp-zda.log", "gpsd-quectel-nz-south-signal-loss.log",
                                    "gpsd-ublox-lea-5h-negative-alt.log"};
    // The recordings get the names of logs on a card, numbered in the order of the list, so the
    // names expected below follow from the index.
    for (std::size_t i = 0; i < std::size (on_card); i++)
        std::filesystem::copy_file (recordings_dir () / on_card [i],
                                    dir.file ("card/GPS0000" + std::to_string (i) + ".TXT"));
    write_file (dir.file ("card/GPS00003.TXT"), "neither NMEA nor records\r\n");
    // Each input path goes with the names of the features expected from it, in order. A recording
    // alone is named after its file, and one without a GGA fix expects an empty list.
    std::vector<std::pair<std::string, std::vector<std::string>>> inputs;
    for (const std::filesystem::path &file : recordings)
        inputs.push_back ({file.string (), gga_fixes (read_whole_file (file)).empty ()
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{file.filename ().string ()}});
    inputs.push_back ({dir.file ("card"), {"GPS00000.TXT", "GPS00001.TXT", "GPS00002.TXT"}});
    // A fix alone between two losses: a stretch of one position.
    std::string lone;
    // The fix quality of seven sentences one second apart, "0" being a lost fix. The stretches are
    // 2, 1 and 2 positions long; the middle one is the case of interest, since a GeoJSON line
    // needs two positions.
    const char *const fixes [] = {"1", "1", "0", "1", "0", "1", "1"};
    for (std::size_t i = 0; i < std::size (fixes); i++)
    {
        const std::string body = "GPGGA,12000" + std::to_string (i) + ",4807.0" + std::to_string (i) +
                                 "0,N,01131.000,E," + fixes [i] + ",08,0.9,545.4,M,46.9,M,,";
        // The NMEA checksum is the XOR of the characters between '$' and '*'. It is worked out
        // here because the time, the latitude and the quality change with i.
        unsigned int sum = 0;
        for (const char c : body)
            sum ^= static_cast<unsigned char> (c);
        // Room for '*', two hexadecimal digits, CR, LF and the closing zero, six bytes in all; the
        // XOR of ASCII characters never needs a third digit.
        char tail [8];
        std::snprintf (tail, sizeof tail, "*%02X\r\n", sum);
        lone += "$" + body + tail;
        // One ZDA with the time of the first fix gives the log its date, so its points are
        // compared with full dates and times.
        if (i == 0)
            lone += "$GPZDA,120000.00,15,12,2026,00,00*64\r\n";
    }
    write_file (dir.file ("lone.nmea"), lone);
    inputs.push_back ({dir.file ("lone.nmea"), {"lone.nmea"}});
    std::vector<std::string> documents;
    for (std::size_t k = 0; k < inputs.size (); k++)
    {
        SCOPED_TRACE (inputs [k].first);
        // Numbered by the index of the input, because all documents are read together after this
        // loop and must not overwrite each other. documents [k], and later read [k], belong to
        // inputs [k].
        documents.push_back (dir.file ("track" + std::to_string (k) + ".geojson"));
        const std::string gpx = dir.file ("track" + std::to_string (k) + ".gpx");
        for (const auto &[form, out] : {std::pair{"geojson", documents.back ()}, std::pair{"gpx", gpx}})
        {
            const process_result r = run_tool ({"--to", form, "-o", out, inputs [k].first});
            ASSERT_TRUE (r.status == 0 || r.status == 1) << r.err;
        }
    }
    // python once for every document: it is most of the test's time.
    const std::vector<std::vector<geojson_point>> read = read_geojson (documents, script);
    std::size_t multi = 0;
    for (std::size_t k = 0; k < inputs.size (); k++)
    {
        const auto &[input, names] = inputs [k];
        SCOPED_TRACE (input);
        const std::string gpx = dir.file ("track" + std::to_string (k) + ".gpx");
        const std::vector<geojson_point> &points = read [k];
        const process_result b = run_process (
            {"/usr/bin/env", "gpsbabel", "-t", "-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", "-"});
        ASSERT_EQ (b.status, 0) << b.err;
        const auto gpx_points = csv_rows (b.out);
        // An input without fixes passes with 0 on both sides. For the others the equal sizes are
        // what allows one index for both lists.
        ASSERT_EQ (points.size (), gpx_points.size ());
        for (std::size_t i = 0; i < points.size (); i++)
        {
            SCOPED_TRACE ("point " + std::to_string (i));
            EXPECT_NEAR (points [i].lat, std::stod (gpx_points [i].at ("Latitude")), 1.0000001e-6);
            EXPECT_NEAR (points [i].lon, std::stod (gpx_points [i].at ("Longitude")), 1.0000001e-6);
            const std::string ele = gpx_points [i].count ("Altitude") ? gpx_points [i].at ("Altitude") : "";
            // A point without altitude must have no third coordinate at all, which the script
            // shows as "-"; a 0 in its place would fail.
            if (ele.empty ())
            {
                EXPECT_EQ (points [i].ele, "-");
            }
            else
            {
                // The tolerance of 0.05 is half a unit of the first decimal, enough for altitudes
                // written with different numbers of decimals.
                EXPECT_NEAR (std::stod (points [i].ele), std::stod (ele), 0.05);
            }
            EXPECT_EQ (points [i].time, iso_time (gpx_points [i]));
        }
        // One feature per log, named after it, with a line per GPX segment.
        std::vector<std::string> features;
        std::size_t lines = 0;
        for (std::size_t i = 0; i < points.size (); i++)
        {
            // Points come out in document order, so a feature starts where the number differs from
            // the point before. Comparing numbers rather than names keeps two features of the same
            // name apart.
            if (i == 0 || points [i].feature != points [i - 1].feature)
                features.push_back (points [i].name);
            if (i == 0 || points [i].feature != points [i - 1].feature ||
                points [i].line != points [i - 1].line)
                lines++;
        }
        // Compares names, number and order at once. For the card this also shows that
        // GPS00003.TXT, which holds no log, gave no feature.
        EXPECT_EQ (features, names);
        const std::string gpx_text = read_whole_file (gpx);
        // A stretch of one position counts as one line here as in the GPX, because the script
        // prints its doubled position once but still under its own line number.
        EXPECT_EQ (lines, occurrences (gpx_text, "<trkseg>"));
        EXPECT_EQ (features.size (), occurrences (gpx_text, "<trk>"));
        // More lines than features means that some feature has several, which is the
        // MultiLineString case. The lone.nmea input brings one such document, with three lines in
        // one feature.
        multi += lines > features.size () ? 1 : 0;
    }
    EXPECT_GE (multi, 2U);
}

// The firmware's binary CSV records of a recording (lat,lon,tim).
std::string binary_log (const std::string &recording)
{
    // Runs the formatter as the CSV test does, but with binary records and a closing call. The
    // field list has to agree with the GPSCONFG.TXT that the card test writes, as the tool is
    // given the layout there.
    gps_format_reset ();
    const gps_config_format_t config{gps_config_format_csv, "gga,zda", "lat,lon,tim", TRUE};
    EXPECT_TRUE (gps_format_init (&config));
    std::string out;
    std::istringstream lines (recording);
    std::string line;
    std::array<unsigned char, GPS_LINE_SIZE> buffer;
    while (std::getline (lines, line))
    {
        buffer.fill (0);
        std::copy_n (line.begin (), std::min (line.size (), buffer.size () - 1), buffer.begin ());
        out.append (reinterpret_cast<const char *> (buffer.data ()),
                    gps_format_process (buffer.data (), buffer.size ()));
    }
    // After the last line the formatter may have a byte left to write; it puts it at the start of
    // the buffer and returns 1. Without it the log would lack its end.
    if (gps_format_term (buffer.data (), buffer.size ()) == 1)
        out += static_cast<char> (buffer [0]);
    return out;
}

TEST_F (ZendrelLogForms, TextOfACardNamesEachLogAndKeepsBinaryAndControlBytesOffATerminal)
{
    // A card of an NMEA log, a binary CSV log (the card's settings) and a
    // KML log with escape sequences (7-bit and 8-bit) in a damaged line.
    const std::string nmea = read_whole_file (recordings_dir () / "gpsd-mt3339-gp-zda.log");
    const std::string binary = binary_log (nmea);
    // Guards the checks below against a formatter that gives next to nothing, when a binary log
    // would hardly be tested.
    ASSERT_GT (binary.size (), 50U);
    std::string kml;
    // Counting from 10 to 49 keeps every number at two digits, so all the lines have the same
    // shape. The damaged line follows the 21st. Its literal is in two pieces because a hex escape
    // takes every hex digit after it, and "\x9b2" would be read as one.
    for (int i = 0; i < 40; i++)
        kml += "-121.3141" + std::to_string (10 + i) + ",44.0688" + std::to_string (10 + i) + ",11" +
               std::to_string (10 + i) + "\r\n" +
               (i == 20 ? "x\x1b[2J\x9b"
                          "2J\r\n"
                        : "");
    const std::string card = dir.file ("card");
    std::filesystem::create_directory (card);
    // Binary records do not carry their layout, so the settings on the card name the fields, the
    // same as in binary_log ().
    write_file (card + "/GPSCONFG.TXT",
                "format = csv\r\nformat_csv_content = lat,lon,tim\r\nformat_csv_encoding = binary\r\n");
    write_file (card + "/GPS00000.TXT", nmea);
    write_file (card + "/GPS00001.TXT", binary);
    write_file (card + "/GPS00002.TXT", kml);

    // To a file: every log's bytes, each under a line naming it.
    const process_result r = run_tool ({"--to", "text", "-o", dir.file ("card.txt"), card});
    EXPECT_TRUE (r.status == 0 || r.status == 1) << r.err;
    std::string expected = "==> GPS00000.TXT <==\n" + nmea;
    // A line break goes in before a name only where the log before it does not end with one.
    // Binary records can end in any byte, so this cannot be taken for granted.
    expected += (expected.back () == '\n' ? "" : "\n") + std::string ("==> GPS00001.TXT <==\n") + binary;
    expected += (expected.back () == '\n' ? "" : "\n") + std::string ("==> GPS00002.TXT <==\n") + kml;
    // Compared inside EXPECT_TRUE so that a failure does not print both texts, binary records and
    // escape sequences included.
    EXPECT_TRUE (read_whole_file (dir.file ("card.txt")) == expected) << "the text differs";

    // On a terminal (script gives the tool one): the binary log is a line
    // saying so, and no byte drives the terminal.
    if (!have_command ("script"))
        GTEST_SKIP () << "script (util-linux) missing: the terminal is not tried";
    std::string command;
    // script takes the command as a single string for a shell, so each word is put in single
    // quotes to keep blanks in paths together. A word must not contain a single quote itself.
    for (const std::string &word : emulated_command_direct ({ZENDREL_LOG_BINARY, "--to", "text", card}))
        command += (command.empty () ? "'" : " '") + word + "'";
    // -q leaves out script's own messages, -e passes on the tool's exit status for the check
    // below, and -c names the command. The typescript goes to /dev/null, as the output is read
    // from script itself.
    const process_result t = run_process ({"/usr/bin/env", "script", "-qec", command, "/dev/null"});
    EXPECT_TRUE (t.status == 0 || t.status == 1) << t.out;
    std::string shown = t.out;
    // The CRs of the logs themselves go as well, which is why they are also taken out of the NMEA
    // text before it is looked for.
    std::erase (shown, '\r'); // the terminal's line ends
    const std::size_t names [] = {shown.find ("==> GPS00000.TXT <==\n"),
                                  shown.find ("==> GPS00001.TXT <==\n"),
                                  shown.find ("==> GPS00002.TXT <==\n")};
    // The positions are used as offsets below, so a name that is not found has to end the test
    // here.
    for (const std::size_t at : names)
        ASSERT_NE (at, std::string::npos) << shown.substr (0, 400);
    EXPECT_TRUE (names [0] < names [1] && names [1] < names [2]);
    // 21 is the length of "==> GPS00001.TXT <==\n", so this cuts out the one line after the name,
    // without its line end. The notice must give the exact size of the log.
    EXPECT_EQ (shown.substr (names [1] + 21, shown.find ('\n', names [1] + 21) - names [1] - 21),
               "(" + std::to_string (binary.size ()) +
                   " bytes of binary records, not shown on a terminal: give -o FILE, or --to csv)");
    std::string nmea_lines = nmea;
    std::erase (nmea_lines, '\r');
    EXPECT_NE (shown.find (nmea_lines.substr (0, 200)), std::string::npos);
    // Each control byte is replaced by one '?' and the printable rest stays: ESC and 0x9B are
    // gone, while "[2J" and "2J" are left as harmless text.
    EXPECT_NE (shown.find ("x?[2J?2J\n"), std::string::npos);
    // Goes through the whole output, not just the damaged line. The casts matter where char is
    // signed: bytes from 0x80 up would be negative and pass the second comparison.
    for (const char c : shown)
        ASSERT_FALSE ((static_cast<unsigned char> (c) < 0x20 && c != '\n' && c != '\t') ||
                      static_cast<unsigned char> (c) >= 0x7F)
            << "control byte " << static_cast<int> (static_cast<unsigned char> (c));
}
} // namespace
