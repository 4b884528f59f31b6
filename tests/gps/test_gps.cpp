// The GPS pipeline from the receiver to the card and the console, time
// driven by hand: one tick brings one line of the source, one scheduler pass
// takes one line.
#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gps/mod_gpsinput.h"
#include "gps/mod_gpsoutput.h"
#include "gps_format_fixture.h"
#include "gps_pipeline_fixture.h"

namespace
{
// Only the seconds, the latitude minutes and the altitude vary: gga (1) carries time 123501,
// latitude 4807.038 and altitude 545.4. Callers keep second below 60, because it is pasted behind
// 1235 as two digits and a larger value would not be a time of day. Such a body is 61 characters
// long, well inside the 96 bytes.
std::string gga (int second, int lat_min = 7, int alt = 545)
{
    char body [96];
    std::snprintf (body, sizeof body, "GPGGA,1235%02d,48%02d.038,N,01131.000,E,1,08,0.9,%d.4,M,46.9,M,,",
                   second, lat_min, alt);
    return nmea_sentence (body) + "\r\n";
}

// A date and time with no position in it, which is why NoOutputNoFile can use it as input from
// which KML selects nothing.
std::string zda ()
{
    return nmea_sentence ("GPZDA,123500.00,04,07,2002,00,00") + "\r\n";
}

// Lines of a short drive: GGA every second, a ZDA, an RMC and a line that
// is not a sentence.
std::string drive (int seconds)
{
    std::string text = zda ();
    // The remainders fix how many lines a drive has. drive (5) is 8 lines: the ZDA, five GGA, one
    // RMC at i = 1 and one noise line at i = 3. Tests that count lines take the number from the
    // text itself, so the mix can change without breaking them.
    for (int i = 0; i < seconds; i++)
    {
        // The latitude minutes run 7, 8, 9 and the altitude alternates 545, 546, so neighbouring
        // fixes differ and a lost, doubled or swapped line shows up in the comparisons.
        text += gga (i % 60, 7 + i % 3, 545 + i % 2);
        if (i % 4 == 1)
            text +=
                nmea_sentence ("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") + "\r\n";
        if (i % 7 == 3)
            text += "noise without a sentence\r\n";
    }
    return text;
}

// Raw output of content: each line's text up to its CR, then CR LF.
std::string raw_lines (const std::string &content)
{
    std::string out;
    std::size_t at = 0;
    while (at < content.size ())
    {
        // A last line without a line feed is taken up to the end of the text and still gets CR LF.
        // An empty line becomes a bare CR LF, and "x\n" and "x\r\n" both become "x\r\n", because
        // at most one CR is removed before the pair is added.
        std::size_t end = content.find ('\n', at);
        if (end == std::string::npos)
            end = content.size ();
        std::string line = content.substr (at, end - at);
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        out += line + "\r\n";
        at = end + 1;
    }
    return out;
}

// Joins the card image of FatVolume with the source and run helpers of PipelineBase. Tests load
// the source, run the pipeline to its end, and only then read the card through image_ and the
// console text from the outcome.
class Pipeline : public FatVolume, public PipelineBase
{
  protected:
    void SetUp () override
    {
        FatVolume::SetUp ();
        // GTEST_SKIP returns from SetUp, so no image is made and the test body does not run.
        // TearDown still does, so it has to cope with a source that was not opened.
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
        make ({"gps", 1, 2, 16, 2300, 0});
    }

    void TearDown () override
    {
        // The source and any SPI fault are cleared before the base class takes the volume down, so
        // neither carries over into the next test.
        close_source ();
        emu_spi_fault_clear ();
        FatVolume::TearDown ();
    }

    // One tick whenever the receiver has nothing buffered, then one pass.
    static boolean pass ()
    {
        // Ticking only on an empty buffer keeps the receiver from running ahead of the main loop,
        // which makes each run repeatable. Once the source has ended no more ticks are given, and
        // the passes that follow only let the scheduler finish. The scheduler's own result is
        // handed back to run_with.
        if (emu_gps_buffer_fill () == 0 && !emu_gps_buffer_ended ())
            ticks (1);
        return util_scheduler_process ();
    }

    // For tests whose source is plain text and which need nothing measured between passes. Tests
    // that watch single passes call source and run_with themselves with their own step function.
    pipeline_outcome run (const std::string &content, const pipeline_setup &s)
    {
        source (content);
        return run_with (s, pass, 100000);
    }

