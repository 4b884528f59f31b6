// Bad input, end to end: the built program fed GPS sources, GPSCONFG.TXT
// files and card images that are wrong in every way a user can manage. Each
// gets a result or a clear message, never a crash or a hang, and a good card
// is never damaged by it.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "app/logger_fixture.h"

namespace
{
// The program ended in one of its own ways: DOWN, a "fatal:" message with
// status 1, or a halt after a message; never a crash or a hang.
void expect_own_end (const process_result &r)
{
    // Sorts the end by how the process went. An exit needs status 0 with DOWN, or status 1 with a
    // "fatal: " message, and returns before the signal checks. Anything else has to be SIGABRT
    // with HALT on standard error.
    EXPECT_FALSE (r.timed_out) << "the program hung";
    if (r.exited)
    {
        if (r.status == 0)
        {
            EXPECT_NE (r.err.find ("\nDOWN\n"), std::string::npos) << r.err;
        }
        else
        {
            EXPECT_EQ (r.status, 1);
            EXPECT_NE (r.err.find ("fatal: "), std::string::npos) << r.err;
        }
        return;
    }
    EXPECT_EQ (r.signal, SIGABRT) << "a crash: " << r.err;
    EXPECT_NE (r.err.find ("\nHALT\n"), std::string::npos) << r.err;
    // The word comes from the trace on standard output, so a run checked here that may halt has to
    // leave tracing on: with debug=none a halt prints no such line.
    EXPECT_NE (r.out.find ("failed"), std::string::npos) << "a halt says why: " << r.out;
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each run
// and a failure can be repeated. Callers use different seeds to get unrelated data.
std::string random_bytes (std::size_t size, unsigned int seed)
{
    std::mt19937 random (seed);
    std::string bytes (size, '\0');
    for (char &c : bytes)
        c = static_cast<char> (random () & 0xFF);
    return bytes;
}

class BadInput : public Logger
{
};

// Runs each source with each format, 6 * 3 = 18 runs, each on a fresh card image. The file found
// on the card is compared with what the format stage gives for the same text, so bad lines need no
// hand-written expectation.
TEST_F (BadInput, GpsSourcesGiveTheirFormattedLines)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string good = track (30);
    std::string garbage = random_bytes (300000, 1);
    // The line feed in front ends the garbage line, so the first sentence of the track starts a
    // line of its own. Garbage follows the track as well, as the insertion point is the middle.
    garbage.insert (150000, "\n" + good);
    // The line feed makes the 2000 NUL bytes a line of their own, apart from the sentences that
    // follow.
    std::string nuls = std::string (2000, '\0') + "\n";
    for (unsigned int i = 0; i < 20; i++)
    {
        std::string line = nmea_sentence ("GPGGA,0000" + std::to_string (10 + i) +
                                          ",4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
                           "\r\n";
        // Done after the sentence is complete, so the NUL replaces a character and the length
        // stays the same. The place moves with i, from index 5 in the first sentence to index 24
        // in the last.
        line [static_cast<std::size_t> (5 + i)] = '\0';
        nuls += line;
    }
    nuls += good;
    std::string talkers;
    // Twelve prefixes with eight sentence types give 96 sentences. The last prefix has one letter,
    // so its addresses are a character shorter, such as PGGA.
    for (const char *talker : {"GP", "GL", "GA", "GB", "GN", "BD", "QZ", "GI", "IN", "EC", "II", "P"})
    {
        const std::string t (talker);
        talkers +=
            nmea_sentence (t + "GGA,000001,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        talkers +=
            nmea_sentence (t + "RMC,000001,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W") + "\r\n";
        talkers += nmea_sentence (t + "ZDA,000001,15,12,2026,00,00") + "\r\n";
        talkers += nmea_sentence (t + "GLL,4807.038,N,01131.000,E,000001,A") + "\r\n";
        talkers += nmea_sentence (t + "VTG,084.4,T,,M,022.4,N,041.5,K") + "\r\n";
        talkers += nmea_sentence (t + "GSV,1,1,01,01,40,083,46") + "\r\n";
        talkers += nmea_sentence (t + "GSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + "\r\n";
        talkers += nmea_sentence (t + "TXT,01,01,02,hello") + "\r\n";
    }
    // A proprietary sentence that fits none of the patterns above, then a good track to show that
    // reception goes on after the odd ones.
    talkers += nmea_sentence ("PUBX,00,000001,4807.0380,N") + "\r\n" + good;
    const struct
    {
        const char *legend;
        std::string text;
    } sources [] = {
        {"binary garbage around a track", garbage},
        {"NUL bytes in and between sentences", nuls},
        // Four times the receive buffer, and far past every bound of a line:
        // as telling as megabytes, at a fraction of the run under emulation.
        {"a line of 64 KB without a line feed", std::string (64 << 10, 'A') + good},
        {"a source that ends in 64 KB without a line feed", good + std::string (64 << 10, '$')},
        {"sentences of every talker", talkers},
        {"lines of every length up to 600",
         [&]
         {
             std::string lines;
             // Lengths go 0, 7, 14 and so on to 595, which makes 86 lines, the first of them
             // empty. The fill digit is the last digit of the length, so a line in a failing
             // output can be told from its neighbours.
             for (unsigned int n = 0; n <= 600; n += 7)
                 lines += std::string (n, static_cast<char> ('0' + n % 10)) + "\n";
             return lines + good;
         }()},
    };
    const struct
    {
        // cfg configures the program and format the format stage that gives the expected bytes.
        // The two have to describe the same setting, or the comparison fails although the program
        // is right.
        const char *legend;
        std::vector<std::string> cfg;
        gps_config_format_t format;
    } formats [] = {
        {"csv", {"--cfg_format=csv"}, {gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", FALSE}},
        {"nmea ***",
         {"--cfg_format=nmea", "--cfg_format_nmea_sentences=***"},
         {gps_config_format_nmea, "***", "lon,lat,alt,tim", FALSE}},
        {"raw", {"--cfg_format=raw"}, {gps_config_format_raw, "gga,zda", "lon,lat,alt,tim", FALSE}},
    };
    for (const auto &src : sources)
        for (const auto &format : formats)
        {
            SCOPED_TRACE (std::string (src.legend) + ", " + format.legend);
            card c (true);
            std::vector<std::string> cfg = format.cfg;
            cfg.push_back ("--cfg_debug=none");
            const process_result r = run_process (logger_args (c, source ("bad.nmea", src.text), cfg));
            expect_down (r);
            // The expectation starts from the lines received_lines makes of the whole text, not
            // from the sentences put in, so cut or dropped input has to be accounted for there
            // too.
            const std::string expected = formatted (received_lines (src.text), format.format);
            const std::optional<std::string> written = c.read ("GPS00000.TXT");
            // A run whose lines format to nothing must leave no log file, and a run with output
            // must have one. The assertion also guards the dereference below.
            ASSERT_EQ (written.has_value (), !expected.empty ());
            if (written.has_value ())
            {
                // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of both
                // files, which may hold hundreds of kilobytes of binary data.
                EXPECT_TRUE (*written == expected)
                    << "written " << written->size () << " bytes, expected " << expected.size ();
            }
            c.expect_clean ();
        }
}

// GPSCONFG.TXT as a user may leave it: the run uses it or halts at the
// settings with their message; the file is never rewritten.
TEST_F (BadInput, SettingsFilesGiveARunOrTheSettingsMessage)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    // runs: the settings are taken (start-up may still refuse the
    // pipeline); refused: "app_init: failed - cfg_init".
    enum outcome
    {
        runs,
        refused,
        // For rows whose outcome is left open. Only the general checks apply to them: an end of
        // the program's own, an unchanged settings file and a clean card.
        either
    };
    // Number rows stand on both sides of a bound. 24855 days are 2,147,472,000 seconds, below the
    // largest integer 2,147,483,647, and 24856 days are 2,147,558,400, above it. The rows past 32
    // bits catch truncation: 4294967297 cut to 32 bits would be 1, a legal interval, and so would
    // -4294967295 as a time-out. 24k is 24576, the largest buffer.
    const struct
    {
        const char *legend;
        // Rows with embedded NUL bytes build the string with an explicit length, as one made from
        // the bare literal would end at the first NUL.
        std::string text;
        outcome expected;
    } rows [] = {
        {"binary garbage", random_bytes (20000, 2), either},
        {"binary garbage without a = or a NUL: lines that are no setting",
         []
         {
             // A NUL alone would get the file refused and an = could make a line look like a
             // setting. With both replaced, the refusal has to come from lines that are no
             // setting.
             std::string g = random_bytes (20000, 3);
             for (char &c : g)
                 if (c == '=' || c == '\0')
                     c = '#';
             return g;
         }(),
         refused},
        {"blank lines and comments only", "\r\n  \t\r\n# format raw\r\n\t# x = y\r\n\r\n", runs},
        {"a byte-order mark before the first setting",
         "\xEF\xBB\xBF"
         "format=csv\r\n",
         runs},
        {"a byte-order mark alone", "\xEF\xBB\xBF", runs},
        {"a byte-order mark that is not at the start", "format=csv\r\n\xEF\xBB\xBFinterval=1\r\n", refused},
        {"one enormous line", "format=csv" + std::string (1 << 20, ' ') + "\r\n", runs},
        {"an enormous value (the line cut at the end of what is read is skipped)",
         "format=" + std::string (1 << 20, 'c') + "\r\n", runs},
        {"an enormous comment", "# " + std::string (1 << 20, 'x') + "\r\nformat=csv\r\n", runs},
        {"NUL bytes", std::string ("format=csv\r\n\0\0\0interval=1\r\n", 28), refused},
        {"only line ends", std::string (30000, '\n'), runs},
        {"interval at its bound", "interval=1\r\n", runs},
        {"interval past it", "interval=0\r\n", refused},
        {"interval negative", "interval=-1\r\n", refused},
        {"interval at the largest integer", "interval=2147483647\r\n", runs},
        {"interval past the largest integer", "interval=2147483648\r\n", refused},
        {"interval past 32 bits", "interval=4294967297\r\n", refused},
        {"interval far past 32 bits", "interval=99999999999999999999\r\n", refused},
        {"interval in days past the largest integer", "interval=99999999d\r\n", refused},
        {"a huge number", "interval=" + std::string (400, '9') + "\r\n", refused},
        {"buffer 0", "mode_file_buffer_size=0\r\n", runs},
        {"buffer 63", "mode_file_buffer_size=63\r\n", refused},
        {"buffer 64", "mode_file_buffer_size=64\r\n", runs},
        {"buffer 24576", "mode_file_buffer_size=24576\r\n", runs},
        {"buffer 24577", "mode_file_buffer_size=24577\r\n", refused},
        {"buffer 24k", "mode_file_buffer_size=24k\r\n", runs},
        {"buffer 25k", "mode_file_buffer_size=25k\r\n", refused},
        {"time-outs 0", "mode_file_buffer_timeout_normal=0\r\nmode_file_buffer_timeout_quiet=0\r\n", runs},
        {"time-out negative", "mode_file_buffer_timeout_quiet=-1\r\n", refused},
        {"time-out of days", "mode_file_buffer_timeout_normal=24855d\r\n", runs},
        {"time-out of days past the largest integer", "mode_file_buffer_timeout_normal=24856d\r\n", refused},
        {"time-out negative past 32 bits", "mode_file_buffer_timeout_quiet=-4294967295\r\n", refused},
        {"speed 1200", "mode_pass_serial_speed=1200\r\n", runs},
        {"speed 115200", "mode_pass_serial_speed=115200\r\n", runs},
        {"speed 300", "mode_pass_serial_speed=300\r\n", refused},
        {"speed 230400", "mode_pass_serial_speed=230400\r\n", refused},
        {"a string of 31 characters", "format_nmea_sentences=gga,gga,gga,gga,gga,gga,gga,g\r\n", refused},
        {"a list at 31 characters", "format_nmea_sentences=gga,zda,rmc,gll,vtg,gsv,gsa,zd\r\n", refused},
        {"a list of 31 characters", "format_nmea_sentences=gga,zda,rmc,gll,vtg,gsv,gsa,*\r\n", refused},
        {"a list of 31 good characters", "format_nmea_sentences=gga,zda,rmc,gll,vtg,gsv,gsa,g\r\n", refused},
        {"a list past 31 characters", "format_nmea_sentences=gga,zda,rmc,gll,vtg,gsv,gsa,gga\r\n", either},
        {"a boolean that is not one", "compress=maybe\r\n", either},
        {"every format", "format=raw\r\nformat=nmea\r\nformat=kml\r\nformat=csv\r\n", runs},
        {"an unknown format", "format=gpx\r\n", refused},
        {"an unknown name", "intervall=1\r\n", refused},
        {"debug diag in any case", "debug=DiAg\r\n", runs},
        {"an unknown debug mode", "debug=verbose\r\n", refused},
        {"compression with the largest cache", "compress=true\r\nmode_file_buffer_size=24576\r\n", runs},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        // The program gets no settings on its command line here, so whatever it accepts or refuses
        // comes from this file.
        c.put ("GPSCONFG.TXT", row.text);
        const process_result r = run_process (logger_args (c, source ("t.nmea", track (5)), {}));
        expect_own_end (r);
        // The trace line names the stage that failed, which separates a refused setting from a
        // refusal later in start-up. An exit status alone could not.
        const bool settings_refused = r.out.find ("app_init: failed - cfg_init\n") != std::string::npos;
        const bool other_refusal = !settings_refused && !(r.exited && r.status == 0);
        if (row.expected == runs)
        {
            // Only a refusal of the settings fails a row marked runs. Compression with a cache of
            // 24576 is such a row: its settings are valid, yet the pipeline may refuse them,
            // because the compressor leaves room for 18792 at most.
            EXPECT_FALSE (settings_refused) << r.out.substr (0, 3000);
        }
        if (row.expected == refused)
        {
            EXPECT_TRUE (settings_refused) << r.out.substr (0, 3000);
        }
        // Start-up may refuse the pipeline (a cache too large for the
        // compressor); nothing else.
        if (other_refusal && !settings_refused)
        {
            EXPECT_NE (r.out.find ("app_init: failed - gps_init\n"), std::string::npos)
                << r.out.substr (0, 3000);
        }
        // Whole content is compared, so a file that was rewritten, cut or extended would show,
        // also after a run that halted.
        EXPECT_TRUE (c.read ("GPSCONFG.TXT") == row.text) << "the settings file is left as it was";
        c.expect_clean ();
    }
}

// Bytes of an image in the FAT16 volume at its start.
struct volume_layout
{
    std::uint64_t fat; // first FAT
    // Size of one copy. Copy n of the FAT starts at fat + n * fat_bytes.
    std::uint64_t fat_bytes;
    unsigned int fats;
    std::uint64_t root;
    // Where cluster 2 begins, as FAT numbers its data clusters from 2.
    std::uint64_t data;
    std::uint64_t cluster_bytes;
};

// Both bytes go through unsigned char first. Where char is signed, a byte such as 0xF8 would
// otherwise turn negative and its sign bits would spoil the result. at + 1 must lie inside the
// string.
unsigned int le16 (const std::string &b, std::size_t at)
{
    return static_cast<unsigned char> (b [at]) |
           (static_cast<unsigned int> (static_cast<unsigned char> (b [at + 1])) << 8);
}

// Derives the areas from the boot sector, each one starting where the one before ends. With
// 512-byte sectors, one reserved sector, two FATs of 9 sectors and 512 root entries, the FAT
// starts at 512, the root at 512 + 2 * 9 * 512 = 9728 and the data at 9728 + 512 * 32 = 26112. It
// reads the image as it is now, so it must be called while the boot sector is still intact.
volume_layout layout (const fat_image &img)
{
    const std::string boot = img.bytes (0, 512);
    volume_layout v{};
    const unsigned int sector = le16 (boot, 11);
    v.fat = static_cast<std::uint64_t> (le16 (boot, 14)) * sector;
    v.fats = static_cast<unsigned char> (boot [16]);
    v.fat_bytes = static_cast<std::uint64_t> (le16 (boot, 22)) * sector;
    v.root = v.fat + v.fats * v.fat_bytes;
    v.data = v.root + le16 (boot, 17) * 32ULL;
    v.cluster_bytes = static_cast<std::uint64_t> (static_cast<unsigned char> (boot [13])) * sector;
    return v;
}

// Writes bytes at offset in every copy of the FAT alike.
void poke_every_fat (const fat_image &img, const volume_layout &v, std::uint64_t offset,
                     const std::string &bytes)
{
    // With the copies kept alike the program meets the damage whichever copy it reads, and cannot
    // notice it by comparing them.
    for (unsigned int n = 0; n < v.fats; n++)
        img.poke (v.fat + n * v.fat_bytes + offset, bytes);
}

// The reverse of le16, low byte first. The braces build a string of exactly two characters, so a
// zero byte counts: the value 2 gives 02 00. Bits above the sixteenth are dropped.
std::string le16_bytes (unsigned int value)
{
    return std::string{static_cast<char> (value & 0xFF), static_cast<char> ((value >> 8) & 0xFF)};
}

// Empty bytes still create the file, with length 0. A failed assertion leaves only this function,
// so the calling row goes on after it.
void write_file (const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen (path.c_str (), "wb");
    ASSERT_NE (f, nullptr);
    std::fwrite (bytes.data (), 1, bytes.size (), f);
    std::fclose (f);
}

// Cards that are not FAT16, cut short or damaged: a halt at the mount with
// its error, or a run that ends in one of the program's own ways. An image
// the program cannot mount is left exactly as it was.
TEST_F (BadInput, ImagesThatAreNotGoodFat16Cards)
{
    // The rows need mkfs.fat to make their volumes, so the test is skipped as a whole where the
    // tools are missing.
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string track_path = source ("t.nmea", track (200));
    // A card with its settings file and an earlier log: FAT damage then
    // meets a chain the program reads.
    const auto filled = [&] (card &c)
    {
        // The settings come to 12 + 3000 + 2 = 3014 bytes, which spread over six sectors. The long
        // second line is a comment, so the file stays valid and only its length matters.
        c.put ("GPSCONFG.TXT", "format=csv\r\n" + std::string (3000, '#') + "\r\n");
        c.put ("GPS00000.TXT", std::string (5000, 'x'));
    };
    enum class mounts
    {
        never,
        maybe
    };
    const struct
    {
        const char *legend;
        // Creates an image in the given directory and hands its path back through the second
        // parameter, which the loop reads right after the call.
        std::function<void (temp_dir &, std::string &)> make;
        mounts mount;
    } rows [] = {
        {"zeros",
         [] (temp_dir &d, std::string &p)
         {
             p = d.file ("z.img");
             write_file (p, std::string (1 << 20, '\0'));
         },
         mounts::never},
        {"random bytes",
         [] (temp_dir &d, std::string &p)
         {
             p = d.file ("r.img");
             write_file (p, random_bytes (1 << 20, 4));
         },
         mounts::never},
        {"an empty file",
         [] (temp_dir &d, std::string &p)
         {
             p = d.file ("e.img");
             write_file (p, "");
         },
         mounts::never},
        {"FAT12",
         [] (temp_dir &d, std::string &p)
         {
             p = d.file ("f12.img");
             // The type is forced with -F, and -C creates the file with a size in blocks of 1024
             // bytes, here 2000. The assertion catches a failed command, which would leave no
             // proper image to test.
             ASSERT_EQ (std::system (("mkfs.fat -C -F 12 " + p + " 2000 > /dev/null").c_str ()), 0);
         },
         mounts::never},
        {"FAT32",
         [] (temp_dir &d, std::string &p)
         {
             p = d.file ("f32.img");
             ASSERT_EQ (std::system (("mkfs.fat -C -F 32 " + p + " 40000 > /dev/null").c_str ()), 0);
         },
         mounts::never},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        temp_dir d;
        std::string path;
        row.make (d, path);
        // Has to be taken before the run, as the comparison at the end of the row needs the
        // untouched content.
        const std::string before = read_whole_file (path);
        const process_result r = run_process ({program, "-i", path, "-f", track_path, "-s", "0"});
        expect_own_end (r);
        // The text stops at the minus sign, so any negative error code passes. The rows fail the
        // mount for different reasons and need not share one code.
        EXPECT_NE (r.out.find ("app_init: failed - fat_init, error=-"), std::string::npos) << r.out;
        EXPECT_TRUE (read_whole_file (path) == before) << "an image that does not mount is left as it was";
    }

    // FAT16 volumes cut short or with damaged FATs.
    const struct
    {
        const char *legend;
        // Works on the image file directly, after filled has put both files on it, so the program
        // finds the damage already in place.
        std::function<void (card &)> damage;
    } damaged [] = {
        {"cut to one sector", [] (card &c) { std::filesystem::resize_file (c.img.path, 512); }},
        {"cut before the root directory",
         [] (card &c) { std::filesystem::resize_file (c.img.path, layout (c.img).root + 100); }},
        {"cut inside the data area",
         [] (card &c) { std::filesystem::resize_file (c.img.path, layout (c.img).data + 8 * 512); }},
        {"cut to half", [] (card &c)
         { std::filesystem::resize_file (c.img.path, std::filesystem::file_size (c.img.path) / 2); }},
        {"every FAT entry a loop to cluster 2",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             std::string fat = c.img.bytes (v.fat, static_cast<std::size_t> (v.fat_bytes));
             // Starts at byte 4 because entries 0 and 1, two bytes each, stand for no cluster.
             // Each later entry then names cluster 2 as its successor, cluster 2 itself included,
             // so no chain has an end mark and no cluster is free.
             for (std::size_t at = 4; at + 1 < fat.size (); at += 2)
                 fat.replace (at, 2, le16_bytes (2));
             poke_every_fat (c.img, v, 0, fat);
         }},
        {"chains into clusters past the volume",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             // Clusters 2 to 11 get the successors 0xFFED down to 0xFFE4. These lie below the
             // reserved values from 0xFFF0 on, so they look like ordinary links and only a check
             // against the size of the volume can refuse them.
             for (unsigned int cl = 2; cl < 12; cl++)
                 poke_every_fat (c.img, v, cl * 2, le16_bytes (0xFFEF - cl));
         }},
        {"FAT entries marked bad",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             const std::string bad (static_cast<std::size_t> (v.fat_bytes - 4), '\xF7');
             poke_every_fat (c.img, v, 4, bad);
         }},
        {"free clusters inside the chains",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             // 40 bytes are 20 entries, clusters 2 to 21. They now read as free while the root
             // directory still points files into them.
             poke_every_fat (c.img, v, 4, std::string (40, '\0'));
         }},
        {"a full FAT",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             std::string fat = c.img.bytes (v.fat, static_cast<std::size_t> (v.fat_bytes));
             // Only entries that are zero in both bytes change, to an end mark. Existing chains
             // stay whole, so the files can still be read but no cluster is left for a new log.
             for (std::size_t at = 4; at + 1 < fat.size (); at += 2)
                 if (fat [at] == 0 && fat [at + 1] == 0)
                     fat.replace (at, 2, le16_bytes (0xFFFF));
             poke_every_fat (c.img, v, 0, fat);
         }},
        {"the media byte and end marks wrong",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             // These four bytes are entries 0 and 1, which carry the media byte and the end mark.
             // The chains from entry 2 on are left alone.
             poke_every_fat (c.img, v, 0, std::string ("\x01\x02\x03\x04", 4));
         }},
        {"the FAT copies differ",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             // Changes the second copy only, 200 bytes from entry 2 on, which is 100 entries. The
             // first copy keeps the true chains.
             c.img.poke (v.fat + v.fat_bytes + 4, random_bytes (200, 5));
         }},
        {"root entries with sizes and clusters out of range",
         [] (card &c)
         {
             const volume_layout v = layout (c.img);
             for (unsigned int e = 0; e < 2; e++)
             {
                 // In a 32-byte directory entry the first cluster is at offset 26 and the size at
                 // 28. The cluster becomes 0xFFF0, which is no data cluster, and the size
                 // 0x7FFFFFFF, or 2,147,483,647 bytes, far more than the image holds.
                 c.img.poke (v.root + e * 32 + 26, le16_bytes (0xFFF0));
                 c.img.poke (v.root + e * 32 + 28, std::string ("\xFF\xFF\xFF\x7F", 4));
             }
         }},
    };
    for (const auto &row : damaged)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        filled (c);
        row.damage (c);
        // The second run starts from the card as the first one left it, so anything written onto
        // the damaged volume is met again. Neither run is held to a clean file system, only to a
        // proper end.
        for (int run = 0; run < 2; run++)
        {
            const process_result r = run_process (
                {program, "-i", c.img.path, "-f", track_path, "-s", "0", "--", "--cfg_format=csv"});
            expect_own_end (r);
        }
    }
}

