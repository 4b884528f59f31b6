// Configuration: a table of items declared by the application, kept in a
// text file on the card and overridden from the command line.
//
// The file holds one setting per line, "name = value", with "#" comments,
// blank lines and CR LF, LF or CR line ends; names match without regard to
// letter case and a later line for an item wins. A missing file is written
// with every item's description, type and current (default) value. The
// command-line arguments "--cfg_<name>=<value>" are decoded like lines of
// the file and applied last; "--cfg-nowrite" keeps a missing file from
// being written.
//
// Value syntax per item type:
// - integer: decimal digits, "-" (negate) and "+" anywhere; with f_time the
//   letters s m h d multiply what came before by 1, 60, 3600, 86400; with
//   f_size the letters b k m g multiply by 1, 2^10, 2^20, 2^30 (for an item
//   with both flags "m" means minutes). A value that a signed 32-bit
//   integer cannot hold (below -2^31 or above 2^31 - 1) is refused.
// - boolean: only the first character counts: t T y Y true, f F n N false.
// - string: stored cut to 31 characters; with f_list the validator sees
//   each comma-separated element (pieces of at most 31 characters).
// Every value passes the item's validator, when it has one, before it is
// stored.
//
// The module works only through the FAT16 file operations, so a card image
// and a host directory behave the same. It borrows the whole buffer pool
// during cfg_init and allocates nothing.
#ifndef ZENDREL_CONFIG_MOD_CONFIG_H
#define ZENDREL_CONFIG_MOD_CONFIG_H

#include <cstdint>

#include "util/common.h"

// Value type of an item.
enum cfg_type_t : unsigned char
{
    t_integer = 0,
    t_boolean = 1,
    t_string = 2,
};

// Decoding options of an item (a bit set). Flags that do not fit the item's
// type are ignored.
using cfg_flag_t = unsigned char;
inline constexpr cfg_flag_t f_time = 1; // integer: time units, stored in seconds
inline constexpr cfg_flag_t f_size = 2; // integer: size units, stored in bytes
inline constexpr cfg_flag_t f_list = 4; // string: comma-separated, validated per element

// Validator of an item, the member matching its type, or NULL: TRUE
// accepts the value, FALSE refuses it. May be called more than once for one
// value (once per list element).
union cfg_call_t
{
    boolean (*c_boolean) (boolean value);
    boolean (*c_integer) (std::int32_t value);
    boolean (*c_string) (const char *value);
};

// Storage of the items' values, owned by the application.
using cfg_data_boolean_t = boolean;
using cfg_data_integer_t = std::int32_t;
using cfg_data_string_t = char [32]; // at most 31 characters and a NUL

// Where an item's value lives: the member matching its type.
union cfg_data_t
{
    cfg_data_boolean_t *d_boolean;
    cfg_data_integer_t *d_integer;
    cfg_data_string_t *d_string;
};

struct cfg_item_t
{
    const char *name;             // in the file and on the command line, any letter case
    const char *description_name; // text of the "# name:" comment line, or NULL
    const char *description_type; // text of the "# type:" comment line, or NULL
    cfg_type_t type;
    cfg_flag_t flag;
    cfg_call_t call;
    cfg_data_t data;
};

struct cfg_config_t
{
    const char *filename;        // on the FAT16 volume (8.3); not NULL
    const char *default_header;  // written at the start of a generated file
    const char *default_footer;  // written at the end of a generated file
    const cfg_item_t *item_list; // in the order they are written; not NULL
    unsigned char item_size;     // number of items, at least 1
};

// Loads config->filename and applies its settings, or, when it cannot be
// opened, generates the default text (every item's current value) and
// writes it as a new file unless "--cfg-nowrite" is among the arguments;
// then applies the "--cfg_<name>=<value>" arguments (argv may be NULL). The
// file and the arguments never change an item whose value is refused.
// FALSE when:
// - reading or closing the existing file failed;
// - a line or an argument names no item, or its value is refused (later
//   lines and the arguments are then not applied);
// - a line holds a NUL byte;
// - the text of a "--cfg_" argument behind its prefix is longer than 63
//   characters;
// - the default file could not be created, written completely or closed
//   (a file left incomplete is removed).
// Only the first 24575 bytes of a longer file are decoded; a line cut
// there is skipped. When tracing, each failure prints the offending line.
// Runs before anything else takes from the buffer pool (it uses the whole
// pool as scratch), after the volume is mounted.
// Preconditions: config and its filename and item_list not NULL, item_size
// at least 1.
[[nodiscard]] boolean cfg_init (const cfg_config_t *config, int argc, char **argv);

// The data member of the first item called name (any letter case); the
// caller reads the member of the item's type. Halts when no item has that
// name. Precondition: name not NULL.
[[nodiscard]] const cfg_data_t *cfg_data_get (const cfg_config_t *config, const char *name);

// Self-test on a descriptor of its own (never written to the card): the
// generated text, decoding it again, the tokeniser and the three value
// decoders. Uses 8192 bytes of the buffer pool and releases the pool.
// 0 when it passed, else the failing line.
[[nodiscard]] test_result_t cfg_test ();

#endif
