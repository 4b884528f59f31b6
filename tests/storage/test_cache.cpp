// The output file cache in front of a file on a card image, time driven by
// hand.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filecache.h"

namespace
{
// Checks when bytes written to the cache reach the file, and that none is lost or repeated when a
// flush fails. A test calls start, feeds data with put, lets simulated seconds pass with run, and
// compares size, the bytes that have arrived, with what should still be held in RAM. Calling
// finish then pushes out the rest and returns the file as read from the image by outside tools.
// The counter notified is shared through the callback given to the cache, so it is set back to 0
// before each test and after table rows that start over.
unsigned int notified = 0;
void count_notify ()
{
    notified++;
}

class Cache : public FatVolume
{
  protected:
    void SetUp () override
    {
        FatVolume::SetUp ();
        // The skip leaves SetUp before an image is made or mounted, and TearDown still runs after
        // it.
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
        make ({"cache", 1, 2, 16, 2300, 0});
        mount ();
        notified = 0;
    }
    void TearDown () override
    {
        emu_spi_fault_clear ();
        FatVolume::TearDown ();
    }

    // Sets the cache up on a new file and switches the port off.
    void start (unsigned int size, std::uint32_t normal, std::uint32_t quiet)
    {
        const cachefile_config_t config{size, normal, quiet, count_notify};
        ASSERT_TRUE (cachefile_init (&config));
        handle_ = fat_open ("CACHE.DAT", FAT_OPT_WRITE);
        ASSERT_GE (handle_, 0);
        // The port is switched off before the cache is attached, because the cache switches it on
        // only around its own flushes. In between, the tests run with the port off.
        ASSERT_EQ (fat_suspend (), FAT_ERROR_NONE);
        EXPECT_TRUE (cachefile_attach (handle_));
    }

    // Detaches, closes and unmounts; the file as the tools read it.
    std::string finish ()
    {
        // Detaching comes first, since it writes the held bytes through the still open handle.
        // Only then is the port switched on for the close and the unmount, and the image is
        // checked and read last, when the firmware has finished with it.
        EXPECT_TRUE (cachefile_detach ());
        EXPECT_EQ (fat_resume (), FAT_ERROR_NONE);
        EXPECT_EQ (fat_close (handle_), FAT_ERROR_NONE);
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        EXPECT_TRUE (cachefile_term ());
        EXPECT_TRUE (image_.fsck_clean ());
        return image_.read ("CACHE.DAT").value_or ("(missing)");
    }

    // The position of the handle serves as the number of bytes that have reached the file, because
    // the tests only write forward from the start. Bytes still held by the cache are not in it.
    fat_filesize_t size () const
    {
        fat_filesize_t bytes = 0;
        EXPECT_EQ (fat_tell (handle_, &bytes), FAT_ERROR_NONE);
        return bytes;
    }

    static bool put (const std::string &data)
    {
        return cachefile_write (reinterpret_cast<const unsigned char *> (data.data ()),
                                static_cast<unsigned int> (data.size ())) != FALSE;
    }

    // Each simulated second is one timer step followed by one scheduler pass, so a time-out that
    // ends in the step can be handled in the same second. A failed pass makes the result FALSE but
    // does not stop the remaining seconds.
    static boolean run (unsigned int seconds)
    {
        boolean result = TRUE;
        for (unsigned int i = 0; i < seconds; i++)
        {
            emu_timer_step ();
            if (!util_scheduler_process ())
                result = FALSE;
        }
        return result;
    }

