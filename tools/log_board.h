// The firmware code the log reader reuses runs on the emulated board: the
// LZARI decoder takes its state from the board's buffer pool, and a card is
// read through the firmware's FAT16 volume on the emulated SD card (an
// image) or through its host-directory mode (a directory), with the
// settings the firmware reads from the card's GPSCONFG.TXT.
#ifndef ZENDREL_TOOLS_LOG_BOARD_H
#define ZENDREL_TOOLS_LOG_BOARD_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/card_image.h"
#include "tools/log_reader.h"

namespace zendrel_log
{
// Starts the board without a card, unless it runs already.
void board_ensure ();

// When a file of the card was last written: its FAT entry's date and time
// of day (an image), or the time the host keeps for it (a directory), in
// UTC.
struct card_stamp
{
    fat_date date;
    int secs = 0; // of the day
};

// Whether a stamp is a real time: the card's clock starts at 1980 when it
// was never set.
[[nodiscard]] bool real_stamp (const std::optional<card_stamp> &stamp);

struct card_file
{
    std::string name; // GPS#####.TXT, as the card spells it
    bytes data;
    std::string error; // when reading it failed part-way: what happened
    // Of the FAT entry (an image only): the last write and creation dates,
    // and the last write time of day.
    std::optional<fat_date> written;
    std::optional<fat_date> created;
    int written_secs = 0;
    std::optional<card_stamp> last_written; // an image or a directory
    // Of an image whose chain is sound: where its bytes lie, read only by
    // load_file.
    std::optional<std::vector<file_run>> runs;
};

struct card_contents
{
    bool mounted = false;
    std::string error; // when not mounted
    log_settings settings;
    std::vector<std::string> notes; // about the settings file
    std::vector<card_file> files;   // in number order
    // When GPSCONFG.TXT was last written, where the card keeps it.
    std::optional<card_stamp> settings_written;
    // The image, kept open for load_file.
    std::shared_ptr<const card_image> image;
};

// The number of a log's file name GPS#####.TXT, in any letter case.
[[nodiscard]] std::optional<unsigned int> log_number (std::string_view name);

// Reads the settings and every log file GPS#####.TXT of a card, as its root
// directory lists them: a FAT16 image or block device (image true) or a
// directory standing for the card's root directory. Nothing is ever
// written: the image is opened read-only, and what the firmware's FAT16
// code writes (last access dates) is kept in memory; a missing GPSCONFG.TXT
// is not created.
[[nodiscard]] card_contents read_card (const std::string &path, bool image);

// The bytes of a file of the card when read_card left them where they lie
// (the logs of an image, read one at a time); false, with file.error set,
// when they cannot be read.
[[nodiscard]] bool load_file (const card_contents &card, card_file &file);
} // namespace zendrel_log

#endif
