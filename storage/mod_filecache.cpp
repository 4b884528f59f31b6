// Output file cache.
#include "storage/mod_filecache.h"

namespace
{
// The one ring that the functions here share, so one file at a time can be attached. Handle -1
// means no file, and 255 means no timer and no task; cachefile_detach puts the same values back.
cachefile_t cachefile_instance{-1, NULL, 0, 0, 0, 0, FALSE, NULL, 0, 0, 0, 0, 255, 255};

constexpr std::uint32_t CACHEFILE_TICK = 1; // seconds

// Writes length bytes to the file; *written := bytes that reached it, also
// when the write failed part way.
boolean cachefile_put (const unsigned char *data, unsigned int length, unsigned int *written)
{
    // Starts at 0 because fat_write can return an error before it sets the count, and the caller
    // moves its ring by this number.
    unsigned int actual = 0;
    const fat_error_t error = fat_write (cachefile_instance.handle, data, length, &actual);
    *written = (actual <= length) ? actual : length;
    // A short write counts as a failure even without an error code, and is then reported as
    // FAT_ERROR_WRITE.
    if (error == FAT_ERROR_NONE && actual == length)
        return TRUE;
    fat_error_reason ((error != FAT_ERROR_NONE) ? error : FAT_ERROR_WRITE, NULL);
    return FALSE;
}

// Brings the file's entry and the FAT up to date on the card.
boolean cachefile_sync ()
{
    const fat_error_t error = fat_flush ();
    // Needs no test of its own, since fat_error_reason returns at once on FAT_ERROR_NONE.
    fat_error_reason (error, NULL);
    return (error == FAT_ERROR_NONE) ? TRUE : FALSE;
}

// With write_size_reqd 0 this writes everything held; otherwise it writes exactly that many bytes,
// and does nothing until that many are held. With 8192 asked for and 8191 held it returns TRUE
// without switching the card on.
boolean cachefile_flush (unsigned int write_size_reqd, boolean timer_reset)
{
    cachefile_t *const instance = &cachefile_instance;
    unsigned int length = instance->offset_length;
    if (length == 0 || length < write_size_reqd)
        return TRUE;
    if (write_size_reqd != 0)
        length = write_size_reqd;

    static_cast<void> (fat_resume ());
    unsigned int written = 0;
    boolean result = FALSE;
    // The held bytes may run past the end of the buffer and go on at its start. With a buffer of
    // 8192, offset_back 8000 and 400 bytes to write, 192 bytes go out from the end and 208 from
    // the start, and offset_back becomes 208.
    if (instance->offset_back + length <= instance->length)
    {
        result = cachefile_put (instance->buffer + instance->offset_back, length, &written);
    }
    else
    {
        const unsigned int offset = instance->length - instance->offset_back;
        UTIL_ASSERT (offset > (unsigned int) 0 && (length - offset) > (unsigned int) 0);
        result = cachefile_put (instance->buffer + instance->offset_back, offset, &written);
        // The second piece must follow the first in the file, so it is tried only when the first
        // one went out whole.
        if (result)
        {
            unsigned int rest = 0;
            result = cachefile_put (instance->buffer, length - offset, &rest);
            written += rest;
        }
    }
    if (result)
        result = cachefile_sync ();
    // Comes before the returns below, so that the port is off again after a failed flush too.
    static_cast<void> (fat_suspend ());

    // What reached the file leaves the buffer even when the flush failed,
    // so that a retry does not write it twice.
    instance->offset_back = (instance->offset_back + written) % instance->length;
    // Taking the same count off here as was added to offset_back keeps offset_front equal to
    // offset_back plus offset_length, modulo the buffer length.
    instance->offset_length -= written;
    if (!result)
        return FALSE;

    // cachefile_write asks for this restart. The flush task restarts both counts itself, and
    // cachefile_detach is about to remove the timer.
    if (timer_reset)
        instance->timeout_normal_left = instance->timeout_normal;
    if (instance->notify != NULL)
        instance->notify ();
    return TRUE;
}

// Just raises the flag that triggers the flush task, and leaves the card work to that task.
void cachefile_timeout_handler_timer (const void *calltoken)
{
    auto *instance = static_cast<cachefile_t *> (const_cast<void *> (calltoken));
    UTIL_ASSERT (instance != NULL);
    util_flag_set (instance->flush, TRUE);
}

// Counts one second down on a time-out in use; TRUE when it has run out.
boolean cachefile_timeout_count (std::uint32_t timeout, std::uint32_t &left)
{
    // A time-out of 0 is off. Without this test its count, which is 0 as well, would report an
    // expiry at each tick.
    if (timeout == 0)
        return FALSE;
    // The test keeps the unsigned count from wrapping below 0. From 5 the calls leave 4, 3, 2, 1
    // and 0, and the fifth returns TRUE.
    if (left > 0)
        left--;
    return (left == 0) ? TRUE : FALSE;
}

// Runs on the main thread once per expiry of the one-second timer: counts
// both time-outs down and, when one has run out, flushes everything held and
// starts both again (also when nothing was held). The timer is started again
// here, just after its expiry, so it keeps time and never moves the expiry
// of the other timers in the list.
boolean cachefile_timeout_handler_scheduler (const void *calltoken)
{
    auto *instance = static_cast<cachefile_t *> (const_cast<void *> (calltoken));
    UTIL_ASSERT (instance != NULL);
    // Both counts are taken before the condition below; calls placed inside the || would skip the
    // quiet count whenever the normal one had run out.
    const boolean normal = cachefile_timeout_count (instance->timeout_normal, instance->timeout_normal_left);
    const boolean quiet = cachefile_timeout_count (instance->timeout_quiet, instance->timeout_quiet_left);
    if (normal || quiet)
    {
        if (!cachefile_flush (0, FALSE))
        {
            if (debug_trace)
                util_printf ("cachefile_timer_handler_scheduler: cachefile_flush failed\n");
            return FALSE;
        }
        instance->timeout_normal_left = instance->timeout_normal;
        instance->timeout_quiet_left = instance->timeout_quiet;
    }
    if (UTIL_TIMER_HANDLE_VALID (instance->timeout_tick_handle))
        util_timer_restart (instance->timeout_tick_handle);
    return TRUE;
}

// Used when there is no buffer: the same order of write, sync, port off and notification as in
// cachefile_flush, but nothing is held, so nothing remains here for a later retry.
boolean cachefile_write_through (const unsigned char *buffer, unsigned int length)
{
    static_cast<void> (fat_resume ());
    unsigned int written = 0;
    boolean result = cachefile_put (buffer, length, &written);
    if (result)
        result = cachefile_sync ();
    static_cast<void> (fat_suspend ());
    if (result && cachefile_instance.notify != NULL)
        cachefile_instance.notify ();
    return result;
}

void cachefile_print (const cachefile_t *instance)
{
    if (debug_trace)
        util_printf ("cachefile_init: length=%u, timeout_n=%lu, timeout_q=%lu\n", instance->length,
                     static_cast<unsigned long> (instance->timeout_normal),
                     static_cast<unsigned long> (instance->timeout_quiet));
}
} // namespace

