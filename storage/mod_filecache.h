// Output file cache: collects output in a RAM ring buffer in front of one
// open FAT file, so that the card is written in large blocks and its SPI
// port can stay off in between. Data goes to the file when the buffer is
// full, when no data has come for the quiet time-out, when the normal
// time-out has run since the last flush, and at detach.
//
// Both time-outs are counted in whole seconds by one software timer of one
// second that the flush task starts again at every expiry. A timer that is
// restarted while it runs would postpone the timers behind it in the
// software-timer list; counting both time-outs on one timer that is only
// ever restarted just after it expired keeps the normal time-out a bound on
// how long data waits in RAM, even while every write restarts the quiet one. Each flush writes
// the data, brings the directory entry and the FAT up to date (fat_flush)
// and calls the notification. A buffer of 0 bytes writes every call through.
//
// Contract: the card's port is off (fat_suspend) whenever cachefile_write or
// cachefile_detach is called and whenever the scheduler may run the flush
// task; every flush switches it on and off again itself.
#ifndef ZENDREL_STORAGE_MOD_FILECACHE_H
#define ZENDREL_STORAGE_MOD_FILECACHE_H

#include <cstdint>

#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

struct cachefile_config_t
{
    unsigned int buffer_size;     // bytes of ring buffer; 0: write-through
    std::uint32_t timeout_normal; // seconds; 0: off
    std::uint32_t timeout_quiet;  // seconds; 0: off
    void (*notify_write) ();      // after every successful write; may be NULL
};

struct cachefile_t
{
    fat_handle_t handle; // the attached file; -1 after detaching
    unsigned char *buffer;
    unsigned int length;
    unsigned int offset_front;  // where the next byte goes
    unsigned int offset_back;   // oldest byte not yet in the file
    unsigned int offset_length; // bytes held
    volatile boolean flush;     // trigger of the flush task
    void (*notify) ();
    std::uint32_t timeout_normal;
    std::uint32_t timeout_quiet;
    std::uint32_t timeout_normal_left;       // seconds until the normal time-out
    std::uint32_t timeout_quiet_left;        // seconds until the quiet time-out
    util_timer_handle_t timeout_tick_handle; // the one-second timer
    util_scheduler_handle_t timeout_scheduler_handle;
};

// Takes buffer_size bytes from the buffer pool and keeps the settings.
// FALSE when the pool cannot give them. Precondition: config not NULL.
[[nodiscard]] boolean cachefile_init (const cachefile_config_t *config);
// Attaches a file created with fat_open for writing: empties the buffer and,
// with a buffer and a time-out in use, starts the one-second timer and the
// flush task (needs one free timer and one free task); both time-outs start
// counting. Always TRUE.
// Precondition: handle >= 0.
boolean cachefile_attach (fat_handle_t handle);
// Adds length bytes. FALSE when a flush failed; the bytes not yet in the
// file stay in the buffer (those that did reach the file are not written
// again). Preconditions: buffer not NULL, length > 0, a file attached.
[[nodiscard]] boolean cachefile_write (const unsigned char *buffer, unsigned int length);
// Flushes everything held, removes the timers and the task, detaches the
// file (which stays open). The flush's result. Precondition: attached.
[[nodiscard]] boolean cachefile_detach ();
// Releases the whole buffer pool. Always TRUE.
boolean cachefile_term ();
// Self-test on a numbered TEST file; needs the live timer (time-outs of
// five seconds). Releases the pool. 0, or the failing line.
[[nodiscard]] test_result_t cachefile_test ();

#endif