    // The GPS files on the card.
    std::vector<std::string> gps_files () const
    {
        std::vector<std::string> names;
        // Accepts GPS, five digits and .TXT, 12 characters in all. The length is tested first
        // because substr (8) throws on a name shorter than 8. Searching from position 3 for the
        // first non-digit must stop at 8, the dot; GPS0A000.TXT stops at 4 and is left out.
        for (const std::string &name : image_.list ())
            if (name.size () == 12 && name.rfind ("GPS", 0) == 0 && name.substr (8) == ".TXT" &&
                name.find_first_not_of ("0123456789", 3) == 8)
                names.push_back (name);
        return names;
    }

    // The "(missing)" text keeps an absent file apart from an empty one, so a comparison with
    // expected content fails readably when no file was made.
    std::string file (const std::string &name) const { return image_.read (name).value_or ("(missing)"); }
};

TEST_F (Pipeline, OutputGoesToTheFirstFreeNumber)
{
    struct row
    {
        const char *legend;
        std::vector<std::string> present;
        const char *created;
    };
    // The number is the lowest one not in use, not one past the highest: with 0 and 1 taken the
    // file is 2, with only 1 taken it is 0. The last row holds names that come close to the
    // pattern but have too few digits or an extra letter, and these must not use up a number.
    for (const row &r :
         {row{"empty card", {}, "GPS00000.TXT"},
          row{"two files there", {"GPS00000.TXT", "GPS00001.TXT"}, "GPS00002.TXT"},
          row{"a gap is filled", {"GPS00001.TXT"}, "GPS00000.TXT"},
          row{"other names do not count", {"GPS.TXT", "GPS0000.TXT", "XGPS00000.TXT"}, "GPS00000.TXT"}})
    {
        SCOPED_TRACE (r.legend);
        // Each row needs a fresh volume, otherwise the file made by the row before would shift the
        // number this one gets.
        make ({"gps", 1, 2, 16, 2300, 0});
        for (const std::string &name : r.present)
            ASSERT_TRUE (image_.write (name, "old"));
        pipeline_setup s;
        // The chosen name is reported on the console only as trace text, so the check for
        // "gps_file = " below depends on this.
        s.trace = true;
        const std::string content = drive (5);
        const pipeline_outcome o = run (content, s);
        EXPECT_TRUE (o.init && o.loop && o.term);
        EXPECT_NE (o.console.find (std::string ("gps_file = ") + r.created + "\n"), std::string::npos)
            << o.console;
        EXPECT_EQ (file (r.created), raw_lines (content));
        for (const std::string &name : r.present)
            EXPECT_EQ (file (name), "old");
        // Exactly one new entry: a stray second file would pass the content checks above but not
        // this count.
        EXPECT_EQ (image_.list ().size (), r.present.size () + 1);
        EXPECT_TRUE (image_.fsck_clean ());
    }
}

TEST_F (Pipeline, NoOutputNoFile)
{
    struct row
    {
        const char *legend;
        std::string content;
        gps_config_format_type_t format;
        bool compress;
    };
    // The sentence is complete apart from its checksum field, so it is the checksum that keeps it
    // out of the KML output.
    const std::string bad_checksum = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,*00\r\n";
    // Four ways to reach the end of the source with nothing to write. The compressed row matters
    // on its own, because shutting down a compressor can produce bytes even when no text went in,
    // and those must not create a file either.
    for (const row &r : {row{"empty source", "", gps_config_format_raw, false},
                         row{"nothing selected", zda () + "noise\r\n", gps_config_format_kml, false},
                         row{"bad checksums only", bad_checksum + bad_checksum, gps_config_format_kml, false},
                         row{"compressed, nothing selected", zda (), gps_config_format_kml, true}})
    {
        SCOPED_TRACE (r.legend);
        make ({"gps", 1, 2, 16, 2300, 0});
        pipeline_setup s;
        s.format = r.format;
        s.compress = r.compress;
        // Tracing is on so that the missing "gps_file = " line means no file was opened, and not
        // merely that nothing was reported.
        s.trace = true;
        const pipeline_outcome o = run (r.content, s);
        EXPECT_TRUE (o.init && o.loop && o.term);
        EXPECT_EQ (o.console.find ("gps_file = "), std::string::npos) << o.console;
        EXPECT_TRUE (gps_files ().empty ());
        EXPECT_TRUE (image_.fsck_clean ());
    }
}

TEST_F (Pipeline, PassThroughOnlySendsToTheConsoleAndNothingToTheCard)
{
    const std::string content = drive (8);
    pipeline_setup s;
    s.file = false;
    s.pass = true;
    // The counter runs on across everything done to the card so far, so the test compares it with
    // its value just before the run and does not expect zero.
    const std::uint32_t writes = emu_spi_stat_writes ();
    const pipeline_outcome o = run (content, s);
    EXPECT_TRUE (o.init && o.loop && o.term);
    // With tracing off the console carries the passed-through lines and nothing else, so the whole
    // text can be compared.
    EXPECT_EQ (o.console, raw_lines (content));
    EXPECT_EQ (emu_spi_stat_writes (), writes) << "not one sector written";
    EXPECT_TRUE (gps_files ().empty ());
}

TEST_F (Pipeline, FileAndPassThroughTogether)
{
    // Raw passes every line on while KML rewrites and drops some, so the two rows show that both
    // destinations get the formatted output and not the received text.
    for (const gps_config_format_type_t format : {gps_config_format_raw, gps_config_format_kml})
    {
        SCOPED_TRACE (format);
        make ({"gps", 1, 2, 16, 2300, 0});
        const std::string content = drive (12);
        pipeline_setup s;
        s.format = format;
        s.pass = true;
        const std::string expected = pipeline_expected (content, s);
        // An empty expectation would let the console comparison pass without any output having
        // been produced.
        ASSERT_FALSE (expected.empty ());
        const pipeline_outcome o = run (content, s);
        EXPECT_TRUE (o.init && o.loop && o.term);
        EXPECT_EQ (o.console, expected);
        EXPECT_EQ (file ("GPS00000.TXT"), expected);
    }
}

TEST_F (Pipeline, AFailedFileWriteSendsNothingToThePort)
{
    // A root directory with no free entry: the file cannot be created.
    for (int i = 0; i < 16; i++)
        ASSERT_TRUE (image_.write ("F" + std::to_string (i) + ".DAT", "x"));
    // The image is not rebuilt between the two rows. A failed creation leaves the directory as
    // full as it was, so the second row starts from the same state.
    for (const bool trace : {false, true})
    {
        SCOPED_TRACE (trace ? "traced" : "quiet");
        pipeline_setup s;
        s.pass = true;
        s.trace = trace;
        const pipeline_outcome o = run (drive (3), s);
        // Start-up succeeds although no file can be created, because the file is opened only when
        // there is output for it. The failure therefore appears in the loop, at the first write.
        EXPECT_TRUE (o.init);
        EXPECT_FALSE (o.loop);
        EXPECT_FALSE (o.term) << "the card did not get the data";
        // The quiet row is what proves the order: the file is written before the port, and a
        // failed file write ends the step there. With tracing on, the console holds the trace
        // messages, so only the error text is looked for.
        if (trace)
            EXPECT_NE (o.console.find ("gps_exec: gps_output_write failed\n"), std::string::npos)
                << o.console;
        else
            EXPECT_EQ (o.console, "") << "the line went to neither destination";
        EXPECT_TRUE (gps_files ().empty ());
    }
}

TEST_F (Pipeline, WithoutACacheEveryLineGoesStraightToTheCardAndToggles)
{
    const std::string content = drive (10);
    pipeline_setup s;
    // Length 0 turns the cache off. With a cache the card would be written only when it fills,
    // times out or shuts down, and writes could not be matched to single passes.
    s.buffer_size = 0;
    source (content);
    unsigned int lines_out = 0;
    unsigned int mismatches = 0;
    const pipeline_outcome o = run_with (
        s,
        [&] () -> boolean
        {
            // LED and write counter are sampled before the pass and compared after it, which ties
            // each change to one pass. The LED check compares two states, so a writing pass that
            // toggled it twice would count as a mismatch.
            const boolean led = emu_led_state (1);
            const std::uint32_t writes = emu_spi_stat_writes ();
            const boolean result = pass ();
            const bool wrote = emu_spi_stat_writes () != writes;
            const bool toggled = emu_led_state (1) != led;
            // A pass counts once however many sectors it wrote, since storing one line can also
            // touch the FAT and the directory. The sum can then be compared with the number of
            // line feeds: 15 for drive (10).
            lines_out += wrote ? 1 : 0;
            mismatches += (wrote != toggled) ? 1 : 0;
            return result;
        },
        100000);
    EXPECT_TRUE (o.init && o.loop && o.term);
    EXPECT_EQ (mismatches, 0u) << "LED 1 toggles exactly in the passes that wrote";
    EXPECT_EQ (lines_out, static_cast<unsigned int> (std::count (content.begin (), content.end (), '\n')))
        << "every line, at once";
    EXPECT_EQ (file ("GPS00000.TXT"), raw_lines (content));
}

// A receiver that sends some lines and then falls silent: the read of the
// next line gives nothing rather than holding the pass, so the cache's
// time-outs go on counting and write what it holds while the source is
// still open and silent.
TEST_F (Pipeline, TimeOutsWriteTheCacheWhileTheReceiverIsSilent)
{
    // Seven lines, few enough to stay in the cache until a time-out. A longer drive could fill the
    // cache and write it while lines still came, and written_at would then no longer tell anything
    // about the time-outs.
    const std::string content = drive (4);
    const std::uint64_t lines =
        static_cast<std::uint64_t> (std::count (content.begin (), content.end (), '\n'));
    struct row
    {
        const char *legend;
        std::uint32_t normal, quiet;
    };
    // Each row sets one time-out and leaves the other at 0, so the write can only come from the
    // one named. The normal time-out of 20 is longer than the 7 ticks the lines take, so it too
    // expires during the silence.
    for (const row &r : {row{"quiet time-out", 0, 2}, row{"normal time-out", 20, 0}})
    {
        SCOPED_TRACE (r.legend);
        make ({"gps", 1, 2, 16, 2300, 0});
        int ends [2];
        // A pipe gives a source that is silent without having ended: as long as the write end
        // stays open, the reader sees no data but no end of file either. A temporary file would
        // end after its last line.
        ASSERT_EQ (::pipe (ends), 0);
        // The source of the row before has to be released before its pointer is overwritten. From
        // fdopen on, the read end belongs to the stream, and only ends [1] is closed by
        // descriptor.
        close_source ();
        emu_gps_source_file = ::fdopen (ends [0], "r");
        ASSERT_NE (emu_gps_source_file, nullptr);
        ASSERT_EQ (::write (ends [1], content.data (), content.size ()),
                   static_cast<ssize_t> (content.size ()));
        pipeline_setup s;
        s.timeout_normal = r.normal;
        s.timeout_quiet = r.quiet;
        // A tick (a line of the source, then silence) whenever every line
        // that came has been taken.
        std::uint64_t ticked = 0;
        // 0 means the card has not been written yet. It also makes the shut-down trigger below
        // fire once only.
        std::uint64_t written_at = 0;
        // Taken as a baseline because the toggle count may already have moved on in the row
        // before.
        const std::uint32_t toggles = emu_led_toggles_before_fault ();
        const pipeline_outcome o = run_with (
            s,
            [&] () -> boolean
            {
                // LED 1 toggles when data has reached the card.
                if (emu_led_toggles_before_fault () > toggles && written_at == 0)
                {
                    // The write is noticed at the start of the pass after the one that made it.
                    // The source does not end by itself here, so the test has to ask for the
                    // shut-down that ends the run.
                    written_at = ticked;
                    lpc21XX_shutdown_trigger ();
                    return TRUE;
                }
                // There is no check for the end of the source as in pass (), because the pipe
                // stays open. Once the lines are used up, every pass ticks, and this is how the
                // time-outs advance.
                if (emu_gps_buffer_fill () == 0)
                {
                    ticks (1);
                    ticked++;
                }
                return util_scheduler_process ();
            },
            1000);
        ::close (ends [1]);
        EXPECT_TRUE (o.init && o.loop && o.term);
        EXPECT_GT (written_at, lines) << "the card was written while lines still came";
        // The upper bound is the lines, the time-out and one tick of slack: 7 + 2 + 1 = 10 ticks
        // for the quiet row, 7 + 20 + 1 = 28 for the normal one.
        EXPECT_LE (written_at, lines + std::max (r.normal, r.quiet) + 1)
            << "nothing reached the card while the receiver was silent";
        EXPECT_EQ (file ("GPS00000.TXT"), raw_lines (content));
    }
}

TEST_F (Pipeline, CompressedFileDecodesToTheFormattedText)
{
    struct row
    {
        const char *legend;
        gps_config_format_type_t format;
        bool binary;
        unsigned int buffer_size;
    };
    // The cache lengths differ on purpose: none, 512 and 8192 bytes cut the compressed stream at
    // different places, and the decoded text must not depend on that.
    for (const row &r :
         {row{"raw", gps_config_format_raw, false, 512}, row{"kml", gps_config_format_kml, false, 0},
          row{"csv text", gps_config_format_csv, false, 8192},
          row{"csv binary", gps_config_format_csv, true, 512}})
    {
        SCOPED_TRACE (r.legend);
        make ({"gps", 1, 2, 16, 2300, 0});
        // The drive is long enough for its repeated text to outweigh the cost of the compressed
        // format. With a very short one the size check below might not hold.
        const std::string content = drive (150);
        pipeline_setup s;
        s.format = r.format;
        s.csv_binary = r.binary;
        s.buffer_size = r.buffer_size;
        s.compress = true;
        const std::string expected = pipeline_expected (content, s);
        const pipeline_outcome o = run (content, s);
        EXPECT_TRUE (o.init && o.loop && o.term);
        const std::string stored = file ("GPS00000.TXT");
        EXPECT_LT (stored.size (), expected.size ()) << "the file holds the compressed stream";
        const std::optional<std::string> decoded = pipeline_decode (stored);
        ASSERT_TRUE (decoded.has_value ());
        // Compared as a bool so that a mismatch prints two sizes and not kilobytes of partly
        // binary data.
        EXPECT_TRUE (*decoded == expected)
            << decoded->size () << " bytes decoded, " << expected.size () << " expected";
        EXPECT_TRUE (image_.fsck_clean ());
    }
}

TEST_F (Pipeline, BinaryCsvShutDownWritesTheCarriedByte)
{
    pipeline_setup s;
    s.format = gps_config_format_csv;
    s.csv_binary = true;
    s.csv_content = "lat,lon,alt";
    // Find a run whose stream ends in a partly filled byte.
    std::string content;
    std::string expected;
    std::string expected_without_term;
    // Each round formats the same lines twice, once with the shut-down step (expected) and once
    // without it. Both strings start empty and so equal in size, which lets the first round run;
    // the loop ends as soon as shut-down adds something.
    for (int seconds = 1; seconds < 12 && expected.size () == expected_without_term.size (); seconds++)
    {
        content.clear ();
        for (int i = 0; i < seconds; i++)
            content += gga (i, 7 + i, 545 + 3 * i);
        expected = pipeline_expected (content, s);
        // A local copy, because gps_format_init is given a pointer into it and the object has to
        // outlive the formatting below.
        gps_config_t c = s.config ();
        gps_format_reset ();
        ASSERT_TRUE (gps_format_init (&c.format));
        expected_without_term.clear ();
        std::size_t at = 0;
        while (at < content.size ())
        {
            const std::size_t end = content.find ('\n', at);
            line_buffer buffer;
            // The line feed is left out and the CR kept, which is the form in which gps_input_read
            // hands over a line.
            const std::string line = content.substr (at, end - at);
            std::copy (line.begin (), line.end (), buffer.data ());
            buffer.data () [line.size ()] = 0;
            // The formatter works in place: the sentence in the buffer is replaced by n bytes of
            // output. These are binary, so they are appended by count and not as a string.
            const unsigned int n = gps_format_process (buffer.data (), GPS_LINE_SIZE);
            expected_without_term.append (reinterpret_cast<const char *> (buffer.data ()), n);
            at = end + 1;
        }
        // Resetting without the terminating step drops the carried bits, which is the difference
        // being measured, and leaves the formatter clear for the next round and the real run.
        gps_format_reset ();
    }
    // Also fails when the search ran out after 11 seconds, since the sizes are then equal.
    ASSERT_EQ (expected.size (), expected_without_term.size () + 1) << "no run with a carried byte found";
    const pipeline_outcome o = run (content, s);
    EXPECT_TRUE (o.init && o.loop && o.term);
    EXPECT_EQ (file ("GPS00000.TXT"), expected) << "exactly one more byte at shut-down";
}

TEST_F (Pipeline, LongLinesAndLoneLineFeeds)
{
    // The alphabet repeats so that a character tells its position: the first 96 characters end in
    // R, and the remaining four are STUV. A piece cut one place off would show.
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char> ('A' + i % 26);
    struct row
    {
        const char *legend;
        std::string content;
        std::vector<std::string> received; // as the trace shows each pass's line
        std::string raw;                   // the file
    };
    const std::string a = "$A*00\r\n";
    // A pass takes at most 96 characters. In the second row the text fills the first piece
    // exactly, so CR LF comes as a piece of its own, shown as a CR, and must end the line without
    // adding an empty one. With 95 characters and no CR everything fits in one piece. A lone line
    // feed is kept as a line and stored as CR LF.
    for (const row &r :
         {row{"100 characters: two pieces, one line",
              hundred + "\n",
              {hundred.substr (0, 96), hundred.substr (96)},
              hundred + "\r\n"},
          row{"96 characters: the line feed ends the line",
              hundred.substr (0, 96) + "\r\n" + a,
              {hundred.substr (0, 96), "\r", "$A*00\r"},
              hundred.substr (0, 96) + "\r\n$A*00\r\n"},
          row{"95 characters, no CR: one line",
              hundred.substr (0, 95) + "\n",
              {hundred.substr (0, 95)},
              hundred.substr (0, 95) + "\r\n"},
          row{"a lone line feed", a + "\n" + a, {"$A*00\r", "\n", "$A*00\r"}, "$A*00\r\n\r\n$A*00\r\n"}})
    {
        SCOPED_TRACE (r.legend);
        make ({"gps", 1, 2, 16, 2300, 0});
        pipeline_setup s;
        s.trace = true;
        const pipeline_outcome o = run (r.content, s);
        EXPECT_TRUE (o.init && o.loop && o.term);
        std::string traced;
        for (std::size_t at = o.console.find ("--GPS--> "); at != std::string::npos;
             at = o.console.find ("--GPS--> ", at + 1))
        {
            // The end mark includes the line feed, so a CR at the end of a received line stays
            // inside the extracted text. The start mark is 9 characters long, hence at + 9.
            const std::size_t end = o.console.find (" <----\n", at);
            ASSERT_NE (end, std::string::npos);
            // The brackets keep the piece boundaries visible: [AB][C] and [A][BC] would be equal
            // if the texts were simply joined.
            traced += "[" + o.console.substr (at + 9, end - at - 9) + "]";
        }
        std::string want;
        for (const std::string &line : r.received)
            want += "[" + line + "]";
        EXPECT_EQ (traced, want);
        EXPECT_EQ (file ("GPS00000.TXT"), r.raw);
    }
}

TEST_F (Pipeline, ACardThatFillsUpEndsTheRunAndShutDownWritesWhatFits)
{
    // Leave three clusters free, the volume's highest among them: the
    // output takes all three.
    const long free_clusters = image_.free_clusters ();
    ASSERT_GT (free_clusters, 3);
    ASSERT_TRUE (
        image_.write ("FILLER.DAT", std::string (static_cast<std::size_t> (free_clusters - 3) * 512, 'f')));
    ASSERT_EQ (image_.free_clusters (), 3);
    struct row
    {
        const char *legend;
        unsigned int buffer_size;
    };
    // The three rows reach the full card differently: with a cache as long as a cluster, with one
    // that does not divide it, and line by line without a cache.
    for (const row &r : {row{"through a 512-byte cache", 512}, row{"through a 300-byte cache", 300},
                         row{"written through", 0}})
    {
        SCOPED_TRACE (r.legend);
        pipeline_setup s;
        s.buffer_size = r.buffer_size;
        s.trace = true;
        const std::string content = drive (40);
        const std::string expected = raw_lines (content);
        // 2048 is the 1536 bytes that fit plus a full 512-byte cache. With less data the failure
        // could first appear at shut-down, and the loop would end normally.
        ASSERT_GT (expected.size (), 2048u);
        const pipeline_outcome o = run (content, s);
        EXPECT_TRUE (o.init);
        EXPECT_FALSE (o.loop);
        EXPECT_NE (o.console.find ("gps_exec: gps_output_write failed\n"), std::string::npos);
        EXPECT_FALSE (o.term) << "the card did not get everything";
        const std::string stored = file ("GPS00000.TXT");
        // Three clusters of 512 bytes. For the 300-byte cache this means a write that only partly
        // fits still counts: five caches are 1500 bytes, so 36 bytes of the sixth must be stored
        // as well.
        EXPECT_EQ (stored.size (), 1536u) << "what fits is on the card";
        EXPECT_TRUE (stored == expected.substr (0, stored.size ()));
        std::string report;
        EXPECT_TRUE (image_.fsck_clean (&report)) << report;
        // Next row: the same nearly full card.
        ASSERT_EQ (std::system (
                       ("MTOOLS_SKIP_CHECK=1 mdel -i " + image_.mtools_name () + " ::GPS00000.TXT").c_str ()),
                   0);
        // Checks that deleting the file gave back its clusters, as the next row relies on exactly
        // three.
        ASSERT_EQ (image_.free_clusters (), 3);
    }
}

TEST_F (Pipeline, TraceOfARun)
{
    pipeline_setup s;
    s.trace = true;
    s.pass = true;
    const std::string line = gga (1);
    const pipeline_outcome o = run (line, s);
    EXPECT_TRUE (o.init && o.loop && o.term);
    // The start-up messages are compared as one block, which fixes their order. The later messages
    // are only searched for, because the formatted line itself also appears between them.
    const std::string want_start = "gps_init\ngps_output_init\ngps_mode = file\n"
                                   "cachefile_init: length=512, timeout_n=0, timeout_q=0\n"
                                   "gps_mode = pass\n";
    EXPECT_EQ (o.console.substr (0, want_start.size ()), want_start) << o.console;
    // Only the line feed is cut from the expected trace text; the CR is still part of the line as
    // it was received.
    for (const std::string &text :
         {std::string ("gps_port = 1 (NMEA)\n"), "--GPS--> " + line.substr (0, line.size () - 1) + " <----\n",
          std::string ("gps_file = GPS00000.TXT\n"), "gps_term\n" + std::string ("gps_output_term\n")})
        EXPECT_NE (o.console.find (text), std::string::npos) << text << "\n" << o.console;
}

// ---------------------------------------------------------------------------
// The stages on their own.

class GpsStages : public EmuManual
{
};

TEST_F (GpsStages, SelfTestsPass)
{
    // Each self-test returns 0 on success.
    EXPECT_EQ (gps_test (), 0);
    EXPECT_EQ (gps_input_test (), 0);
    EXPECT_EQ (gps_output_test (), 0);
}

TEST_F (GpsStages, InputPowersTheReceiverAndReadsLines)
{
    std::FILE *f = std::tmpfile ();
    ASSERT_NE (f, nullptr);
    // Three lines of different kinds: one ended by CR LF, a lone line feed, and a last one cut off
    // by the end of the source.
    const std::string content = "$A\r\n\nxyz";
    std::fwrite (content.data (), 1, content.size (), f);
    std::rewind (f);
    emu_gps_source_file = f;
    const gps_config_input_t config{1};
    EXPECT_FALSE (emu_gpshw_state ());
    ASSERT_TRUE (gps_input_init (&config));
    EXPECT_TRUE (emu_gpshw_state ());
    // One tick for each of the three lines, so all of them are buffered before the first read.
    ticks (3);
    unsigned char line [GPS_LINE_SIZE];
    // The count includes the terminating zero: "$A", CR and the zero make 4. The line feed is
    // dropped here, but a line that consists only of a line feed keeps it and counts 2.
    EXPECT_EQ (gps_input_read (line, GPS_LINE_SIZE), 4u);
    EXPECT_STREQ (reinterpret_cast<const char *> (line), "$A\r");
    EXPECT_FALSE (emu_led_state (0)) << "lit only while a line arrives";
    EXPECT_EQ (gps_input_read (line, GPS_LINE_SIZE), 2u);
    EXPECT_STREQ (reinterpret_cast<const char *> (line), "\n");
    EXPECT_EQ (gps_input_read (line, GPS_LINE_SIZE), 4u);
    EXPECT_STREQ (reinterpret_cast<const char *> (line), "xyz");
    EXPECT_TRUE (gps_input_term ());
    EXPECT_FALSE (emu_gpshw_state ());
    std::fclose (f);
    emu_gps_source_file = NULL;
}

// A line longer than the buffer takes comes in pieces, nothing lost: every
// piece but the last fills the buffer and leaves the line open; at the
// bound an empty last piece ends the line and the next read begins the rest.
TEST_F (GpsStages, InputHandsLongLinesOverInPieces)
{
    // One less than the buffer, because every piece is handed over with a terminating zero.
    const std::string piece (GPS_LINE_SIZE - 1, 'p');
    const std::string bound (GPS_INPUT_LINE_MAX, 'b');
    const std::string content =
        "short\r\n" + piece + "\n" + piece + "tail\r\n" + bound + "\n" + bound + "rest\n\n";
    struct read
    {
        std::string text;
        bool open;
    };
    // A piece that fills the buffer leaves the line open even if only the line feed is still to
    // come. The end then arrives as a separate piece holding just "\n".
    std::vector<read> expected{
        {"short\r", false}, {piece, true}, {"\n", false}, {piece, true}, {"tail\r", false}};
    // Round 0 is a line of exactly the permitted length, ended by its own line feed. Round 1 is
    // the same line with more text behind it, where the empty piece marks the cut. The division
    // assumes that the bound is a whole number of pieces.
    for (int round = 0; round < 2; round++)
    {
        for (std::size_t n = 0; n < GPS_INPUT_LINE_MAX / piece.size (); n++)
            expected.push_back ({std::string (piece.size (), 'b'), true});
        expected.push_back ({round == 0 ? "\n" : "", false});
    }
    expected.push_back ({"rest", false});
    expected.push_back ({"\n", false});

    std::FILE *f = std::tmpfile ();
    ASSERT_NE (f, nullptr);
    std::fwrite (content.data (), 1, content.size (), f);
    std::rewind (f);
    emu_gps_source_file = f;
    const gps_config_input_t config{1};
    ASSERT_TRUE (gps_input_init (&config));
    // The reads below do not advance time, so the whole source has to be buffered first; the
    // assertion after this confirms that 40 ticks were enough.
    ticks (40);
    ASSERT_TRUE (emu_gps_buffer_ended ());
    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    for (std::size_t n = 0; n < expected.size (); n++)
    {
        SCOPED_TRACE (n);
        line_buffer line;
        const unsigned int length = gps_input_read (line.data (), GPS_LINE_SIZE);
        // The returned length counts the zero, so the text is one shorter.
        const std::string text (reinterpret_cast<const char *> (line.data ()), length - 1);
        EXPECT_EQ (text, expected [n].text);
        EXPECT_EQ (line.data () [length - 1], 0);
        EXPECT_EQ (gps_input_line_open (), expected [n].open ? TRUE : FALSE);
    }
    const std::string trace = testing::internal::GetCapturedStdout ();
    debug_trace = FALSE;
    // The message appears exactly once: the line that just reaches the bound is not reported, only
    // the one that goes past it.
    EXPECT_EQ (trace, "gps_input: line longer than " + std::to_string (GPS_INPUT_LINE_MAX) +
                          " characters, cut there; the rest follows as a line\n");
    EXPECT_TRUE (gps_input_term ());
    std::fclose (f);
    emu_gps_source_file = NULL;
}

TEST_F (GpsStages, PreconditionsHalt)
{
    EXPECT_HALT (static_cast<void> (gps_init (NULL)), "config != NULL");
    EXPECT_HALT (static_cast<void> (gps_input_init (NULL)), "config != NULL");
    EXPECT_HALT (static_cast<void> (gps_output_init (NULL)), "config != NULL");
    unsigned char line [4];
    EXPECT_HALT (static_cast<void> (gps_input_read (NULL, 4)), "data != NULL");
    EXPECT_HALT (static_cast<void> (gps_input_read (line, 0)), "size > 0");
    // Only the pass-through is enabled, so initialising the output needs no card and the halt
    // comes from the NULL buffer.
    const gps_config_output_t pass{{FALSE, 0, 0, 0}, {TRUE, 4800}, FALSE};
    EXPECT_HALT (
        {
            lpc21XX_uart0_init (9600, FALSE);
            static_cast<void> (gps_output_init (&pass));
            static_cast<void> (gps_output_write (NULL, 1));
        },
        "buffer != NULL");
}
} // namespace