boolean cachefile_init (const cachefile_config_t *config)
{
    UTIL_ASSERT (config != NULL);
    // The buffer is fetched before the instance is touched, so a failed call leaves the earlier
    // settings as they were.
    unsigned char *const buffer = util_buffer_alloc (config->buffer_size);
    if (buffer == NULL)
        return FALSE;
    cachefile_instance.buffer = buffer;
    cachefile_instance.length = config->buffer_size;
    cachefile_instance.timeout_normal = config->timeout_normal;
    cachefile_instance.timeout_quiet = config->timeout_quiet;
    cachefile_instance.notify = config->notify_write;
    cachefile_print (&cachefile_instance);
    return TRUE;
}

// The old timer and task handles are overwritten, not destroyed, so a file attached earlier must
// go through cachefile_detach first. Resetting the three offsets is enough to empty the ring; its
// bytes need no clearing.
boolean cachefile_attach (fat_handle_t handle)
{
    UTIL_ASSERT (FAT_HANDLE_VALID (handle));
    cachefile_t *const instance = &cachefile_instance;
    instance->offset_front = 0;
    instance->offset_back = 0;
    instance->offset_length = 0;
    instance->handle = handle;
    // Clears a trigger left from an earlier file, which would otherwise start the new flush task
    // before its first tick.
    util_flag_set (instance->flush, FALSE);
    if (instance->length == 0)
        return TRUE;
    instance->timeout_normal_left = instance->timeout_normal;
    instance->timeout_quiet_left = instance->timeout_quiet;
    // One time-out in use is enough to need the timer. With both off, data leaves the buffer when
    // it is full or at detach.
    if (instance->timeout_quiet > 0 || instance->timeout_normal > 0)
    {
        instance->timeout_tick_handle =
            util_timer_create (cachefile_timeout_handler_timer, instance, CACHEFILE_TICK);
        UTIL_ASSERT (UTIL_TIMER_HANDLE_VALID (instance->timeout_tick_handle));
        instance->timeout_scheduler_handle =
            util_scheduler_create (cachefile_timeout_handler_scheduler, instance, &instance->flush);
        UTIL_ASSERT (UTIL_SCHEDULER_HANDLE_VALID (instance->timeout_scheduler_handle));
    }
    return TRUE;
}

