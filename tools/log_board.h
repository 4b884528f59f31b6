// The firmware code the log reader reuses runs on the emulated board: the
// LZARI decoder takes its state from the board's buffer pool, and a card is
// read through the firmware's FAT16 volume on the emulated SD card (an
// image) or through its host-directory mode (a directory), with the
// settings the firmware reads from the card's GPSCONFG.TXT.
#ifndef ZENDREL_TOOLS_LOG_BOARD_H
#define ZENDREL_TOOLS_LOG_BOARD_H

#include <string>
#include <vector>

#include "tools/log_reader.h"

namespace zendrel_log
{
// Starts the board without a card, unless it runs already.
void board_ensure ();

struct card_file
{
    std::string name; // GPS#####.TXT
    bytes data;
    std::string error; // when reading it failed part-way: what happened
};

struct card_contents
{
    bool mounted = false;
    std::string error; // when not mounted
    log_settings settings;
    std::vector<std::string> notes; // about the settings file
    std::vector<card_file> files;   // in number order
};

// Reads the settings and every log file GPS00000.TXT to GPS99999.TXT of a
// card: a FAT16 image (image true) or a directory standing for the card's
// root directory. A missing GPSCONFG.TXT is not created, but the FAT16 code
// records the last access date of the files it reads: an image is written
// to (give a copy), a directory is not. The image must be a regular file
// that can be opened for reading and writing and that no other process
// holds.
[[nodiscard]] card_contents read_card (const std::string &path, bool image);

// Whether a file looks like a FAT16 image: a boot sector with the FAT16 file
// system type, or a partition table whose first entry is a FAT16 partition.
[[nodiscard]] bool looks_like_image (std::span<const unsigned char> head);
} // namespace zendrel_log

#endif
