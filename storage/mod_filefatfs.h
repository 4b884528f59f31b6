// FAT16 file system on the SD card: one volume (the whole card or its first
// partition), 512-byte sectors, up to four open files in the root directory,
// 8.3 names; long names and subdirectories that other systems made are left
// alone, but a deleted file's long name goes with it. A file is either read
// from its start or created new and appended to. The FAT sector in use is cached
// and written back five seconds after its last change (or at a sync, close,
// flush or when another FAT sector is needed); file data always reaches the
// card within the call that writes it.
//
// In the emulator's host-directory mode every operation works on the files
// of a host directory instead (storage/mod_filehost.h).
//
// Every user brackets its card work with fat_resume and fat_suspend, which
// switch the card's SPI port on and off; after fat_init the port is on.
#ifndef ZENDREL_STORAGE_MOD_FILEFATFS_H
#define ZENDREL_STORAGE_MOD_FILEFATFS_H

#include <cstdint>

#include "util/common.h"

using fat_error_t = signed char;
using fat_handle_t = signed char;
using fat_options_t = unsigned char;
using fat_cluster_t = std::uint16_t;
using fat_sector_t = std::uint32_t;
using fat_filesize_t = std::uint32_t;
using fat_offset_t = unsigned int;
using fat_status_t = unsigned char;

// Mount configuration; nothing in it is used.
struct fat_config_t
{
};

// Results of the operations: 0 success, else one of these.
inline constexpr fat_error_t FAT_ERROR_NONE = 0;
inline constexpr fat_error_t FAT_ERROR_CARD_INIT = -1;        // card_init failed
inline constexpr fat_error_t FAT_ERROR_CARD_ENABLE = -2;      // the card did not come out of reset
inline constexpr fat_error_t FAT_ERROR_CARD_BLOCKLENGTH = -3; // setting the block length failed
inline constexpr fat_error_t FAT_ERROR_NO_CARD = -4;          // the card is not usable
inline constexpr fat_error_t FAT_ERROR_WRITE = -5;            // a sector write failed
inline constexpr fat_error_t FAT_ERROR_READ = -6;             // a sector read failed
inline constexpr fat_error_t FAT_ERROR_NO_FILESYSTEM = -8;    // no FAT16 volume mounted
inline constexpr fat_error_t FAT_ERROR_DIRECTORY_FULL = -9;   // no free root-directory entry
inline constexpr fat_error_t FAT_ERROR_VOLUME_FULL = -10;     // no free cluster
inline constexpr fat_error_t FAT_ERROR_BAD_HANDLE = -11;      // not open, out of range, or none free
inline constexpr fat_error_t FAT_ERROR_WRONG_MODE = -12;      // read/write mismatch, or bad read/write bits
inline constexpr fat_error_t FAT_ERROR_NO_NAME = -13;         // name NULL or empty (or no base name)
inline constexpr fat_error_t FAT_ERROR_NOT_FOUND = -14;       // no such file
inline constexpr fat_error_t FAT_ERROR_EXISTS = -15;          // exists, or the directory search failed
inline constexpr fat_error_t FAT_ERROR_OPEN_READ = -16;       // open for reading elsewhere
inline constexpr fat_error_t FAT_ERROR_OPEN_WRITE = -17;      // open for writing elsewhere
inline constexpr fat_error_t FAT_ERROR_BAD_CHARACTER = -18;   // a backslash or other character not allowed
inline constexpr fat_error_t FAT_ERROR_NAME_LONG = -19;       // base name longer than eight characters
inline constexpr fat_error_t FAT_ERROR_LENGTH = -20;          // length 0
inline constexpr fat_error_t FAT_ERROR_OPTIONS = -23;         // undefined option bits
inline constexpr fat_error_t FAT_ERROR_BUFFER = -24;          // buffer NULL
inline constexpr fat_error_t FAT_ERROR_RESUME = -25;          // resume failed
inline constexpr fat_error_t FAT_ERROR_SUSPEND = -26;         // suspend failed

// Options of fat_open.
inline constexpr fat_options_t FAT_OPT_READ = 0x01;   // an existing file, from its start
inline constexpr fat_options_t FAT_OPT_WRITE = 0x02;  // a new file, appended to
inline constexpr fat_options_t FAT_OPT_SYNC = 0x04;   // directory entry updated after every call
inline constexpr fat_options_t FAT_OPT_ACTIVE = 0x80; // set by the module on a slot in use

inline constexpr unsigned int FAT_FILE_SLOTS = 4;

#define FAT_HANDLE_VALID(handle) ((handle) >= 0)

