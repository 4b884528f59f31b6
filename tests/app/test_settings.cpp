// The application's settings: the generated GPSCONFG.TXT, the validators'
// boundaries and the pipeline configuration built from the values.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mod_settings.h"
#include "config/config_fixture.h"
#include "gpsconfg_default.h"
#include "storage/fat_helpers.h"
#include "util/mod_util.h"

namespace
{
// The items' values as the program starts, to put back before every test.
std::vector<std::string> settings_snapshot ()
{
    // One entry is added per item, so entry i belongs to item i of the table; settings_restore
    // depends on that. An item type added later needs a case here too, or the entries behind it
    // move up by one.
    std::vector<std::string> values;
    for (unsigned int i = 0; i < cfg_config.item_size; i++)
    {
        const cfg_item_t &item = cfg_config.item_list [i];
        switch (item.type)
        {
            case t_string:
                // The array is copied at its full size, not up to the terminator, so putting it
                // back also restores the bytes behind the text. The std::string is only a byte
                // container here and may hold NULs.
                values.emplace_back (*item.data.d_string, sizeof (cfg_data_string_t));
                break;
            case t_integer:
                // Numbers are kept as their raw bytes, which lets one vector hold items of
                // different types and one memcpy put them back.
                values.emplace_back (reinterpret_cast<const char *> (item.data.d_integer),
                                     sizeof (cfg_data_integer_t));
                break;
            case t_boolean:
                values.emplace_back (reinterpret_cast<const char *> (item.data.d_boolean),
                                     sizeof (cfg_data_boolean_t));
                break;
        }
    }
    return values;
}

// Filled during static initialisation, before any test body has run. A snapshot taken later could
// hold what an earlier test had stored.
const std::vector<std::string> settings_at_start = settings_snapshot ();

// cfg_init_args stores into global values that outlive a test, so the fixtures call this around
// each test and the loops over rows call it before each row.
void settings_restore ()
{
    for (unsigned int i = 0; i < cfg_config.item_size; i++)
    {
        const cfg_item_t &item = cfg_config.item_list [i];
        // Must pick the same storage as settings_snapshot did for the item: the last branch takes
        // whatever is neither string nor integer as a boolean.
        void *storage = item.type == t_string    ? static_cast<void *> (*item.data.d_string)
                        : item.type == t_integer ? static_cast<void *> (item.data.d_integer)
                                                 : static_cast<void *> (item.data.d_boolean);
        // The length comes from the snapshot, which took the whole storage of the item, so nothing
        // of a longer value stored since then remains.
        std::memcpy (storage, settings_at_start [i].data (), settings_at_start [i].size ());
    }
}

// The result of the lookup is dereferenced at once, so the name must be in the table and belong to
// a string item. The text is copied up to its terminator and stays valid after a restore.
std::string setting_string (const char *name)
{
    return *cfg_data_get (&cfg_config, name)->d_string;
}
std::int32_t setting_integer (const char *name)
{
    return *cfg_data_get (&cfg_config, name)->d_integer;
}

// What the pipeline gets with every setting at its default.
gps_config_t expected_defaults ()
{
    // Starts from all zeros, so a member not named below is expected to be zero or null.
    gps_config_t c{};
    c.input.interval = 1;
    c.format.format = gps_config_format_kml;
    c.format.nmea_sentences = "gga,zda";
    c.format.csv_content = "lon,lat,alt,tim";
    c.format.csv_binary = FALSE;
    c.format.talkers = gps_config_talkers_gp;
    c.output.file.enabled = TRUE;
    c.output.file.buffer_size = 512;
    c.output.file.timeout_normal = 0;
    c.output.file.timeout_quiet = 0;
    c.output.pass.enabled = FALSE;
    // Zero because pass mode is off, not because the setting is zero: the rows that turn pass on
    // without giving a speed expect 4800.
    c.output.pass.serial_speed = 0;
    c.output.compress = FALSE;
    c.process.update_rtc = FALSE;
    return c;
}

// Compares member by member and the two strings by their text. A comparison of bytes would fail on
// equal settings, since the mapped strings point at the stored values and the expected ones at
// literals.
void expect_config (const gps_config_t &got, const gps_config_t &want)
{
    EXPECT_EQ (got.input.interval, want.input.interval);
    EXPECT_EQ (got.format.format, want.format.format);
    EXPECT_STREQ (got.format.nmea_sentences, want.format.nmea_sentences);
    EXPECT_STREQ (got.format.csv_content, want.format.csv_content);
    EXPECT_EQ (got.format.csv_binary, want.format.csv_binary);
    EXPECT_EQ (got.format.talkers, want.format.talkers);
    EXPECT_EQ (got.process.update_rtc, want.process.update_rtc);
    EXPECT_EQ (got.output.file.enabled, want.output.file.enabled);
    EXPECT_EQ (got.output.file.buffer_size, want.output.file.buffer_size);
    EXPECT_EQ (got.output.file.timeout_normal, want.output.file.timeout_normal);
    EXPECT_EQ (got.output.file.timeout_quiet, want.output.file.timeout_quiet);
    EXPECT_EQ (got.output.pass.enabled, want.output.pass.enabled);
    EXPECT_EQ (got.output.pass.serial_speed, want.output.pass.serial_speed);
    EXPECT_EQ (got.output.compress, want.output.compress);
}

gps_config_t mapped ()
{
    gps_config_t c;
    // The filler makes a member that app_settings_map leaves unset visible. With zeros it would
    // pass for the zeros that expected_defaults has in the time-outs and the serial speed.
    std::memset (static_cast<void *> (&c), 0xA5, sizeof (c));
    app_settings_map (&c);
    // The two strings in the result point into the settings' storage, so the next restore or load
    // can change them. Compare the result before doing either.
    return c;
}

// Starts each test from the program's own values and puts them back afterwards, so tests of other
// fixtures in the same program don't inherit them. The base class is set up first and torn down
// last.
class Settings : public ConfigHostDir
{
  protected:
    void SetUp () override
    {
        ConfigHostDir::SetUp ();
        settings_restore ();
    }
    void TearDown () override
    {
        settings_restore ();
        ConfigHostDir::TearDown ();
    }
};

TEST_F (Settings, TheTableInItsOrder)
{
    const char *const names [] = {"debug",
                                  "interval",
                                  "format",
                                  "format_nmea_sentences",
                                  "format_csv_content",
                                  "format_csv_encoding",
                                  "format_talkers",
                                  "mode",
                                  "mode_file_buffer_size",
                                  "mode_file_buffer_timeout_normal",
                                  "mode_file_buffer_timeout_quiet",
                                  "mode_pass_serial_speed",
                                  "compress",
                                  "update_rtc"};
    // An ASSERT, because the loop below reads 14 entries and would run past the end of a shorter
    // table.
    ASSERT_EQ (cfg_config.item_size, 14u);
    EXPECT_STREQ (cfg_config.filename, "GPSCONFG.TXT");
    for (unsigned int i = 0; i < 14; i++)
    {
        EXPECT_STREQ (cfg_config.item_list [i].name, names [i]);
        // Compares addresses: the lookup has to give the item's own data, not a copy. It would
        // also show a name that occurs twice, as one lookup cannot give both entries.
        EXPECT_EQ (cfg_data_get (&cfg_config, names [i]), &cfg_config.item_list [i].data);
    }
}

TEST_F (Settings, ACardWithoutTheFileGetsItWritten)
{
    // No file has been written at this point, so this first call generates it. The second call
    // below then finds the file and takes the loading path.
    EXPECT_TRUE (cfg_init_args (&cfg_config));
    EXPECT_EQ (host_read ("GPSCONFG.TXT"), gpsconfg_default);
    expect_config (mapped (), expected_defaults ());
    EXPECT_EQ (setting_string ("debug"), "trace");

    // The file it wrote loads back to the same values.
    const std::string out = CFG_TRACED (EXPECT_TRUE (cfg_init_args (&cfg_config)));
    // The length in the message is that of the whole default text, so the file was read to its
    // end.
    EXPECT_NE (out.find ("cfg_init: loaded config; filename = GPSCONFG.TXT, length = " +
                         std::to_string (gpsconfg_default.size ()) + "\n"),
               std::string::npos);
    EXPECT_EQ (out.find ("refused"), std::string::npos) << out;
    expect_config (mapped (), expected_defaults ());
    EXPECT_EQ (host_read ("GPSCONFG.TXT"), gpsconfg_default);
}

TEST_F (Settings, TheValidatorsBoundaries)
{
    // The setting is given without the "--cfg_" that the loop puts before it, and accepted is the
    // result expected from cfg_init_args.
    struct row
    {
        const char *setting;
        boolean accepted;
    };
    // Words match in any case but only whole, and format takes a single word where mode takes a
    // list. Sizes run from 64 to 24576 with 0 allowed besides: 24k is 24 * 1024 = 24576, 25k is
    // 25600. The numbers beyond 32 bits are chosen to wrap to accepted ones: 4294967360 is 2^32 +
    // 64, 4294972096 is 2^32 + 4800, and both 4294967297 and -4294967295 would become 1.
    const row rows [] = {
        {"debug=none", TRUE},
        {"debug=trace", TRUE},
        {"debug=diag", TRUE},
        {"debug=Trace", TRUE},
        {"debug=tra", FALSE},
        {"debug=traces", FALSE},
        {"interval=1", TRUE},
        {"interval=5m", TRUE},
        {"interval=0", FALSE},
        {"interval=-1", FALSE},
        {"interval=4g", FALSE},
        {"interval=1k", FALSE},
        {"format=raw", TRUE},
        {"format=nmea", TRUE},
        {"format=KML", TRUE},
        {"format=csv", TRUE},
        {"format=gpx", FALSE},
        {"format=kml,csv", FALSE},
        {"format_nmea_sentences=rmc,gga,gll,vtg,gsv,gsa,zda", TRUE},
        {"format_nmea_sentences=***", TRUE},
        {"format_nmea_sentences=GGA,Zda", TRUE},
        {"format_nmea_sentences=gga,xyz", FALSE},
        {"format_nmea_sentences=gg", FALSE},
        {"format_nmea_sentences=gga,,zda", FALSE},
        {"format_csv_content=lon,lat,alt,tim,dat", TRUE},
        {"format_csv_content=alt", TRUE},
        {"format_csv_content=lon,speed", FALSE},
        {"format_csv_encoding=text", TRUE},
        {"format_csv_encoding=BINARY", TRUE},
        {"format_csv_encoding=bin", FALSE},
        {"format_csv_encoding=text,binary", FALSE},
        {"format_talkers=gp", TRUE},
        {"format_talkers=ANY", TRUE},
        {"format_talkers=gn", FALSE},
        {"format_talkers=gp,gn", FALSE},
        {"format_talkers=all", FALSE},
        {"mode=file", TRUE},
        {"mode=pass", TRUE},
        {"mode=pass,file", TRUE},
        {"mode=FILE", TRUE},
        {"mode=both", FALSE},
        {"mode=file,disk", FALSE},
        {"mode_file_buffer_size=0", TRUE},
        {"mode_file_buffer_size=63", FALSE},
        {"mode_file_buffer_size=64", TRUE},
        {"mode_file_buffer_size=24576", TRUE},
        {"mode_file_buffer_size=24577", FALSE},
        {"mode_file_buffer_size=24k", TRUE},
        {"mode_file_buffer_size=25k", FALSE},
        {"mode_file_buffer_size=-64", FALSE},
        // A number beyond 32 bits is refused, not wrapped to an accepted one.
        {"mode_file_buffer_size=4g", FALSE},
        {"mode_file_buffer_size=4294967360", FALSE},
        {"mode_pass_serial_speed=4294972096", FALSE},
        {"interval=4294967297", FALSE},
        {"mode_file_buffer_timeout_quiet=-4294967295", FALSE},
        {"mode_file_buffer_timeout_normal=0", TRUE},
        {"mode_file_buffer_timeout_normal=1d", TRUE},
        {"mode_file_buffer_timeout_normal=-1", FALSE},
        {"mode_file_buffer_timeout_quiet=30", TRUE},
        {"mode_file_buffer_timeout_quiet=-1s", FALSE},
        {"mode_pass_serial_speed=1200", TRUE},
        {"mode_pass_serial_speed=2400", TRUE},
        {"mode_pass_serial_speed=4800", TRUE},
        {"mode_pass_serial_speed=9600", TRUE},
        {"mode_pass_serial_speed=19200", TRUE},
        {"mode_pass_serial_speed=38400", TRUE},
        {"mode_pass_serial_speed=57600", TRUE},
        {"mode_pass_serial_speed=115200", TRUE},
        {"mode_pass_serial_speed=4801", FALSE},
        {"mode_pass_serial_speed=0", FALSE},
        {"mode_pass_serial_speed=-4800", FALSE},
        {"mode_pass_serial_speed=230400", FALSE},
        {"compress=yes", TRUE},
        {"compress=maybe", FALSE},
        {"update_rtc=true", TRUE},
        {"update_rtc=1", FALSE},
    };
    // With an empty file present, no default file is generated and the file sets nothing, so the
    // outcome of a row depends on its one argument.
    host_write ("GPSCONFG.TXT", "");
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.setting);
        // Needed before each row: format=csv is accepted and stored, and the refused format=gpx
        // after it would otherwise be compared with defaults while csv is still set.
        settings_restore ();
        EXPECT_EQ (cfg_init_args (&cfg_config, {std::string ("--cfg_") + r.setting}), r.accepted);
        // A refused value leaves the defaults in place.
        if (!r.accepted)
            expect_config (mapped (), expected_defaults ());
    }
}

