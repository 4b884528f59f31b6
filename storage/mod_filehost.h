// Host-directory file mode: files of a directory of the host stand in for
// the card's root directory. The board layer provides these operations; a
// board without a host directory answers fat_host_active with FALSE and is
// never asked for the others. mod_filefatfs hands every public operation
// over to them, before any of its own checks, while the mode is active.
//
// A handle is the host's file descriptor (0..127). At most four files are
// open at once. Error codes are those of fat_error_t.
//
// The declarations stay here, beside the file system, although the board
// layer defines them: the mode stands in for the whole file system, so its
// contract is the file system's own (handles, options, error codes), and a
// copy of those below storage/ would be a second definition to keep equal.
// Only the host emulation includes this header from below; the firmware
// never includes the emulation.
#ifndef ZENDREL_STORAGE_MOD_FILEHOST_H
#define ZENDREL_STORAGE_MOD_FILEHOST_H

#include "storage/mod_filefatfs.h"

// TRUE when files live in a host directory (fixed for the whole run).
[[nodiscard]] boolean fat_host_active ();
// Opens the directory's file filename (used unchanged: no case change, no
// 8.3 check). Read (0x01): an existing file from its start. Write (0x02):
// creates a new file (mode 0644), never replacing an existing one. The file
// is locked exclusively against any second open. The caller has checked the
// name (not empty) and the options (exactly one of read and write, no
// undefined bits). Returns the handle, or
// -14 (path longer than 127 characters, or the host refused the open),
// -11 (four files open already, or a descriptor beyond 127),
// -16/-17 (the file is open elsewhere, for reading/when creating).
[[nodiscard]] fat_handle_t fat_host_open (const char *filename, fat_options_t fileopts);
// Reads up to length bytes; *actual (when not NULL) := bytes delivered, 0
// at the end. -11 (handle not open here), -12 (write handle), -24 (buffer
// NULL), -20 (length 0), -6 (the host read failed).
[[nodiscard]] fat_error_t fat_host_read (fat_handle_t handle, unsigned char *buffer, unsigned int length,
                                         unsigned int *actual);
// Appends length bytes; *actual := bytes the host took. -11, -12 (read
// handle), -24, -20, -5 (the host write failed), -10 (the file would pass
// 4 GiB - 1 bytes, the largest a card holds, and only what fits below was
// written; or the host's disk is full).
[[nodiscard]] fat_error_t fat_host_write (fat_handle_t handle, const unsigned char *buffer,
                                          unsigned int length, unsigned int *actual);
// *filesize := the position in the file (bytes read or written). -11.
[[nodiscard]] fat_error_t fat_host_tell (fat_handle_t handle, fat_filesize_t *filesize);
// Closes a file opened here; -11 for any other handle (nothing is closed).
fat_error_t fat_host_close (fat_handle_t handle);
// Removes the file; 0 also when it did not exist. -13 (no name), -14 (path
// longer than 127 characters).
fat_error_t fat_host_unlink (const char *filename);
// Closes every file still open; 0.
fat_error_t fat_host_term ();

#endif
