// Host-directory file mode: the files of a host directory behind the same
// operations, handles and error codes.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filehost.h"

namespace
{
// 0 when a write across a 1000-byte file-size limit reports -5 and the
// 1000 bytes the host took.
int write_past_a_size_limit ()
{
    // While SIGXFSZ is ignored, a write at the limit fails with EFBIG; with the default action the
    // signal would end the process before it could return its result.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // Lowering the hard limit as well cannot be undone by an ordinary process, so this function
    // may only run in the child that EXPECT_EXIT forks.
    limit.rlim_cur = 1000;
    limit.rlim_max = 1000;
    ::setrlimit (RLIMIT_FSIZE, &limit);
    const fat_handle_t w = fat_open ("LIMIT.TXT", FAT_OPT_WRITE);
    const std::string data = test_data (3000, 2);
    // 77 matches no expected count, so the check below passes only when fat_write has stored a
    // count of its own, even though it fails.
    unsigned int written = 77;
    const fat_error_t error =
        fat_write (w, reinterpret_cast<const unsigned char *> (data.data ()), 3000, &written);
    return (w >= 0 && error == FAT_ERROR_WRITE && written == 1000) ? 0 : 1;
}

// The two counters are read after suspend, resume and flush, so the zeros cover all three calls
// and not just the start-up.
TEST_F (HostDir, VolumeOperationsDoNothingAndTouchNoCard)
{
    EXPECT_TRUE (fat_host_active ());
    EXPECT_EQ (fat_suspend (), FAT_ERROR_NONE);
    EXPECT_EQ (fat_resume (), FAT_ERROR_NONE);
    EXPECT_EQ (fat_flush (), FAT_ERROR_NONE);
    EXPECT_EQ (emu_spi_stat_commands (0x40), 0u);
    EXPECT_EQ (util_scheduler_count (), 0u) << "no write-back task";
}

// Each direction has the host on one side: a file written through fat_put_file is read by the
// host, then a file written by the host is read through fat_read. Two matching mistakes in reading
// and writing could not hide each other.
TEST_F (HostDir, FilesAreWrittenAndReadAsPlainHostFiles)
{
    const std::string data = test_data (10000, 1);
    EXPECT_EQ (fat_put_file ("OUT.TXT", data), FAT_ERROR_NONE);
    EXPECT_TRUE (host_read ("OUT.TXT") == data);
    struct stat info;
    ASSERT_EQ (::stat (dir_.file ("OUT.TXT").c_str (), &info), 0);
    // st_mode also carries the file type; the mask leaves the permission bits alone.
    EXPECT_EQ (info.st_mode & 0777, 0644u);

    host_write ("IN.TXT", "from the host");
    const fat_handle_t h = fat_open ("IN.TXT", FAT_OPT_READ);
    ASSERT_GE (h, 0);
    unsigned char buffer [64];
    unsigned int actual = 0;
    EXPECT_EQ (fat_read (h, buffer, 4, &actual), FAT_ERROR_NONE);
    fat_filesize_t position = 0;
    EXPECT_EQ (fat_tell (h, &position), FAT_ERROR_NONE);
    EXPECT_EQ (position, 4u);
    // Of the 13 bytes, 4 are gone, so a request for 60 gets the remaining 9. A short read at the
    // end of the file is a success, and only actual tells how much came.
    EXPECT_EQ (fat_read (h, buffer + 4, 60, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 9u);
    EXPECT_EQ (std::string (reinterpret_cast<char *> (buffer), 13), "from the host");
    // At the very end a read still succeeds and reports 0 bytes; callers detect the end by the
    // count, not by an error.
    EXPECT_EQ (fat_read (h, buffer, 60, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 0u);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (HostDir, ResultsMatchTheCardMode)
{
    host_write ("EXISTS.TXT", "keep me");
    host_write ("gpsconfg.txt", "lower");
    // The limit counts the whole host path: directory, slash and name. With a directory of 20
    // characters this name has 107, and 20 + 1 + 107 = 128, one too many. The directory's path
    // must stay shorter than 126 characters, because the subtraction is unsigned.
    const std::string long_name (127 - dir_.path ().size () - 1 + 1, 'n');
    struct row
    {
        const char *legend;
        fat_error_t result;
        fat_error_t expected;
    };
    // The calls run here, in row order, while the list is being built; the loop below only
    // compares. No row is expected to give a handle, so there is nothing to close afterwards.
    const std::vector<row> rows{
        {"creating an existing name", fat_open ("EXISTS.TXT", FAT_OPT_WRITE), FAT_ERROR_NOT_FOUND},
        {"reading a missing file", fat_open ("MISSING.TXT", FAT_OPT_READ), FAT_ERROR_NOT_FOUND},
        {"names are used unchanged", fat_open ("GPSCONFG.TXT", FAT_OPT_READ), FAT_ERROR_NOT_FOUND},
        {"no name", fat_open (NULL, FAT_OPT_READ), FAT_ERROR_NO_NAME},
        {"empty name", fat_open ("", FAT_OPT_WRITE), FAT_ERROR_NO_NAME},
        {"option bit 3", fat_open ("A.TXT", 0x08), FAT_ERROR_OPTIONS},
        {"neither read nor write", fat_open ("A.TXT", 0), FAT_ERROR_WRONG_MODE},
        {"both read and write", fat_open ("A.TXT", 0x03), FAT_ERROR_WRONG_MODE},
        {"a path of 128 characters", fat_open (long_name.c_str (), FAT_OPT_WRITE), FAT_ERROR_NOT_FOUND},
        {"unlink of a missing file", fat_unlink ("MISSING.TXT"), FAT_ERROR_NONE},
        {"unlink without a name", fat_unlink (NULL), FAT_ERROR_NO_NAME},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        EXPECT_EQ (r.result, r.expected);
    }
    // The refused create must also have left the old content alone, neither truncated nor
    // replaced.
    EXPECT_EQ (host_read ("EXISTS.TXT"), "keep me");
    // The file is there under its exact lower-case name, which shows that the upper-case row
    // failed on case alone.
    EXPECT_EQ (fat_get_file ("gpsconfg.txt"), std::optional<std::string> ("lower"));

    // One character fewer than long_name: with a directory of 20 characters, 20 + 1 + 106 = 127.
    const std::string longest (127 - dir_.path ().size () - 1, 'n');
    const fat_handle_t h = fat_open (longest.c_str (), FAT_OPT_WRITE);
    EXPECT_GE (h, 0) << "a path of 127 characters fits";
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (HostDir, AFileIsOpenOnlyOnce)
{
    host_write ("SHARED.TXT", "shared");
    const fat_handle_t first = fat_open ("SHARED.TXT", FAT_OPT_READ);
    ASSERT_GE (first, 0);
    EXPECT_EQ (fat_open ("SHARED.TXT", FAT_OPT_READ), FAT_ERROR_OPEN_READ);
    unsigned char buffer [6];
    unsigned int actual = 0;
    // The refused second open must not disturb the first handle, which still reads from the start
    // and gets all six bytes.
    EXPECT_EQ (fat_read (first, buffer, 6, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 6u);
    EXPECT_EQ (fat_close (first), FAT_ERROR_NONE);
}

TEST_F (HostDir, HandlesNotOpenedHereAreRefused)
{
    const fat_handle_t h = fat_open ("H.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    unsigned char buffer [4] = {1, 2, 3, 4};
    unsigned int actual = 0;
    fat_filesize_t size = 0;
    EXPECT_EQ (fat_read (h, buffer, 4, &actual), FAT_ERROR_WRONG_MODE);
    EXPECT_EQ (fat_write (h, NULL, 4, &actual), FAT_ERROR_BUFFER);
    // A length of zero is an error here, not a write that does nothing.
    EXPECT_EQ (fat_write (h, buffer, 0, &actual), FAT_ERROR_LENGTH);
    // The count pointer is optional. These four bytes do reach the file, as the last check of the
    // test shows.
    EXPECT_EQ (fat_write (h, buffer, 4, NULL), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
    // Five ways to be wrong: a handle already closed, two negative numbers, a number that was
    // never handed out, and a descriptor that is open in the process but did not come from
    // fat_open. The last one needs a record of own handles, since asking the host whether the
    // descriptor is open would accept it.
    for (const fat_handle_t bad :
         {h, static_cast<fat_handle_t> (-1), static_cast<fat_handle_t> (-100),
          static_cast<fat_handle_t> (127), static_cast<fat_handle_t> (STDOUT_FILENO)})
    {
        SCOPED_TRACE ("handle " + std::to_string (bad));
        EXPECT_EQ (fat_read (bad, buffer, 4, &actual), FAT_ERROR_BAD_HANDLE);
        EXPECT_EQ (fat_write (bad, buffer, 4, &actual), FAT_ERROR_BAD_HANDLE);
        EXPECT_EQ (fat_tell (bad, &size), FAT_ERROR_BAD_HANDLE);
        EXPECT_EQ (fat_close (bad), FAT_ERROR_BAD_HANDLE);
    }
    EXPECT_NE (::fcntl (STDOUT_FILENO, F_GETFD), -1) << "a descriptor not opened here is never closed";
    // The length is given so that exactly four bytes are compared. It also shows that none of the
    // refused writes above added anything.
    EXPECT_EQ (host_read ("H.TXT"), std::string ("\x01\x02\x03\x04", 4));
}

TEST_F (HostDir, AFifthOpenFailsHoweverManyDescriptorsTheProcessHolds)
{
    for (const int extra : {0, 20})
    {
        SCOPED_TRACE (std::to_string (extra) + " descriptors held besides");
        // dup takes the lowest free descriptors, so in the second round the handles from fat_open
        // get higher numbers. The limit of four must count open files and not depend on the size
        // of the descriptor.
        std::vector<int> held;
        for (int i = 0; i < extra; i++)
            held.push_back (::dup (STDERR_FILENO));
        std::vector<fat_handle_t> handles;
        for (int i = 0; i < 4; i++)
        {
            handles.push_back (fat_open (("F" + std::to_string (i) + ".TXT").c_str (), FAT_OPT_WRITE));
            EXPECT_GE (handles.back (), 0);
        }
        // Four files are open, so the fifth open is refused, and it must not leave an empty F4.TXT
        // in the directory.
        EXPECT_EQ (fat_open ("F4.TXT", FAT_OPT_WRITE), FAT_ERROR_BAD_HANDLE);
        EXPECT_EQ (::access (dir_.file ("F4.TXT").c_str (), F_OK), -1) << "nothing is left behind";
        for (const fat_handle_t h : handles)
            EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
        // The next round creates the same names, and creating an existing name is refused, so the
        // files have to go first.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ (fat_unlink (("F" + std::to_string (i) + ".TXT").c_str ()), FAT_ERROR_NONE);
        for (const int fd : held)
            ::close (fd);
    }
}

TEST_F (HostDir, FailedHostReadsAndWritesAreErrorsNotByteCounts)
{
    // The host lets a directory be opened for reading but fails each read from it with EISDIR,
    // which gives a real host error without any special device.
    ASSERT_EQ (::mkdir (dir_.file ("SUBDIR").c_str (), 0755), 0);
    const fat_handle_t h = fat_open ("SUBDIR", FAT_OPT_READ);
    ASSERT_GE (h, 0);
    unsigned char buffer [16];
    unsigned int actual = 77;
    EXPECT_EQ (fat_read (h, buffer, 16, &actual), FAT_ERROR_READ);
    // A failed read sets the count to 0; the 77 must not survive, nor a host result of -1 turned
    // into a huge unsigned number.
    EXPECT_EQ (actual, 0u);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);

    // A file-size limit makes the host refuse the write past it.
    EXPECT_EXIT (std::_Exit (write_past_a_size_limit ()), testing::ExitedWithCode (0), "");
}

// A file on a card ends at 4 GiB - 1 bytes. The file is made sparse by
// moving its descriptor (the handle) near that end, so that nothing of the
// 4 GiB is written; the host's full disk is /dev/full behind the handle.
TEST_F (HostDir, AFileThatWouldPassFourGibibytesIsAFullCard)
{
    constexpr std::uint64_t largest = 0xFFFFFFFFU;
    const std::string data = test_data (100, 3);
    const auto bytes = reinterpret_cast<const unsigned char *> (data.data ());
    // The expected count is what still fits below the limit: starting at largest - 40, a write of
    // 100 stores 40 bytes and reports a full volume. A write that ends exactly at largest is still
    // a plain success.
    struct
    {
        const char *legend;
        std::uint64_t at; // where the file ends before the write
        unsigned int length;
        fat_error_t error;
        unsigned int written;
    } const rows [] = {
        {"well below", largest - 1000, 100, FAT_ERROR_NONE, 100},
        {"up to the last byte", largest - 100, 100, FAT_ERROR_NONE, 100},
        {"across the end", largest - 40, 100, FAT_ERROR_VOLUME_FULL, 40},
        {"one byte past", largest - 99, 100, FAT_ERROR_VOLUME_FULL, 99},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const fat_handle_t h = fat_open ("BIG.TXT", FAT_OPT_WRITE);
        ASSERT_GE (h, 0);
        // Seeking past the end writes nothing; the write that follows leaves a hole before its
        // data. This relies on the handle being the host descriptor itself.
        ASSERT_EQ (::lseek (h, static_cast<off_t> (row.at), SEEK_SET), static_cast<off_t> (row.at));
        unsigned int written = 77;
        EXPECT_EQ (fat_write (h, bytes, row.length, &written), row.error);
        EXPECT_EQ (written, row.written);
        fat_filesize_t size = 0;
        EXPECT_EQ (fat_tell (h, &size), FAT_ERROR_NONE);
        EXPECT_EQ (size, row.at + row.written);
        // True for every row but the first, for example largest - 40 + 40. One more byte must then
        // be refused with a count of 0.
        if (size == largest)
        {
            EXPECT_EQ (fat_write (h, bytes, 1, &written), FAT_ERROR_VOLUME_FULL) << "a full file stays full";
            EXPECT_EQ (written, 0u);
        }
        EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
        // fat_tell only gave the position; the size is taken from the host to show that no byte
        // past the limit reached the file.
        struct stat info;
        ASSERT_EQ (::stat (dir_.file ("BIG.TXT").c_str (), &info), 0);
        EXPECT_EQ (static_cast<std::uint64_t> (info.st_size), row.at + row.written);
        // Each row creates BIG.TXT anew, which works only when the name is free.
        EXPECT_EQ (fat_unlink ("BIG.TXT"), FAT_ERROR_NONE);
    }

    const fat_handle_t h = fat_open ("FULL.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    const int full = ::open ("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP () << "no /dev/full here";
    // dup2 puts /dev/full under the same number, so h remains a handle that fat_open gave out
    // while each write to it now fails with ENOSPC.
    ASSERT_EQ (::dup2 (full, h), h);
    ::close (full);
    unsigned int written = 77;
    EXPECT_EQ (fat_write (h, bytes, 100, &written), FAT_ERROR_VOLUME_FULL) << "the host's disk is full";
    EXPECT_EQ (written, 0u);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (HostDir, TermClosesWhatIsStillOpen)
{
    // The handle is dropped on purpose: only fat_term can close this file. The open after it also
    // shows that files can be opened again with no other call between.
    ASSERT_GE (fat_open ("KEPT.TXT", FAT_OPT_WRITE), 0);
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    const fat_handle_t again = fat_open ("KEPT.TXT", FAT_OPT_READ);
    EXPECT_GE (again, 0) << "the lock went with the descriptor";
    EXPECT_EQ (fat_close (again), FAT_ERROR_NONE);
}

TEST_F (HostDir, SelfTestPasses)
{
    EXPECT_EQ (fat_test (), 0);
    // rmdir succeeds only on an empty directory, so it doubles as the check for leftovers. The
    // directory is then made again for whatever uses it after the test.
    EXPECT_EQ (::rmdir (dir_.path ().c_str ()), 0) << "no test file is left behind";
    ASSERT_EQ (::mkdir (dir_.path ().c_str (), 0700), 0);
}

// Without actual the bytes still arrive and the position moves past them.
TEST_F (HostDir, ReadWithoutActualIsAllowed)
{
    host_write ("A.TXT", "abcde");
    const fat_handle_t h = fat_open ("A.TXT", FAT_OPT_READ);
    ASSERT_GE (h, 0);
    // The filler shows where the read stopped: after three bytes the last two must still be x.
    unsigned char buffer [5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ (fat_read (h, buffer, 3, NULL), FAT_ERROR_NONE);
    EXPECT_EQ (std::string (reinterpret_cast<const char *> (buffer), 5), "abcxx");
    unsigned int actual = 77;
    EXPECT_EQ (fat_read (h, buffer, 5, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 2U) << "the read without actual took three bytes";
    EXPECT_EQ (std::string (reinterpret_cast<const char *> (buffer), 2), "de");
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}
} // namespace