TEST_F (Settings, StoredValuesOfTheUnitItems)
{
    host_write ("GPSCONFG.TXT", "");
    // The unit letters scale the stored number: k by 1024 for a size, m by 60 and h by 3600 for a
    // time. So 24k is stored as 24576, 2m as 120 and 1h as 3600.
    EXPECT_TRUE (cfg_init_args (&cfg_config, {"--cfg_mode_file_buffer_size=24k", "--cfg_interval=2m",
                                              "--cfg_mode_file_buffer_timeout_quiet=1h"}));
    EXPECT_EQ (setting_integer ("mode_file_buffer_size"), 24576);
    EXPECT_EQ (setting_integer ("interval"), 120);
    EXPECT_EQ (setting_integer ("mode_file_buffer_timeout_quiet"), 3600);
}

TEST_F (Settings, ThePipelineConfiguration)
{
    struct row
    {
        const char *legend;
        std::vector<std::string> settings;
        // Applied to a fresh expected_defaults, so a row states only what its settings change and
        // the other members are still checked against their defaults.
        std::function<void (gps_config_t &)> change;
    };
    const std::vector<row> rows{
        {"defaults", {}, [] (gps_config_t &) {}},
        {"raw", {"format=RAW"}, [] (gps_config_t &c) { c.format.format = gps_config_format_raw; }},
        {"nmea", {"format=Nmea"}, [] (gps_config_t &c) { c.format.format = gps_config_format_nmea; }},
        {"csv", {"format=csv"}, [] (gps_config_t &c) { c.format.format = gps_config_format_csv; }},
        {"nmea sentences and csv content",
         {"format_nmea_sentences=RMC,***", "format_csv_content=dat,tim"},
         [] (gps_config_t &c)
         {
             // The lists are passed on as they were typed, with case and order kept; they are not
             // normalised when stored or mapped.
             c.format.nmea_sentences = "RMC,***";
             c.format.csv_content = "dat,tim";
         }},
        {"binary csv", {"format_csv_encoding=Binary"}, [] (gps_config_t &c) { c.format.csv_binary = TRUE; }},
        {"every talker",
         {"format_talkers=Any"},
         [] (gps_config_t &c) { c.format.talkers = gps_config_talkers_any; }},
        {"the GPS talker", {"format_talkers=GP"}, [] (gps_config_t &) {}},
        {"pass only, the file's values not carried",
         {"mode=pass", "mode_file_buffer_size=1024", "mode_file_buffer_timeout_normal=5"},
         [] (gps_config_t &c)
         {
             // Clears enabled as well as the sizes and time-outs: the 1024 and the 5 given in this
             // row are stored but must not show up in the configuration.
             c.output.file = {};
             c.output.pass.enabled = TRUE;
             c.output.pass.serial_speed = 4800;
         }},
        {"pass and file",
         {"mode=pass,file", "mode_pass_serial_speed=115200", "mode_file_buffer_size=0"},
         [] (gps_config_t &c)
         {
             c.output.pass.enabled = TRUE;
             c.output.pass.serial_speed = 115200;
             // File output stays enabled from the defaults. A buffer size of 0 is a value of its
             // own and must not be replaced by the default 512.
             c.output.file.buffer_size = 0;
         }},
        {"FILE acts like file, the speed not carried",
         {"mode=FILE", "mode_pass_serial_speed=9600"},
         [] (gps_config_t &) {}},
        {"file values",
         {"mode_file_buffer_size=2k", "mode_file_buffer_timeout_normal=1m",
          "mode_file_buffer_timeout_quiet=30"},
         [] (gps_config_t &c)
         {
             // 2k is 2 * 1024 and 1m is 60 seconds; the 30 without a unit is taken as seconds.
             c.output.file.buffer_size = 2048;
             c.output.file.timeout_normal = 60;
             c.output.file.timeout_quiet = 30;
         }},
        {"interval, compression and clock",
         {"interval=1h", "compress=Yes", "update_rtc=t"},
         [] (gps_config_t &c)
         {
             c.input.interval = 3600;
             c.output.compress = TRUE;
             c.process.update_rtc = TRUE;
         }},
    };
    host_write ("GPSCONFG.TXT", "");
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        settings_restore ();
        std::vector<std::string> args;
        for (const std::string &s : r.settings)
            args.push_back ("--cfg_" + s);
        ASSERT_TRUE (cfg_init_args (&cfg_config, args));
        gps_config_t want = expected_defaults ();
        r.change (want);
        const gps_config_t got = mapped ();
        expect_config (got, want);
        // Both sides are char pointers, so this compares addresses, where expect_config has
        // compared the text.
        EXPECT_EQ (got.format.nmea_sentences, *cfg_data_get (&cfg_config, "format_nmea_sentences")->d_string)
            << "points at the stored value";
        EXPECT_EQ (got.format.csv_content, *cfg_data_get (&cfg_config, "format_csv_content")->d_string);
    }
}