// Copies the data in pieces as large as the free space and flushes whenever the ring is full, so
// length may exceed the buffer. With 8192 bytes of buffer and 8000 held, a call with 10000 bytes
// copies 192 and flushes, copies 8192 and flushes, and leaves 1616 held.
boolean cachefile_write (const unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (buffer != NULL);
    UTIL_ASSERT (length > 0);
    cachefile_t *const instance = &cachefile_instance;
    UTIL_ASSERT (FAT_HANDLE_VALID (instance->handle));
    if (instance->length == 0)
        return cachefile_write_through (buffer, length);

    while (length > 0)
    {
        // Each pass ends by flushing a full ring, so it can be full here only after an earlier
        // flush failed. The retry makes room, without which the piece below would be 0 bytes long.
        if (instance->offset_length == instance->length && !cachefile_flush (0, TRUE))
            return FALSE;
        const unsigned int space = instance->length - instance->offset_length;
        const unsigned int length_insert = (length < space) ? length : space;
        UTIL_ASSERT (length_insert > (unsigned int) 0);
        // A piece that ends exactly at the buffer's end still takes the single copy, and the
        // modulo below brings offset_front to 0. From offset_front 8100 in a buffer of 8192, 200
        // bytes split into 92 and 108.
        if (instance->offset_front + length_insert <= instance->length)
        {
            util_memcpy (instance->buffer + instance->offset_front, buffer, length_insert);
        }
        else
        {
            const unsigned int length_partial = instance->length - instance->offset_front;
            UTIL_ASSERT (length_partial > (unsigned int) 0);
            util_memcpy (instance->buffer + instance->offset_front, buffer, length_partial);
            util_memcpy (instance->buffer, buffer + length_partial, length_insert - length_partial);
        }
        instance->offset_front = (instance->offset_front + length_insert) % instance->length;
        instance->offset_length += length_insert;
        buffer += length_insert;
        length -= length_insert;
        // Asking for the whole buffer length makes this call do nothing until the ring is full.
        if (!cachefile_flush (instance->length, TRUE))
        {
            if (debug_trace)
                util_printf ("cachefile_write: cachefile_flush failed\n");
            return FALSE;
        }
    }
    instance->timeout_quiet_left = instance->timeout_quiet;
    return TRUE;
}

boolean cachefile_detach ()
{
    cachefile_t *const instance = &cachefile_instance;
    UTIL_ASSERT (FAT_HANDLE_VALID (instance->handle));
    // The flush comes first, while the handle is still set. Its result is kept until the end,
    // because the timer and the task are removed even when it failed.
    const boolean result = (instance->length == 0) ? TRUE : cachefile_flush (0, FALSE);
    // The task goes before its timer: an expiry in between merely sets the flag, which is cleared
    // below.
    if (UTIL_SCHEDULER_HANDLE_VALID (instance->timeout_scheduler_handle))
        util_scheduler_destroy (instance->timeout_scheduler_handle);
    instance->timeout_scheduler_handle = 255;
    if (UTIL_TIMER_HANDLE_VALID (instance->timeout_tick_handle))
        util_timer_destroy (instance->timeout_tick_handle);
    instance->timeout_tick_handle = 255;
    util_flag_set (instance->flush, FALSE);
    instance->handle = -1;
    return result;
}