    fat_handle_t handle_ = -1;
};

// The loop stops one byte short of a full buffer: 81 pieces of 100 bytes and a last one of 91 make
// 8191. The next byte fills the buffer and has to cause the flush itself, without waiting for a
// further write. Byte 8193 stays held until finish, which accounts for the second notification.
TEST_F (Cache, AFullBufferGoesToTheFileAtOnce)
{
    start (8192, 0, 0);
    const std::string data = test_data (8193, 1);
    for (std::size_t offset = 0; offset < 8191; offset += 100)
        ASSERT_TRUE (put (data.substr (offset, std::min<std::size_t> (100, 8191 - offset))));
    EXPECT_EQ (size (), 0u);
    EXPECT_EQ (notified, 0u);
    ASSERT_TRUE (put (data.substr (8191, 1)));
    EXPECT_EQ (size (), 8192u);
    EXPECT_EQ (notified, 1u) << "once per flush, not once per write";
    ASSERT_TRUE (put (data.substr (8192, 1)));
    EXPECT_TRUE (finish () == data);
    EXPECT_EQ (notified, 2u);
}

TEST_F (Cache, ALongWriteFillsAndFlushesTheBufferAsOftenAsNeeded)
{
    start (8192, 0, 0);
    const std::string data = test_data (20000, 2);
    ASSERT_TRUE (put (data));
    EXPECT_EQ (size (), 16384u) << "3,616 bytes held after two flushes";
    EXPECT_EQ (notified, 2u);
    EXPECT_TRUE (finish () == data);
}

TEST_F (Cache, TimeOutsFlushWhatIsHeld)
{
    struct row
    {
        const char *legend;
        std::uint32_t normal, quiet;
        unsigned int silent_seconds; // with nothing reaching the file
        unsigned int flushed_by;     // seconds after the write
    };
    // Each time-out is checked one second before and one second after its length, such as 2 and 4
    // for a quiet time-out of 3, so the exact second of the flush is left open.
    for (const row &r : {row{"quiet time-out", 0, 3, 2, 4}, row{"normal time-out alone", 6, 0, 5, 7},
                         row{"the quiet one comes first", 10, 3, 2, 4}})
    {
        SCOPED_TRACE (r.legend);
        start (8192, r.normal, r.quiet);
        ASSERT_TRUE (put ("held data"));
        EXPECT_TRUE (run (r.silent_seconds));
        EXPECT_EQ (size (), 0u);
        EXPECT_TRUE (run (r.flushed_by - r.silent_seconds));
        EXPECT_EQ (size (), 9u);
        EXPECT_EQ (finish (), "held data");
        notified = 0;
        // The volume was unmounted by finish, so the next row needs a new image and a new mount
        // before start can open the file again.
        make ({"cache", 1, 2, 16, 2300, 0});
        mount ();
    }
}

// Writes at seconds 0 to 3 keep restarting the 5 second quiet time-out. The normal one runs from
// the first held byte and ends at second 3, when three bytes are held, so the x written after that
// flush is not in the size of 3. It goes out with the y at detach.
TEST_F (Cache, TheNormalTimeOutBoundsTheWaitWhileDataKeepsComing)
{
    start (8192, 3, 5);
    for (int second = 0; second < 2; second++)
    {
        ASSERT_TRUE (put ("x"));
        EXPECT_TRUE (run (1));
    }
    EXPECT_EQ (size (), 0u);
    for (int second = 2; second < 4; second++)
    {
        ASSERT_TRUE (put ("x"));
        EXPECT_TRUE (run (1));
    }
    EXPECT_EQ (size (), 3u) << "the quiet time-out never came, the normal one did at 3 seconds";
    ASSERT_TRUE (put ("y"));
    EXPECT_EQ (finish (), "xxxxy");
}

TEST_F (Cache, TheNormalTimeOutBoundsTheWaitWhileEveryWriteRestartsTheQuietOne)
{
    // One byte every second, for a minute: the quiet time-out never runs
    // out (unless it is one second), and every byte must still reach the
    // file at most timeout_normal seconds after it was written.
    struct row
    {
        const char *legend;
        std::uint32_t normal, quiet;
    };
    for (const row &r : {row{"quiet shorter", 5, 2}, row{"quiet much shorter", 10, 3},
                         row{"quiet one second", 4, 1}, row{"both equal", 4, 4}, row{"quiet longer", 3, 5}})
    {
        SCOPED_TRACE (r.legend);
        start (8192, r.normal, r.quiet);
        std::vector<unsigned int> written_at;
        unsigned int longest = 0;
        fat_filesize_t on_file = 0;
        for (unsigned int second = 0; second < 60; second++)
        {
            written_at.push_back (second);
            ASSERT_TRUE (put (std::string (1, static_cast<char> ('a' + second % 26))));
            EXPECT_TRUE (run (1));
            const fat_filesize_t now = size ();
            // One byte is written per second, so a position in the file is also an index into
            // written_at. All bytes that arrived since the last look get the same arrival time: a
            // byte written at second 0 and first seen on file after the pass of second 4 waited 5
            // seconds.
            for (; on_file < now; on_file++)
                longest = std::max (longest, second + 1 - written_at [on_file]);
        }
        // Without this check a cache that never flushed would leave longest at 0 and pass the next
        // one. Bytes still held after the last second are not measured, only counted by finish.
        EXPECT_GT (on_file, 0u);
        EXPECT_LE (longest, r.normal) << "seconds the oldest byte waited in RAM";
        EXPECT_EQ (finish ().size (), 60u);
        notified = 0;
        make ({"cache", 1, 2, 16, 2300, 0});
        mount ();
    }
}

TEST_F (Cache, TheTimeOutsLeaveOtherTimersOnTime)
{
    // A timer of the same list (as the FAT write-back uses) keeps its delay
    // while the cache counts its time-outs and every write restarts the
    // quiet one.
    start (8192, 7, 2);
    // The flag is static so that the callback can reach it without a capture, as only a lambda
    // without captures converts to a plain function pointer.
    static volatile boolean fired = FALSE;
    util_flag_set (fired, FALSE);
    const util_timer_handle_t other =
        util_timer_create ([] (const void *) { util_flag_set (fired, TRUE); }, NULL, 9);
    ASSERT_TRUE (UTIL_TIMER_HANDLE_VALID (other));
    unsigned int fired_after = 0;
    for (unsigned int second = 1; second <= 20 && fired_after == 0; second++)
    {
        ASSERT_TRUE (put ("z"));
        EXPECT_TRUE (run (1));
        if (util_flag_get (fired))
            fired_after = second;
    }
    EXPECT_EQ (fired_after, 9u);
    util_timer_destroy (other);
    // The loop ends in the second in which the timer fires and writes one byte per second, so the
    // file must hold as many bytes as seconds passed, which is 9.
    EXPECT_EQ (finish ().size (), fired_after);
}

TEST_F (Cache, WithoutTimeOutsNoTimerOrTaskIsCreated)
{
    // Both counts are taken before start, so a task or timer added by the init or by the attach
    // would show in the comparison.
    const unsigned char tasks = util_scheduler_count ();
    const unsigned int queued = emu_timer_queued ();
    start (8192, 0, 0);
    EXPECT_EQ (util_scheduler_count (), tasks);
    EXPECT_EQ (emu_timer_queued (), queued);
    ASSERT_TRUE (put ("stays"));
    EXPECT_TRUE (run (30));
    EXPECT_EQ (size (), 0u);
    EXPECT_EQ (finish (), "stays");
}

// Both time-outs share one scheduler task, so the count rises by one and not by two. The second
// attach is needed before finish, which expects its detach to succeed. An empty result means that
// the file exists with no bytes, as a missing one would read "(missing)".
TEST_F (Cache, AttachAndDetachCreateAndRemoveTheTimersAndTask)
{
    const unsigned char tasks = util_scheduler_count ();
    start (1024, 5, 5);
    EXPECT_EQ (util_scheduler_count (), tasks + 1);
    ASSERT_TRUE (cachefile_detach ());
    EXPECT_EQ (util_scheduler_count (), tasks);
    EXPECT_TRUE (cachefile_attach (handle_)) << "a second attach finds free timers again";
    EXPECT_EQ (util_scheduler_count (), tasks + 1);
    EXPECT_EQ (finish (), "");
}

// With a buffer size of 0 the time-outs of 5 seconds have nothing to wait for: each write is on
// file when it returns and causes its own notification.
TEST_F (Cache, WithoutABufferEveryWriteGoesThrough)
{
    start (0, 5, 5);
    ASSERT_TRUE (put ("one "));
    EXPECT_EQ (size (), 4u);
    ASSERT_TRUE (put ("two"));
    EXPECT_EQ (size (), 7u);
    EXPECT_EQ (notified, 2u);
    EXPECT_EQ (finish (), "one two");
}

TEST_F (Cache, AFailedFlushNeverWritesTheSameBytesTwice)
{
    // After a timed flush of 1000 bytes a full buffer wraps, and its flush
    // goes to the file in two parts: 7,192 bytes (15 sector writes), then
    // 1,000 bytes (2 sector writes). Each row fails one of those writes.
    for (const std::uint32_t skip : {0u, 1u, 14u, 15u, 16u})
    {
        SCOPED_TRACE ("failing sector write " + std::to_string (skip + 1));
        start (8192, 0, 2);
        const std::string data = test_data (1000 + 8192 + 500, skip);
        ASSERT_TRUE (put (data.substr (0, 1000)));
        EXPECT_TRUE (run (3));
        ASSERT_EQ (size (), 1000u);
        emu_spi_fault_t f;
        f.command = 0x58;
        f.skip = skip;
        f.count = 1;
        f.silent = TRUE;
        emu_spi_fault_set (f);
        // The write reports the failed flush, yet its bytes count as taken over by the cache. The
        // test therefore goes on with the bytes from 9192 and does not send these again, which
        // would put them in the file twice.
        EXPECT_FALSE (put (data.substr (1000, 8192)));
        emu_spi_fault_clear ();
        EXPECT_TRUE (put (data.substr (9192)));
        EXPECT_TRUE (finish () == data);
        notified = 0;
        make ({"cache", 1, 2, 16, 2300, 0});
        mount ();
    }
}

TEST_F (Cache, AFailedTimedFlushEndsTheSchedulerPass)
{
    start (8192, 0, 2);
    ASSERT_TRUE (put ("doomed?"));
    emu_spi_fault_t f;
    f.command = 0x58;
    f.count = 1;
    f.silent = TRUE;
    emu_spi_fault_set (f);
    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    const boolean result = run (3);
    const std::string out = testing::internal::GetCapturedStdout ();
    debug_trace = FALSE;
    // The checks wait until the capture has ended, because a failure message printed during it
    // would land in the captured text.
    EXPECT_FALSE (result);
    EXPECT_NE (out.find ("cachefile_timer_handler_scheduler: cachefile_flush failed\n"), std::string::npos)
        << out;
    emu_spi_fault_clear ();
    EXPECT_EQ (finish (), "doomed?") << "the data stayed and went at detach";
}

// The cache switches the card's port on and off around each flush and does
// not look at the results: the switch never talks to the card, so it
// succeeds whatever the card does, and a card that has failed in between
// shows at the flush's first write, which fails the flush and keeps what
// did not reach the file.
TEST_F (Cache, ACardThatFailsWhileSwitchedOffShowsAtTheNextFlush)
{
    struct
    {
        const char *legend;
        emu_spi_fault_t fault;
    } rows [2];
    rows [0].legend = "the card answers no write";
    rows [0].fault.silent = TRUE;
    rows [1].legend = "the card answers each write command with an address error";
    rows [1].fault.r1_override = TRUE;
    rows [1].fault.r1 = 0x20;
    for (auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        start (8192, 0, 2);
        const std::string data = "held while the card fails";
        ASSERT_TRUE (put (data));
        row.fault.command = 0x58;
        emu_spi_fault_set (row.fault);
        // The counters are read after the fault is set and just before the port is switched on and
        // off, so the comparisons cover these two calls alone.
        const std::uint32_t reads = emu_spi_stat_reads (), writes = emu_spi_stat_writes ();
        const std::uint32_t resets = emu_spi_stat_commands (0x40), statuses = emu_spi_stat_commands (0x4D);
        EXPECT_EQ (fat_resume (), FAT_ERROR_NONE);
        EXPECT_EQ (fat_suspend (), FAT_ERROR_NONE);
        EXPECT_EQ (emu_spi_stat_reads (), reads) << "switching the port reads nothing";
        EXPECT_EQ (emu_spi_stat_writes (), writes);
        EXPECT_EQ (emu_spi_stat_commands (0x40), resets) << "nor starts the card again";
        EXPECT_EQ (emu_spi_stat_commands (0x4D), statuses) << "nor asks for its status";
        EXPECT_FALSE (run (3)) << "the timed flush fails at the card";
        // The callback belongs to flushes that succeed, so the failed one leaves the counter at 0.
        EXPECT_EQ (notified, 0U);
        emu_spi_fault_clear ();
        EXPECT_EQ (finish (), data) << "the data stayed and went at detach";
        notified = 0;
        make ({"cache", 1, 2, 16, 2300, 0});
        mount ();
    }
}

TEST_F (Cache, InitFailsWhenThePoolCannotGiveTheBuffer)
{
    // This leaves at most 100 bytes in the pool, too few for the 8192 byte buffer. Since
    // cachefile_term releases the whole pool, the block taken here goes with it and the second
    // init finds room.
    ASSERT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE - 100), nullptr);
    const cachefile_config_t config{8192, 0, 0, NULL};
    EXPECT_FALSE (cachefile_init (&config));
    EXPECT_TRUE (cachefile_term ());
    EXPECT_TRUE (cachefile_init (&config)) << "the pool is released as a whole";
    cachefile_term ();
}

TEST_F (Cache, PreconditionsHalt)
{
    EXPECT_HALT (static_cast<void> (cachefile_init (NULL)), "config != NULL");
    EXPECT_HALT (cachefile_attach (-1), "FAT_HANDLE_VALID \\(handle\\)");
    // The checks of cachefile_write need an attached cache, so start comes between the two groups.
    // The empty file at the end shows that the halted writes left nothing behind.
    start (1024, 0, 0);
    unsigned char byte = 0;
    EXPECT_HALT (static_cast<void> (cachefile_write (NULL, 1)), "buffer != NULL");
    EXPECT_HALT (static_cast<void> (cachefile_write (&byte, 0)), "length > 0");
    EXPECT_EQ (finish (), "");
}

} // namespace