// Mounts the volume: card_init (-1), card_enable (-2), block length (-3);
// the FAT16 boot sector is looked for at card sector 0, else at the start
// of the first partition (-6 when that sector cannot be read, -8 when no
// usable FAT16 volume is found). Registers the FAT write-back task and its
// timer (needs one free scheduler task and one free timer). Frees all file
// slots and forgets every cached sector. Leaves the SPI port on.
// 0 at once in host-directory mode. Precondition: config not NULL.
[[nodiscard]] fat_error_t fat_init (const fat_config_t *config);
// Tells the board (lpc21XX_halt_reason) what error, a result of one of
// these operations, means for a user, for the halt that follows: a card
// that does not answer, cannot be read or written, holds no FAT16 volume
// (with the kind fat_init found instead, when it knows it), is full or has
// a full root directory; any other error as a refusal of filename (which
// may be NULL). Nothing for 0.
void fat_error_reason (fat_error_t error, const char *filename);
// Switch the card's port off (-26 on failure) and on (-25). 0 at once in
// host-directory mode. The switch sends nothing to the card, and on this
// board it cannot fail: a card that fails while the port is off shows at the
// next read or write, whose results the callers examine, so they may ignore
// the results of these two.
fat_error_t fat_suspend ();
fat_error_t fat_resume ();

// Opens filename (8.3, case ignored) with FAT_OPT_READ or FAT_OPT_WRITE,
// optionally FAT_OPT_SYNC. Reading finds hidden, system and read-only files
// too, never a directory or the volume label. Creating fails while any entry
// but the volume label and long-name parts holds the name (a hidden or
// system file, a directory). Returns a handle 0..3, or: -4, -8, -11 (no free
// slot), -13, -23, -12; reading: -14 (no file of that name), -6, -16/-17
// (open elsewhere); writing: -15 (name taken or search failed), -13 (no base
// name), -18 (character not allowed in a short name), -19 (base name over
// eight characters), -9 (directory full), -6, -5.
[[nodiscard]] fat_handle_t fat_open (const char *filename, fat_options_t fileopts);
// Reads up to length bytes from the current position into buffer;
// *actual (when not NULL) := bytes delivered, 0 at the end of the file. On a
// failed sector read (-6, or -5 writing the FAT cache) *actual still tells
// what was delivered before it. Errors: -4, -8, -11, -12, -24, -20.
[[nodiscard]] fat_error_t fat_read (fat_handle_t handle, unsigned char *buffer, unsigned int length,
                                    unsigned int *actual);
// Appends length bytes from buffer; *actual (when not NULL) := length. On
// a failure (-5, -6, -10 volume full) the bytes written before it count:
// the file grows by them and *actual tells how many, and a cluster that
// holds none of them is not left in the file's chain. With FAT_OPT_SYNC the
// FAT goes to the card before the directory entry. Errors: -4, -8, -11,
// -12, -24, -20.
[[nodiscard]] fat_error_t fat_write (fat_handle_t handle, const unsigned char *buffer, unsigned int length,
                                     unsigned int *actual);
// *filesize := the file's size so far (write handle) or the bytes read so
// far (read handle). -4, -8, -11. Precondition: filesize not NULL.
[[nodiscard]] fat_error_t fat_tell (fat_handle_t handle, fat_filesize_t *filesize);
// Writes the FAT cache, then updates the directory entry when out of date
// (not when the FAT could not be written), and frees the slot (also on
// failure). -4, -8, -11, -5, -6.
fat_error_t fat_close (fat_handle_t handle);
// Deletes a file that is not open (as reading finds it), with the
// long-name parts that belong to its entry: -4, -8, -13, -14, -16, -17, -5,
// -6.
[[nodiscard]] fat_error_t fat_unlink (const char *filename);
// Brings the FAT and then every out-of-date directory entry up to date on
// the card; the entries wait while the FAT cannot be written. -4, -8, -5,
// -6.
fat_error_t fat_flush ();
// Closes every open file (a trace line for each), flushes, removes the
// write-back task and timer, and switches the card off. -4, -8; in
// host-directory mode it closes the host files and returns 0.
fat_error_t fat_term ();
// Self-test on a numbered TEST file; prints the volume dump when tracing.
// Uses 16 KB of the buffer pool and releases the pool. 0, or the failing
// line.
[[nodiscard]] test_result_t fat_test ();
// Self-test support (also for the cache's self-test): builds in name (13
// bytes) the first "TEST"/"TMP" numbered name, from number 0, that cannot be
// opened for reading, and its number in *number; FALSE when 990 tries found
// none.
[[nodiscard]] boolean fat_test_name (char *name, unsigned int *number);

#endif