TEST_F (Settings, AFileEditedByTheUser)
{
    // Covers what a hand-edited file may contain: comment lines and trailing comments, names in
    // mixed case, blanks around the equals sign and an empty line.
    host_write ("GPSCONFG.TXT", "# my logger\n"
                                "FORMAT = csv   # spreadsheet\n"
                                "format_csv_content=lat,lon\n"
                                "Mode=pass,file\n"
                                "mode_file_buffer_size = 4k\n"
                                "\n"
                                "update_rtc = yes\n");
    // The file says 4k and the argument 8k. The argument wins, hence the 8192 expected below,
    // while the other values of the file stay in force.
    ASSERT_TRUE (cfg_init_args (&cfg_config, {"--cfg_mode_file_buffer_size=8k"}));
    gps_config_t want = expected_defaults ();
    want.format.format = gps_config_format_csv;
    want.format.csv_content = "lat,lon";
    want.output.pass.enabled = TRUE;
    want.output.pass.serial_speed = 4800;
    want.output.file.buffer_size = 8192;
    want.process.update_rtc = TRUE;
    expect_config (mapped (), want);
}

TEST_F (Settings, ARefusedSettingStopsTheLoad)
{
    struct row
    {
        const char *legend;
        const char *file; // nullptr: no file
        std::vector<std::string> args;
        std::string message;
    };
    // The message quotes name and value in angle brackets after the blanks around them are
    // removed: "format_nmea_sentences = gga,xyz" is reported as <gga,xyz>.
    const std::vector<row> rows{
        {"a sentence that is no element",
         "format_nmea_sentences = gga,xyz\n",
         {},
         "cfg_item_decode: refused value: <format_nmea_sentences>, <gga,xyz>\n"},
        {"interval 0", "interval=0\n", {}, "cfg_item_decode: refused value: <interval>, <0>\n"},
        {"an unknown name", "intervall=1\n", {}, "cfg_item_decode: unknown name: <intervall>, <1>\n"},
        {"a refused argument, no file",
         nullptr,
         {"--cfg_mode_pass_serial_speed=4801"},
         "cfg_item_decode: refused value: <mode_pass_serial_speed>, <4801>\n"},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        settings_restore ();
        // Removes the file of the row before, which the row without a file would otherwise load.
        host_remove ("GPSCONFG.TXT");
        if (r.file != nullptr)
            host_write ("GPSCONFG.TXT", r.file);
        // Starts as TRUE so that the check for FALSE can only pass on a value that the call
        // returned.
        boolean result = TRUE;
        const std::string out = CFG_TRACED (result = cfg_init_args (&cfg_config, r.args));
        EXPECT_FALSE (result);
        EXPECT_NE (out.find (r.message), std::string::npos) << out;
        expect_config (mapped (), expected_defaults ());
        if (r.file == nullptr)
        {
            // The argument is refused before a default file is generated, so a failed start leaves
            // the card without one.
            EXPECT_FALSE (host_read ("GPSCONFG.TXT").has_value ()) << "nothing is written";
        }
    }
}