// The instance keeps the address of the released buffer, so detach before this call and run
// cachefile_init again before the next attach.
boolean cachefile_term ()
{
    util_buffer_reset ();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Self-test.

namespace
{
constexpr unsigned int CACHEFILE_TEST_BUFFER = 8192;
constexpr std::uint32_t CACHEFILE_TEST_DEADLINE = 60;

// Set by the timer callback and polled by the test loop, hence volatile.
volatile boolean cachefile_test_expired = FALSE;

void cachefile_test_deadline (const void *)
{
    util_flag_set (cachefile_test_expired, TRUE);
}

// For a file open for writing this is the size that reached the file, without the bytes held in
// the ring. The error value matches none of the sizes the test expects, so a failed fat_tell also
// ends the wait loop.
fat_filesize_t cachefile_test_size (fat_handle_t handle)
{
    fat_filesize_t size = 0;
    if (fat_tell (handle, &size) != FAT_ERROR_NONE)
        return 0xFFFFFFFF;
    return size;
}

test_result_t cachefile_test_run (fat_handle_t handle)
{
    unsigned char data [128];
    for (unsigned int i = 0; i < sizeof (data); i++)
        data [i] = static_cast<unsigned char> (i);

    unsigned int total = 0;
    // The last piece starts at 8063 at most and adds up to 127, so the total ends at 8190 or less:
    // the ring has not filled and the file must still be empty.
    while (total <= CACHEFILE_TEST_BUFFER - 129)
    {
        const unsigned int piece = util_rand () % 127 + 1;
        TEST_CHECK (cachefile_write (data, piece));
        total += piece;
    }
    TEST_CHECK (cachefile_test_size (handle) == 0);
    // Single bytes cross the limit at 8192, which causes one flush, and go on to 8208, so that 16
    // bytes are held in a ring that has wrapped.
    while (total < CACHEFILE_TEST_BUFFER + 16)
    {
        TEST_CHECK (cachefile_write (data, 1));
        total++;
    }
    TEST_CHECK (cachefile_test_size (handle) == CACHEFILE_TEST_BUFFER);

    // The time-outs flush the rest; the deadline bounds the wait. The
    // time-outs are counted in one-second steps that the flush task takes
    // as it sees them, so the deadline is counted the same way: on a fast,
    // busy host the emulated seconds may run ahead of the scheduler, and a
    // deadline in plain seconds could pass before the cache had seen five.
    util_flag_set (cachefile_test_expired, FALSE);
    const util_timer_handle_t deadline = util_timer_create (cachefile_test_deadline, NULL, CACHEFILE_TICK);
    TEST_CHECK (UTIL_TIMER_HANDLE_VALID (deadline));
    boolean running = TRUE;
    std::uint32_t seconds = 0;
    while (running && seconds < CACHEFILE_TEST_DEADLINE &&
           cachefile_test_size (handle) == CACHEFILE_TEST_BUFFER)
    {
        if (util_flag_get (cachefile_test_expired))
        {
            // Cleared before the timer is started again, so that the next expiry cannot be wiped
            // out.
            util_flag_set (cachefile_test_expired, FALSE);
            seconds++;
            util_timer_restart (deadline);
        }
        // Gives the flush task its chance to run; the loop would otherwise wait for a size that
        // cannot change.
        running = util_scheduler_process ();
    }
    util_timer_destroy (deadline);
    TEST_CHECK (cachefile_test_size (handle) == total);

    // These 128 bytes fit in the emptied ring, so the size stays at 8208 until the detach brings
    // it to 8336.
    TEST_CHECK (cachefile_write (data, 128));
    TEST_CHECK (cachefile_test_size (handle) == total);
    TEST_CHECK (cachefile_detach ());
    TEST_CHECK (cachefile_test_size (handle) == total + 128);
    return 0;
}
} // namespace

// Puts its own buffer and settings into the shared instance, so no file may be attached when it is
// called, and cachefile_init must run again afterwards.
test_result_t cachefile_test ()
{
    cachefile_t *const instance = &cachefile_instance;
    instance->buffer = util_buffer_alloc (CACHEFILE_TEST_BUFFER);
    if (instance->buffer == NULL)
        return __LINE__;
    instance->length = CACHEFILE_TEST_BUFFER;
    instance->timeout_normal = 5;
    instance->timeout_quiet = 5;
    instance->notify = NULL;
    cachefile_print (instance);

    char name [16];
    unsigned int number = 0;
    const fat_handle_t handle =
        fat_test_name (name, &number) ? fat_open (name, FAT_OPT_WRITE) : FAT_ERROR_EXISTS;
    if (!FAT_HANDLE_VALID (handle))
    {
        util_buffer_reset ();
        return __LINE__;
    }
    // Opening needed the port on; from here the cache expects it off and switches it for each
    // flush.
    static_cast<void> (fat_suspend ());
    cachefile_attach (handle);
    const test_result_t result = cachefile_test_run (handle);
    // A run that passed has already detached the file. After a failed check it may still be
    // attached, and the timer and the task must go before the file is closed.
    if (FAT_HANDLE_VALID (instance->handle))
        static_cast<void> (cachefile_detach ());
    // Closing and unlinking reach the card without the cache, so the port has to be on. The close
    // comes first because fat_unlink checks whether the file is in use.
    static_cast<void> (fat_resume ());
    fat_close (handle);
    static_cast<void> (fat_unlink (name));
    util_buffer_reset ();
    return result;
}
