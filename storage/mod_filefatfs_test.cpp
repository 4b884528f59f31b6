// Self-test of the FAT16 module: a file written in pieces of every size and
// read back, sharing and the four handles, and the sync option.
#include "storage/mod_filefatfs.h"

#include "storage/mod_filefatfs_int.h"

using namespace filefatfs;

namespace
{
// Two halves of FAT_TEST_FILE bytes: the pattern to write, then the area it is read back into.
constexpr unsigned int FAT_TEST_BUFFER = 16384;
constexpr unsigned int FAT_TEST_FILE = 8192;

// Handles the test holds, closed when a step fails part way.
std::array<fat_handle_t, FAT_FILE_SLOTS + 1> fat_test_handles{};

// A negative entry is free. The array must have been filled with -1 first, because 0 is a valid
// handle.
void fat_test_track (fat_handle_t handle)
{
    for (fat_handle_t &held : fat_test_handles)
    {
        if (held < 0)
        {
            held = handle;
            return;
        }
    }
}

// The handle is forgotten before the close, even if that fails, so the cleanup in fat_test does
// not close it a second time.
fat_error_t fat_test_close (fat_handle_t handle)
{
    for (fat_handle_t &held : fat_test_handles)
        if (held == handle)
            held = -1;
    return fat_close (handle);
}

void fat_test_print ()
{
    util_printf ("fatlib:\n");
    util_printf ("\tconfig: %s\n", "none");
    util_printf ("disk-info:\n");
    util_printf ("\tfile-system=%s\n", fat_disk.fileSys == 1 ? "fat16" : "unknown");
    util_printf ("\tsectors: offset=%lu, reserved=%d, total=%lu\n",
                 static_cast<unsigned long> (fat_disk.sectorsOffset),
                 static_cast<int> (fat_disk.sectorsReserved),
                 static_cast<unsigned long> (fat_disk.sectorsTotal));
    util_printf ("\tfat: sector-offset=%d, sectors-per-fat=%d, number-of-fat=%d, sectors-per-cluster=%d\n",
                 static_cast<int> (fat_disk.sectorsReserved), static_cast<int> (fat_disk.sectorsPerFAT),
                 static_cast<int> (fat_disk.numberFAT), static_cast<int> (fat_disk.sectorsPerCluster));
    util_printf ("\tdirectory: sector-offset=%lu, sector-count=%d\n",
                 static_cast<unsigned long> (fat_disk.rootDirectory),
                 static_cast<int> (fat_disk.rootSectors));
    util_printf ("\tdata: sector-offset=%lu\n", static_cast<unsigned long> (fat_disk.dataStarts));
    util_printf ("\tcached: fat-sector=%lu, dir-sector=%lu, fat-alloc-offset=%d\n",
                 static_cast<unsigned long> (fat_disk.cachedFATsector),
                 static_cast<unsigned long> (fat_disk.cachedDIRsector),
                 static_cast<int> (fat_disk.cachedFATsector_allocateLastOffset));
    util_printf ("file-info:\n");
    for (unsigned int i = 0; i < FAT_FILE_SLOTS; i++)
    {
        const fat_file_t &slot = fat_file [i];
        const boolean active = (slot.options & FAT_OPT_ACTIVE) != 0 ? TRUE : FALSE;
        util_printf ("\tfile-handle=%d, active=%s\n", static_cast<int> (i), active ? "yes" : "no");
        // The remaining fields of an inactive slot are left over from an earlier file, or were
        // never set.
        if (!active)
            continue;
        util_printf ("\t\toption: %s%s%s%s\n", "active ", (slot.options & FAT_OPT_READ) != 0 ? "read " : "",
                     (slot.options & FAT_OPT_WRITE) != 0 ? "write " : "",
                     (slot.options & FAT_OPT_SYNC) != 0 ? "sync " : "");
        util_printf ("\t\tdirectory: sector=%lu, offset=%d\n", static_cast<unsigned long> (slot.dirSector),
                     static_cast<int> (slot.dirOffset));
        util_printf ("\t\tfile: cluster=%u, size=%lu\n", static_cast<unsigned int> (slot.fileCluster),
                     static_cast<unsigned long> (slot.fileSize));
        util_printf ("\t\tcurrent: cluster=%u, sector=%lu, offset=%d\n",
                     static_cast<unsigned int> (slot.currentCluster),
                     static_cast<unsigned long> (slot.currentSector), static_cast<int> (slot.currentOffset));
        util_printf ("\t\tcached: sector=%lu\n", static_cast<unsigned long> (slot.cachedSector));
        util_printf ("\t\tstatus: %s\n", (slot.status & FAT_STATUS_UNSYNC) != 0 ? "unsync " : "");
    }
}

// Bytes of the test pattern are written and read in three whole sectors,
// then single bytes up to single_end, then random pieces of 1..1024 bytes.
unsigned int fat_test_piece (unsigned int offset, unsigned int single_end)
{
    // With single_end 1630, offsets 0, 512 and 1024 get whole sectors, 1536 to 1629 get 94 single
    // bytes, and the rest random pieces. The last piece is cut to end exactly at FAT_TEST_FILE, so
    // the result is at least 1 while offset is below that.
    if (offset < 3 * FAT_SECTOR_SIZE)
        return FAT_SECTOR_SIZE;
    if (offset < single_end)
        return 1;
    const unsigned int piece = util_rand () % 1024 + 1;
    return (piece < FAT_TEST_FILE - offset) ? piece : FAT_TEST_FILE - offset;
}

// Needs FAT_TEST_BUFFER bytes at data. The steps build on each other: step 2 reads the file of
// step 1, step 3 deletes it, and step 4 creates it anew. Each opened handle is tracked right after
// its check, so fat_test can close it if a later check fails.
test_result_t fat_test_run (unsigned char *data)
{
    unsigned char *const back = data + FAT_TEST_FILE;
    // Adding i / 256 shifts the pattern by one every 256 bytes: bytes 0, 256 and 512 hold 0, 1 and
    // 2. Each sector thus differs from the others, and a swapped or repeated one shows in the
    // comparison.
    for (unsigned int i = 0; i < FAT_TEST_FILE; i++)
        data [i] = static_cast<unsigned char> ((i / 256 + i) % 256);

    char name [16];
    unsigned int number = 0;
    TEST_CHECK (fat_test_name (name, &number));
    // A fixed seed, so that the random piece sizes do not depend on earlier use of the generator.
    util_rand_seed (FAT_TEST_FILE);
    unsigned int actual = 0;

    // 1: write.
    fat_handle_t handle = fat_open (name, FAT_OPT_WRITE);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    for (unsigned int offset = 0; offset < FAT_TEST_FILE;)
    {
        // Single bytes stop at 1630, so the random pieces begin 94 bytes into the fourth sector,
        // not on a boundary.
        const unsigned int piece = fat_test_piece (offset, 1630);
        TEST_CHECK (fat_write (handle, data + offset, piece, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == piece);
        offset += piece;
    }
    // A zero length, a null buffer and a handle the test has not opened must each be refused.
    TEST_CHECK (fat_write (handle, data, 0, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_write (handle, NULL, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_write (static_cast<fat_handle_t> (handle + 1), data, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);

    // 2: read back.
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    // Cleared so that the comparison can only succeed with bytes that fat_read delivered.
    util_memset (back, 0, FAT_TEST_FILE);
    for (unsigned int offset = 0; offset < FAT_TEST_FILE;)
    {
        // Here single bytes fill the whole fourth sector, 1536 to 2047, so the reads are cut at
        // other places than the writes were.
        const unsigned int piece = fat_test_piece (offset, 2048);
        TEST_CHECK (fat_read (handle, back + offset, piece, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == piece);
        offset += piece;
    }
    TEST_CHECK (util_memcmp (data, back, FAT_TEST_FILE) == 0);
    TEST_CHECK (fat_read (handle, back, 0, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_read (handle, NULL, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_read (static_cast<fat_handle_t> (handle + 1), back, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);

    // 3: sharing and the four handles.
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    // One file takes one slot at a time, even for two readers. Opening it to write fails as well,
    // because fat_open_write accepts only a name that does not exist yet.
    TEST_CHECK (!FAT_HANDLE_VALID (fat_open (name, FAT_OPT_READ)));
    TEST_CHECK (!FAT_HANDLE_VALID (fat_open (name, FAT_OPT_WRITE)));
    std::array<fat_handle_t, 3> more{};
    char other [16];
    // Together with the reader these three take all four slots. They are created under the next
    // three numbers, which must be unused too.
    for (unsigned int i = 0; i < more.size (); i++)
    {
        util_makenumberedfn (other, "TEST", "TMP", number + 1 + i);
        more [i] = fat_open (other, FAT_OPT_WRITE);
        TEST_CHECK (FAT_HANDLE_VALID (more [i]));
        fat_test_track (more [i]);
    }
    util_makenumberedfn (other, "TEST", "TMP", number + 4);
    const fat_handle_t fifth = fat_open (other, FAT_OPT_WRITE);
    // Should the fifth open succeed after all, its file is closed and deleted before the check
    // below reports it.
    if (FAT_HANDLE_VALID (fifth))
    {
        fat_close (fifth);
        static_cast<void> (fat_unlink (other));
    }
    TEST_CHECK (fifth == FAT_ERROR_BAD_HANDLE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    for (const fat_handle_t h : more)
        TEST_CHECK (fat_test_close (h) == FAT_ERROR_NONE);
    // Number + 0 is the file of step 1, the other three are the empty ones. All are closed by now,
    // and step 4 needs the first two names free again.
    for (unsigned int i = 0; i < 4; i++)
    {
        util_makenumberedfn (other, "TEST", "TMP", number + i);
        TEST_CHECK (fat_unlink (other) == FAT_ERROR_NONE);
    }

    // 4: the sync option.
    char second [16];
    util_makenumberedfn (second, "TEST", "TMP", number + 1);
    handle = fat_open (name, FAT_OPT_WRITE | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    // Stays open beside the first file but is never written to, so closing it covers an empty file
    // with the sync option.
    const fat_handle_t handle2 = fat_open (second, FAT_OPT_WRITE | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle2));
    fat_test_track (handle2);
    // Eight writes of half a sector: every other one ends inside a sector, so the sync option also
    // meets a partly filled one.
    for (unsigned int offset = 0; offset < 2048; offset += 256)
    {
        TEST_CHECK (fat_write (handle, data + offset, 256, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == 256);
    }
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle2) == FAT_ERROR_NONE);
    handle = fat_open (name, FAT_OPT_READ | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    // Only the count is checked for the sync read; the contents are compared after the plain read
    // below.
    TEST_CHECK (fat_read (handle, back, 256, &actual) == FAT_ERROR_NONE && actual == 256);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    TEST_CHECK (fat_read (handle, back, 256, &actual) == FAT_ERROR_NONE && actual == 256);
    TEST_CHECK (util_memcmp (data, back, 256) == 0);
    TEST_CHECK (fat_flush () == FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    TEST_CHECK (fat_unlink (name) == FAT_ERROR_NONE);
    TEST_CHECK (fat_unlink (second) == FAT_ERROR_NONE);

    if (debug_trace)
        fat_test_print ();
    return 0;
}
} // namespace

// Tries the numbers from 0 up and takes the first name that cannot be opened for reading; name and
// *number then belong together. FALSE means that all 990 names could be opened. Stopping at 989
// keeps number + 4, the highest the test uses, at three digits.
boolean fat_test_name (char *name, unsigned int *number)
{
    UTIL_ASSERT (name != NULL);
    UTIL_ASSERT (number != NULL);
    for (*number = 0; *number < 990U; (*number)++)
    {
        util_makenumberedfn (name, "TEST", "TMP", *number);
        const fat_handle_t probe = fat_open (name, FAT_OPT_READ);
        if (!FAT_HANDLE_VALID (probe))
            return TRUE;
        // Without this close the probes would use up the four slots after four existing files.
        fat_close (probe);
    }
    return FALSE;
}

test_result_t fat_test ()
{
    // The array starts out as zeros, which would read as handle 0 being held in every entry.
    fat_test_handles.fill (-1);
    unsigned char *const data = util_buffer_alloc (FAT_TEST_BUFFER);
    test_result_t result = 0;
    // Zero means success, so a failure is reported as a line number.
    if (data == NULL)
        result = __LINE__;
    else
        result = fat_test_run (data);
    // After a full run all entries are -1 again; only a run that stopped early leaves handles to
    // close here.
    for (const fat_handle_t held : fat_test_handles)
        if (held >= 0)
            static_cast<void> (fat_close (held));
    // Comes last, since the test works in this buffer until fat_test_run returns.
    util_buffer_reset ();
    return result;
}
