// What the files of the configuration module share: the sizes of its
// working buffers, the blank and line-end rules, the state the command line
// sets, and the operations each file offers the others. Users of the module
// include config/mod_config.h only.
#ifndef ZENDREL_CONFIG_MOD_CONFIG_INT_H
#define ZENDREL_CONFIG_MOD_CONFIG_INT_H

#include "config/mod_config.h"
#include "util/mod_util.h"

namespace cfg
{
// Copy of one "--cfg_" argument: at most 63 characters and a NUL.
constexpr unsigned int CFG_ARGUMENT_SIZE = 64;
// One element of a comma-separated value: at most 31 characters and a NUL.
constexpr unsigned char CFG_ELEMENT_SIZE = 32;
constexpr unsigned int CFG_STRING_SIZE = sizeof (cfg_data_string_t);
static_assert (CFG_STRING_SIZE == 32);

inline boolean cfg_is_blank (char c)
{
    return (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? TRUE : FALSE;
}

inline boolean cfg_is_line_end (char c)
{
    return (c == '\r' || c == '\n') ? TRUE : FALSE;
}

// A missing file is written unless "--cfg-nowrite" was given
// (mod_config_args.cpp).
extern boolean cfg_config_write;

// ---------------------------------------------------------------------------
// Generating the default text (mod_config_encode.cpp).

// The header, every item's block in table order, the footer; the length of
// the text in *length. Always TRUE.
boolean cfg_encode (const cfg_config_t *config, char *buffer, unsigned int size, unsigned int *length);

// ---------------------------------------------------------------------------
// Decoding (mod_config_decode.cpp).

// Finds name and value in a line. Blanks are space, tab, CR and LF. The
// name runs from the first non-blank character to the last non-blank one
// before the first "="; the value from the first non-blank character after
// it to the last non-blank one before a "#" or the end of the line. Both are
// terminated in place. FALSE when the line is not a setting: empty, a
// comment, no "=", no name, or no value.
boolean cfg_item_decode_detokenise (char *string, char **name_r, char **data_r);
// Decode one value for item, validate it and store it; TRUE when stored.
// The integer decoder reads digits, signs and the unit letters its flags
// allow; the boolean decoder the first character; the string decoder calls
// the validator per element of an f_list value and stores at most 31
// characters.
boolean cfg_item_decode_integer (const cfg_item_t *item, const char *data);
boolean cfg_item_decode_boolean (const cfg_item_t *item, const char *data);
boolean cfg_item_decode_string (const cfg_item_t *item, const char *data);
// Splits the first length bytes of buffer (buffer [length] is NUL) into
// lines at every run of CR and LF, terminates each in place and decodes it.
// FALSE at the first line that fails; a line that holds a NUL byte fails
// too, since what follows the NUL cannot be told apart from damage. A line
// that fails tells the board why (lpc21XX_halt_reason), naming source: the
// file's name, or NULL for the command line.
boolean cfg_decode (const cfg_config_t *config, char *buffer, unsigned int length, const char *source);

// ---------------------------------------------------------------------------
// Command-line settings (mod_config_args.cpp).

// Applies "--cfg_<name>=<value>" (decoded like file text) and
// "--cfg-nowrite" (any letter case behind the "-"); ignores every other
// argument. FALSE when a setting fails or is too long for its copy.
boolean cfg_args (const cfg_config_t *config, int argc, char **argv);
} // namespace cfg

#endif