TEST_F (Settings, MappingPrecondition)
{
    // A null pointer halts at the precondition check, whose text is matched here, instead of being
    // written through.
    EXPECT_HALT (app_settings_map (nullptr), "config != NULL");
}

// On card images made by mkfs.fat, as mtools and fsck.fat see them.
class SettingsImage : public FatVolume
{
  protected:
    void SetUp () override
    {
        FatVolume::SetUp ();
        settings_restore ();
    }
    void TearDown () override
    {
        settings_restore ();
        FatVolume::TearDown ();
    }
};

TEST_F (SettingsImage, TheGeneratedFileOnEveryGeometry)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    for (const fat_geometry &geometry : fat_geometries ())
    {
        SCOPED_TRACE (geometry.legend);
        settings_restore ();
        make (geometry);
        mount ();
        // The argument applies to this run only: the file generated alongside it must still hold
        // the default text, without csv.
        EXPECT_TRUE (cfg_init_args (&cfg_config, {"--cfg_format=csv"}));
        // The volume is closed before the image is read from outside, so that what mtools and
        // fsck.fat see is complete.
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        EXPECT_EQ (image_.read ("GPSCONFG.TXT"), gpsconfg_default);
        std::string report;
        EXPECT_TRUE (image_.fsck_clean (&report)) << report;

        // Mounted again, the file is loaded and left as it is.
        settings_restore ();
        // The image is not made anew, so this mount finds the file that the first run generated.
        mount ();
        EXPECT_TRUE (cfg_init_args (&cfg_config));
        expect_config (mapped (), expected_defaults ());
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        EXPECT_EQ (image_.read ("GPSCONFG.TXT"), gpsconfg_default);
    }
}

TEST_F (SettingsImage, AFileCopiedOnWithMtools)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (fat_geometries () [1]);
    // Lines end in CR LF, as an editor on a PC may write them. The CR must not become part of a
    // value: "gga\r" would be refused as a sentence name. The file is put on the image before it
    // is mounted.
    ASSERT_TRUE (image_.write ("GPSCONFG.TXT", "format=nmea\r\nformat_nmea_sentences=gga\r\nmode=pass\r\n"));
    mount ();
    ASSERT_TRUE (cfg_init_args (&cfg_config));
    gps_config_t want = expected_defaults ();
    want.format.format = gps_config_format_nmea;
    want.format.nmea_sentences = "gga";
    want.output.file = {};
    want.output.pass.enabled = TRUE;
    want.output.pass.serial_speed = 4800;
    expect_config (mapped (), want);
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
}
} // namespace