// Every failure that is not a fault of the program says why on standard
// error, once, in the user's words, before HALT; the run still ends
// abnormally (SIGABRT, status 134 in a shell) but leaves no core dump, even
// where core dumps are on. The trace on standard output is as it was.
TEST_F (BadInput, FailuresSayWhyAndLeaveNoCoreDump)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string track_path = source ("t.nmea", track (20));
    // For the rows marked full. 40,000 GGA sentences of more than 60 characters come to over 2.4
    // million bytes in the raw format, enough to run the small card out of room.
    const std::string full_track = source ("full.nmea", track (40000));
    const bool have_ext2 = std::system ("command -v mkfs.ext2 > /dev/null 2>&1") == 0;
    // With "--cfg_format=" in front the argument has 13 + 70 = 83 characters. The reason of its
    // row has to quote it uncut.
    const std::string long_value (70, 'c');
    struct row
    {
        const char *legend;
        // The card: an image made by a command ("" a good FAT16 card), and
        // a GPSCONFG.TXT put on it ("" none).
        std::string mkfs;
        std::string settings;
        std::vector<std::string> cfg;
        // Carries the emulator's card-fault hook for the rows where the card itself fails, and is
        // empty elsewhere.
        std::vector<std::string> env;
        // Matched in full, its own line feed included, so a change of wording in the program has
        // to be repeated here.
        std::string reason; // the line on standard error
        // Searched for as a part of the trace. Some rows stop at "error=-" and leave the code
        // open, others fix it. An empty string means that tracing is off, and the word "failed"
        // must then be absent.
        std::string trace;  // the failure's line in the trace, as before
        bool full = false;  // the small card and the long track
    };
    // The reasons also fix how a line is quoted: leading blanks and a byte-order mark are gone,
    // while a trailing blank and the user's capitals stay, as in 'format raw ' and 'Intervall'.
    // The compressor row asks for 18793, one more than the 18792 its message allows. Of the two
    // faulty cards, the silent one fails at the mount and the one refusing writes only at
    // shutdown.
    const std::vector<row> rows{
        {"FAT32",
         "mkfs.fat -C -F 32 @ 40000 > /dev/null",
         "",
         {},
         {},
         "zendrel: the card is formatted FAT32; the logger needs FAT16\n",
         "app_init: failed - fat_init, error=-"},
        {"FAT12",
         "mkfs.fat -C -F 12 @ 2000 > /dev/null",
         "",
         {},
         {},
         "zendrel: the card is formatted FAT12; the logger needs FAT16\n",
         "app_init: failed - fat_init, error=-8\n"},
        {"unformatted",
         "dd if=/dev/zero of=@ bs=1024 count=1024 2> /dev/null",
         "",
         {},
         {},
         "zendrel: the card holds no FAT16 volume (it is unformatted or formatted with another file system); "
         "the "
         "logger "
         "needs FAT16\n",
         "app_init: failed - fat_init, error=-8\n"},
        {"ext2",
         have_ext2 ? "mkfs.ext2 -q -F @ 2048 > /dev/null 2>&1" : "",
         "",
         {},
         {},
         "zendrel: the card holds no FAT16 volume (it is unformatted or formatted with another file system); "
         "the "
         "logger "
         "needs FAT16\n",
         "app_init: failed - fat_init, error=-8\n"},
        {"a refused value in the file",
         "",
         "format = kmz\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: 'format' refuses 'kmz'\n",
         "app_init: failed - cfg_init\n"},
        {"a number past 32 bits in the file",
         "",
         "interval = 4294967297\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: 'interval' refuses '4294967297'\n",
         "app_init: failed - cfg_init\n"},
        {"an unknown name in the file",
         "",
         "# mine\r\nIntervall = 1\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: there is no setting 'Intervall'\n",
         "app_init: failed - cfg_init\n"},
        {"a line without = in the file",
         "",
         "# mine\r\n  format raw \r\ninterval = 5\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: 'format raw ' is no setting (name = value)\n",
         "app_init: failed - cfg_init\n"},
        {"a line without a value in the file",
         "",
         "format = # raw\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: 'format = # raw' is no setting (name = value)\n",
         "app_init: failed - cfg_init\n"},
        {"a line without a name in the file",
         "",
         "\xEF\xBB\xBF= raw\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: '= raw' is no setting (name = value)\n",
         "app_init: failed - cfg_init\n"},
        {"a byte-order mark and an unknown name",
         "",
         "\xEF\xBB\xBF"
         "formatt = raw\r\n",
         {},
         {},
         "zendrel: GPSCONFG.TXT: there is no setting 'formatt'\n",
         "app_init: failed - cfg_init\n"},
        {"a NUL in the file",
         "",
         std::string ("format=csv\r\n\0x=1\r\n", 18),
         {},
         {},
         "zendrel: GPSCONFG.TXT holds a NUL byte: it is not a text file\n",
         "app_init: failed - cfg_init\n"},
        {"a number past 32 bits on the command line",
         "",
         "",
         {"--cfg_interval=99999999999999999999"},
         {},
         "zendrel: the command line: 'interval' refuses '99999999999999999999'\n",
         "app_init: failed - cfg_init\n"},
        {"a negative number past 32 bits on the command line",
         "",
         "",
         {"--cfg_mode_file_buffer_timeout_quiet=-4294967296"},
         {},
         "zendrel: the command line: 'mode_file_buffer_timeout_quiet' refuses '-4294967296'\n",
         "app_init: failed - cfg_init\n"},
        {"an unknown name on the command line",
         "",
         "",
         {"--cfg_intervall=1"},
         {},
         "zendrel: the command line: there is no setting 'intervall'\n",
         "app_init: failed - cfg_init\n"},
        {"a setting too long",
         "",
         "",
         {"--cfg_format=" + long_value},
         {},
         "zendrel: the command line: '--cfg_format=" + long_value + "' is longer than a setting can be\n",
         "app_init: failed - cfg_init\n"},
        {"no room for the compressor",
         "",
         "",
         {"--cfg_compress=yes", "--cfg_mode_file_buffer_size=18793"},
         {},
         "zendrel: with 'compress' on, 'mode_file_buffer_size' can be at most 18792\n",
         "app_init: failed - gps_init\n"},
        {"a card that refuses writes",
         "",
         "format = raw\r\n",
         {},
         {card_fault_env ("write-error-at=3")},
         "zendrel: a write to the card failed\n",
         "app_term: failed - gps_term\n"},
        {"a card that stops answering",
         "",
         "format = raw\r\n",
         {},
         {card_fault_env ("no-answer-after=0")},
         "zendrel: the card does not answer (no card, or not an SD card)\n",
         "app_init: failed - fat_init, error=-"},
        {"a full card",
         "",
         "",
         {"--cfg_format=raw"},
         {},
         "zendrel: the card is full\n",
         "app_term: failed - gps_term\n",
         true},
        {"a full card with tracing off",
         "",
         "",
         {"--cfg_format=raw", "--cfg_debug=none"},
         {},
         "zendrel: the card is full\n",
         "",
         true},
    };
    std::string not_run; // rows whose tool is missing
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        // Without the tool this row's command is empty, so it would run on a good card and fail
        // for the wrong reason. The legend is compared as a std::string because two plain pointers
        // would compare by address.
        if (r.legend == std::string ("ext2") && !have_ext2)
        {
            not_run += r.legend;
            continue;
        }
        // The constructor of card makes an image at once, so it is built only for rows without a
        // command of their own. It stays in scope to the end of the row because args refers to its
        // file while the program runs.
        std::optional<card> good;
        temp_dir images;
        std::vector<std::string> args;
        if (!r.mkfs.empty ())
        {
            const std::string path = images.file ("card.img");
            std::string command = r.mkfs;
            // Only the first @ is replaced, so a command may name its image once. A command
            // without one would make replace throw.
            command.replace (command.find ('@'), 1, path);
            ASSERT_EQ (std::system (command.c_str ()), 0) << command;
            args = {program, "-i", path, "-f", track_path, "-s", "0", "--"};
            args.insert (args.end (), r.cfg.begin (), r.cfg.end ());
        }
        else
        {
            // The small geometry belongs to the long track: only the two together fill the card.
            good.emplace (true, r.full ? fat_geometry{"small", 1, 2, 16, 2300, 0}
                                       : fat_geometry{"card", 16, 2, 512, 33800, 0});
            if (!r.settings.empty ())
                good->put ("GPSCONFG.TXT", r.settings);
            args = logger_args (*good, r.full ? full_track : track_path, r.cfg);
        }
        // A new empty directory for each row, handed to the process below, so any file found in it
        // afterwards came from that run.
        temp_dir cores;
        process p (args, r.env, false, {}, cores.path ());
        const process_result end = p.finish (std::chrono::seconds (120));
        // The signal below has a meaning only when the process did not exit by itself, so the test
        // stops here otherwise.
        ASSERT_FALSE (end.exited) << end.err;
        EXPECT_EQ (end.signal, SIGABRT) << "an abnormal end";
        EXPECT_FALSE (end.core) << "no core dump";
        EXPECT_TRUE (std::filesystem::is_empty (cores.path ())) << "no core file";
        // The reason ends in its own line feed and HALT follows after a blank line. Matching at
        // the end also shows that nothing is printed after HALT.
        EXPECT_TRUE (end.err.ends_with (r.reason + "\nHALT\n")) << end.err;
        // The first and the last occurrence are the same only when there is one. With none at all
        // both searches would agree too, but the check above has already required the reason.
        EXPECT_EQ (end.err.find ("zendrel: "), end.err.rfind ("zendrel: ")) << "said once: " << end.err;
        if (!r.trace.empty ())
        {
            EXPECT_NE (end.out.find (r.trace), std::string::npos) << end.out.substr (0, 3000);
        }
        else
        {
            EXPECT_EQ (end.out.find ("failed"), std::string::npos) << "tracing is off";
        }
        EXPECT_EQ (end.out.find ("zendrel: the"), std::string::npos) << "the reason is not in the trace";
    }
    if (!not_run.empty ())
        GTEST_SKIP () << "the row '" << not_run << "' did not run: mkfs.ext2 (e2fsprogs) is not installed";
}
} // namespace
