// Which settings read each log: the options, the card's GPSCONFG.TXT, or
// what the log's contents show, and the notes that say which was taken.
#ifndef ZENDREL_TOOLS_ZENDREL_LOG_CHOOSE_H
#define ZENDREL_TOOLS_ZENDREL_LOG_CHOOSE_H

#include <span>
#include <string>

#include "tools/log_board.h"
#include "tools/log_reader.h"
#include "tools/zendrel_log_options.h"

namespace zendrel_log
{
// Where the settings a log was read with came from.
enum class origin_t
{
    card,     // the card's settings
    contents, // what its contents show
    options,  // the command line alone
};

// A log as it was read, or why it was not.
struct reading
{
    log_settings settings;
    log_data data;
    origin_t origin = origin_t::contents;
    bool read = false;
    std::string refused;    // when not read: why ("not a log in any of the logger's formats")
    bool ambiguous = false; // not read: several field lists read it alike
};

// Reads a single file: as its contents show, with the options over them.
[[nodiscard]] reading read_single (std::span<const unsigned char> file, const options_t &o);

// Reads one log of a card. The card's settings come first: when they read
// the log as a whole, well-formed log, it is read with them, whatever else
// reads it too. Where they do not, or where GPSCONFG.TXT was written after
// the log (settings_later), the log is read with the card's settings when
// they read it as a track (and, for a binary CSV log, no other field list
// does); otherwise with the settings its contents show, said on standard
// error; otherwise, when the card's settings read some of it and its
// contents tell nothing else, with those. f.data may be taken by the
// reading's text.
[[nodiscard]] reading read_card_log (card_file &f, const log_settings &card, const options_t &o,
                                     bool settings_later);

// Whether the card's GPSCONFG.TXT was written after the log f, by the dates
// the card keeps, when both are real.
[[nodiscard]] bool settings_written_after (const card_contents &card, const card_file &f);

// Says what the contents of a log could not tell and how to give it.
void note_assumed (const std::string &name, const log_settings &s);
} // namespace zendrel_log

#endif
