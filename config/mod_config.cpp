// Configuration file and command-line settings.
#include "config/mod_config.h"

#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace
{
// A missing file is written unless "--cfg-nowrite" was given.
boolean cfg_config_write = TRUE;

// Copy of one "--cfg_" argument: at most 63 characters and a NUL.
constexpr unsigned int CFG_ARGUMENT_SIZE = 64;
// One element of a comma-separated value: at most 31 characters and a NUL.
constexpr unsigned char CFG_ELEMENT_SIZE = 32;
constexpr unsigned int CFG_STRING_SIZE = sizeof (cfg_data_string_t);
static_assert (CFG_STRING_SIZE == 32);

constexpr char CFG_ARGUMENT_PREFIX [] = "--cfg";
constexpr unsigned int CFG_ARGUMENT_PREFIX_LENGTH = 6; // "--cfg" and one more character

inline boolean cfg_is_blank (char c)
{
    return (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? TRUE : FALSE;
}

inline boolean cfg_is_line_end (char c)
{
    return (c == '\r' || c == '\n') ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Generating the default text.

// Appends text behind the first length bytes of a buffer of size bytes and
// keeps it terminated; the item table is made so that its text fits.
void cfg_append (char *buffer, unsigned int size, unsigned int *length, const char *text)
{
    while (*text != '\0')
    {
        UTIL_ASSERT (*length + 1U < size);
        buffer [(*length)++] = *text++;
    }
    buffer [*length] = '\0';
}

const char *cfg_type_string (cfg_type_t type)
{
    switch (type)
    {
        case t_integer:
            return "integer";
        case t_boolean:
            return "boolean";
        case t_string:
            return "string";
    }
    return "undefined";
}

// One item's block:
//   "\r\n# name: " name [" - " description_name]
//   "\r\n# type: " type word [" - " description_type]
//   "\r\n" name " = " value "\r\n"
void cfg_item_encode (const cfg_item_t *item, char *buffer, unsigned int size, unsigned int *length)
{
    UTIL_ASSERT (item != NULL);
    UTIL_ASSERT (buffer != NULL);
    cfg_append (buffer, size, length, "\r\n# name: ");
    cfg_append (buffer, size, length, item->name);
    if (item->description_name != NULL)
    {
        cfg_append (buffer, size, length, " - ");
        cfg_append (buffer, size, length, item->description_name);
    }
    cfg_append (buffer, size, length, "\r\n# type: ");
    cfg_append (buffer, size, length, cfg_type_string (item->type));
    if (item->description_type != NULL)
    {
        cfg_append (buffer, size, length, " - ");
        cfg_append (buffer, size, length, item->description_type);
    }
    cfg_append (buffer, size, length, "\r\n");
    cfg_append (buffer, size, length, item->name);
    cfg_append (buffer, size, length, " = ");
    switch (item->type)
    {
        case t_boolean:
            cfg_append (buffer, size, length, (*item->data.d_boolean == 1) ? "true" : "false");
            break;
        case t_integer:
        {
            char number [12];
            static_cast<void> (util_stratol (number, *item->data.d_integer));
            cfg_append (buffer, size, length, number);
            break;
        }
        case t_string:
        {
            // The stored value is terminated within its 32 bytes; never read
            // beyond them.
            char value [CFG_STRING_SIZE];
            const char *stored = *item->data.d_string;
            unsigned int count = 0;
            while (count + 1U < CFG_STRING_SIZE && stored [count] != '\0')
            {
                value [count] = stored [count];
                count++;
            }
            value [count] = '\0';
            cfg_append (buffer, size, length, value);
            break;
        }
    }
    cfg_append (buffer, size, length, "\r\n");
}

// The header, every item's block in table order, the footer; the length of
// the text in *length. Always TRUE.
boolean cfg_encode (const cfg_config_t *config, char *buffer, unsigned int size, unsigned int *length)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (buffer != NULL);
    UTIL_ASSERT (size > 0U);
    *length = 0;
    buffer [0] = '\0';
    if (config->default_header != NULL)
        cfg_append (buffer, size, length, config->default_header);
    for (unsigned int index = 0; index < config->item_size; index++)
        cfg_item_encode (&config->item_list [index], buffer, size, length);
    if (config->default_footer != NULL)
        cfg_append (buffer, size, length, config->default_footer);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Decoding.

// Finds name and value in a line. Blanks are space, tab, CR and LF. The
// name runs from the first non-blank character to the last non-blank one
// before the first "="; the value from the first non-blank character after
// it to the last non-blank one before a "#" or the end of the line. Both are
// terminated in place. FALSE when the line is not a setting: empty, a
// comment, no "=", no name, or no value.
boolean cfg_item_decode_detokenise (char *string, char **name_r, char **data_r)
{
    UTIL_ASSERT (string != NULL);
    UTIL_ASSERT (name_r != NULL);
    UTIL_ASSERT (data_r != NULL);
    char *name = string;
    while (cfg_is_blank (*name))
        name++;
    if (*name == '\0' || *name == '#')
        return FALSE;
    char *equals = name;
    while (*equals != '\0' && *equals != '=')
        equals++;
    if (*equals == '\0' || equals == name)
        return FALSE;
    char *name_end = equals;
    while (cfg_is_blank (name_end [-1]))
        name_end--;
    char *data = equals + 1;
    while (cfg_is_blank (*data))
        data++;
    if (*data == '\0' || *data == '#')
        return FALSE;
    char *data_end = data;
    while (*data_end != '\0' && *data_end != '#')
        data_end++;
    while (cfg_is_blank (data_end [-1]))
        data_end--;
    *name_end = '\0';
    *data_end = '\0';
    *name_r = name;
    *data_r = data;
    return TRUE;
}

boolean cfg_item_decode_integer (const cfg_item_t *item, const char *data)
{
    UTIL_ASSERT (item != NULL);
    UTIL_ASSERT (data != NULL);
    // Unsigned arithmetic: the value wraps modulo 2^32 like the board's long.
    std::uint32_t value = 0;
    boolean negative = FALSE;
    for (const char *next = data; *next != '\0'; next++)
    {
        const char c = *next;
        std::uint32_t unit = 0;
        if (c >= '0' && c <= '9')
        {
            value = value * 10U + static_cast<std::uint32_t> (c - '0');
            continue;
        }
        if (c == '-')
        {
            negative = TRUE;
            continue;
        }
        if (c == '+')
        {
            negative = FALSE;
            continue;
        }
        const char letter = (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
        if ((item->flag & f_time) != 0)
        {
            if (letter == 's')
                unit = 1U;
            else if (letter == 'm')
                unit = 60U;
            else if (letter == 'h')
                unit = 3600U;
            else if (letter == 'd')
                unit = 86400U;
        }
        if (unit == 0U && (item->flag & f_size) != 0)
        {
            if (letter == 'b')
                unit = 1U;
            else if (letter == 'k')
                unit = 1024U;
            else if (letter == 'm')
                unit = 1048576U;
            else if (letter == 'g')
                unit = 1073741824U;
        }
        if (unit == 0U)
            return FALSE;
        value *= unit;
    }
    if (negative)
        value = 0U - value;
    const auto result = static_cast<cfg_data_integer_t> (value);
    if (item->call.c_integer != NULL && !item->call.c_integer (result))
        return FALSE;
    if (debug_trace)
        util_printf ("cfg_item_decode_integer: got '%ld'\n", static_cast<long> (result));
    *item->data.d_integer = result;
    return TRUE;
}

boolean cfg_item_decode_boolean (const cfg_item_t *item, const char *data)
{
    UTIL_ASSERT (item != NULL);
    UTIL_ASSERT (data != NULL);
    boolean result;
    const char c = *data;
    if (c == 't' || c == 'T' || c == 'y' || c == 'Y')
        result = TRUE;
    else if (c == 'f' || c == 'F' || c == 'n' || c == 'N')
        result = FALSE;
    else
        return FALSE;
    if (item->call.c_boolean != NULL && !item->call.c_boolean (result))
        return FALSE;
    if (debug_trace)
        util_printf ("cfg_item_decode_boolean: got '%s'\n", result ? "true" : "false");
    *item->data.d_boolean = result;
    return TRUE;
}

boolean cfg_item_decode_string (const cfg_item_t *item, const char *data)
{
    UTIL_ASSERT (item != NULL);
    UTIL_ASSERT (data != NULL);
    if (item->call.c_string != NULL)
    {
        if ((item->flag & f_list) != 0)
        {
            char element [CFG_ELEMENT_SIZE];
            const char *next = data;
            while ((next = util_csv_field_extract (next, element, CFG_ELEMENT_SIZE)) != NULL)
                if (!item->call.c_string (element))
                    return FALSE;
        }
        else if (!item->call.c_string (data))
            return FALSE;
    }
    if (debug_trace)
        util_printf ("cfg_item_decode_string: got '%s'\n", data);
    char *stored = *item->data.d_string;
    unsigned int count = 0;
    while (count + 1U < CFG_STRING_SIZE && data [count] != '\0')
    {
        stored [count] = data [count];
        count++;
    }
    stored [count] = '\0';
    return TRUE;
}

// Decodes one line: TRUE when it is not a setting or its value was stored;
// FALSE for an unknown name or a refused value.
boolean cfg_item_decode (const cfg_config_t *config, char *string)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (string != NULL);
    char *name = NULL;
    char *data = NULL;
    if (!cfg_item_decode_detokenise (string, &name, &data))
        return TRUE;
    if (debug_trace)
        util_printf ("cfg_item_decode: parsing tokens: <%s>, <%s>\n", name, data);
    for (unsigned int index = 0; index < config->item_size; index++)
    {
        const cfg_item_t *item = &config->item_list [index];
        if (!util_strcmpi (item->name, name))
            continue;
        boolean result = FALSE;
        switch (item->type)
        {
            case t_integer:
                result = cfg_item_decode_integer (item, data);
                break;
            case t_boolean:
                result = cfg_item_decode_boolean (item, data);
                break;
            case t_string:
                result = cfg_item_decode_string (item, data);
                break;
        }
        if (!result && debug_trace)
            util_printf ("cfg_item_decode: refused value: <%s>, <%s>\n", name, data);
        return result;
    }
    if (debug_trace)
        util_printf ("cfg_item_decode: unknown name: <%s>, <%s>\n", name, data);
    return FALSE;
}

// Splits the first length bytes of buffer (buffer [length] is NUL) into
// lines at every run of CR and LF, terminates each in place and decodes it.
// FALSE at the first line that fails; a line that holds a NUL byte fails
// too, since what follows the NUL cannot be told apart from damage.
boolean cfg_decode (const cfg_config_t *config, char *buffer, unsigned int length)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (buffer != NULL);
    UTIL_ASSERT (buffer [length] == '\0');
    unsigned int offset = 0;
    while (offset < length)
    {
        while (offset < length && cfg_is_line_end (buffer [offset]))
            offset++;
        if (offset == length)
            break;
        const unsigned int start = offset;
        boolean holds_nul = FALSE;
        while (offset < length && !cfg_is_line_end (buffer [offset]))
        {
            if (buffer [offset] == '\0')
                holds_nul = TRUE;
            offset++;
        }
        buffer [offset] = '\0';
        if (holds_nul)
        {
            if (debug_trace)
                util_printf ("cfg_decode: refused a line holding a NUL byte: <%s>\n", &buffer [start]);
            return FALSE;
        }
        if (!cfg_item_decode (config, &buffer [start]))
            return FALSE;
        if (offset < length)
            offset++;
    }
    return TRUE;
}

// TRUE when argument begins with "--cfg" and then kind.
boolean cfg_args_prefix (const char *argument, char kind)
{
    for (unsigned int index = 0; index + 1U < CFG_ARGUMENT_PREFIX_LENGTH; index++)
        if (argument [index] != CFG_ARGUMENT_PREFIX [index])
            return FALSE;
    return (argument [CFG_ARGUMENT_PREFIX_LENGTH - 1U] == kind) ? TRUE : FALSE;
}

// Applies "--cfg_<name>=<value>" (decoded like file text) and
// "--cfg-nowrite" (any letter case behind the "-"); ignores every other
// argument. FALSE when a setting fails or is too long for its copy.
boolean cfg_args (const cfg_config_t *config, int argc, char **argv)
{
    UTIL_ASSERT (config != NULL);
    if (argv == NULL || argc <= 0)
        return TRUE;
    for (int index = 0; index < argc && argv [index] != NULL; index++)
    {
        const char *argument = argv [index];
        if (cfg_args_prefix (argument, '_'))
        {
            const char *text = argument + CFG_ARGUMENT_PREFIX_LENGTH;
            char copy [CFG_ARGUMENT_SIZE];
            unsigned int length = 0;
            while (length < CFG_ARGUMENT_SIZE && text [length] != '\0')
            {
                copy [length] = text [length];
                length++;
            }
            if (length == CFG_ARGUMENT_SIZE)
            {
                if (debug_trace)
                    util_printf ("cfg_args: refused argument longer than %u characters: <%s>\n",
                                 CFG_ARGUMENT_SIZE - 1U, argument);
                return FALSE;
            }
            copy [length] = '\0';
            if (!cfg_decode (config, copy, length))
                return FALSE;
        }
        else if (cfg_args_prefix (argument, '-'))
        {
            if (util_strcmpi (argument + CFG_ARGUMENT_PREFIX_LENGTH, "nowrite"))
                cfg_config_write = FALSE;
        }
    }
    return TRUE;
}

// Reads the whole open file into the first size - 1 bytes of buffer, in as
// many reads as it takes; *truncated tells whether the file holds more.
boolean cfg_read (fat_handle_t handle, unsigned char *buffer, unsigned int size, unsigned int *length,
                  boolean *truncated)
{
    *length = 0;
    *truncated = FALSE;
    for (;;)
    {
        unsigned int actual = 0;
        if (*length + 1U == size)
        {
            // Full: one more byte tells whether the text was cut.
            unsigned char probe = 0;
            if (fat_read (handle, &probe, 1U, &actual) != FAT_ERROR_NONE)
                return FALSE;
            *truncated = (actual != 0U) ? TRUE : FALSE;
            return TRUE;
        }
        if (fat_read (handle, buffer + *length, size - 1U - *length, &actual) != FAT_ERROR_NONE)
            return FALSE;
        if (actual == 0U)
            return TRUE;
        *length += actual;
    }
}

boolean cfg_init_load (const cfg_config_t *config, fat_handle_t handle, int argc, char **argv)
{
    unsigned char *buffer = util_buffer_get ();
    const unsigned int size = util_buffer_len ();
    unsigned int length = 0;
    boolean truncated = FALSE;
    const boolean read = cfg_read (handle, buffer, size, &length, &truncated);
    const fat_error_t closed = fat_close (handle);
    if (!read || closed != FAT_ERROR_NONE)
    {
        if (debug_trace)
            util_printf ("cfg_init: failed to read config; filename = %s\n", config->filename);
        return FALSE;
    }
    buffer [length] = '\0';
    if (debug_trace)
        util_printf ("cfg_init: loaded config; filename = %s, length = %u\n", config->filename, length);
    if (truncated)
    {
        // The last line may have been cut anywhere (a number cut short is
        // still a number): decode only up to the last line end.
        while (length > 0U && !cfg_is_line_end (static_cast<char> (buffer [length - 1U])))
            length--;
        buffer [length] = '\0';
        if (debug_trace)
            util_printf ("cfg_init: config longer than %u bytes; skipped the line cut there\n", size - 1U);
    }
    if (!cfg_decode (config, reinterpret_cast<char *> (buffer), length))
        return FALSE;
    return cfg_args (config, argc, argv);
}

boolean cfg_init_default (const cfg_config_t *config, int argc, char **argv)
{
    char *buffer = reinterpret_cast<char *> (util_buffer_get ());
    unsigned int length = 0;
    static_cast<void> (cfg_encode (config, buffer, util_buffer_len (), &length));
    if (!cfg_args (config, argc, argv))
        return FALSE;
    if (!cfg_config_write)
        return TRUE;
    if (debug_trace)
        util_printf ("cfg_init: default config; filename = %s, length = %u\n", config->filename, length);
    const fat_handle_t handle = fat_open (config->filename, FAT_OPT_WRITE);
    if (!FAT_HANDLE_VALID (handle))
        return FALSE;
    unsigned int actual = 0;
    const fat_error_t written =
        fat_write (handle, reinterpret_cast<const unsigned char *> (buffer), length, &actual);
    const fat_error_t closed = fat_close (handle);
    if (written != FAT_ERROR_NONE || actual != length || closed != FAT_ERROR_NONE)
    {
        // A shortened file would load as a valid one with its last value
        // cut short on the next start.
        static_cast<void> (fat_unlink (config->filename));
        if (debug_trace)
            util_printf ("cfg_init: failed to write config; filename = %s\n", config->filename);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Self-test descriptor.

cfg_data_boolean_t cfg_data_test_boolean = TRUE;
cfg_data_integer_t cfg_data_test_integer = 64;
cfg_data_string_t cfg_data_test_string = "dataA";

boolean cfg_test_call__boolean (boolean value)
{
    static_cast<void> (value);
    return TRUE;
}

boolean cfg_test_call__integer (std::int32_t value)
{
    return (value >= -1048576 && value <= 1048576) ? TRUE : FALSE;
}

boolean cfg_test_call__string (const char *value)
{
    return util_strcmpix (value, "dataA|dataB|otherC", '|');
}

const cfg_item_t cfg_test_item_list [] = {
    {"test_boolean",
     "test option boolean",
     "test description boolean",
     t_boolean,
     0,
     {.c_boolean = cfg_test_call__boolean},
     {.d_boolean = &cfg_data_test_boolean}},
    {"test_integer",
     "test option integer",
     "test description integer",
     t_integer,
     f_size,
     {.c_integer = cfg_test_call__integer},
     {.d_integer = &cfg_data_test_integer}},
    {"test_string",
     NULL,
     NULL,
     t_string,
     0,
     {.c_string = cfg_test_call__string},
     {.d_string = &cfg_data_test_string}},
};

const cfg_config_t cfg_test_config = {"TESTCONF.TMP", "# header\n", "# footer\n", cfg_test_item_list,
                                      sizeof (cfg_test_item_list) / sizeof (cfg_test_item_list [0])};

constexpr char cfg_test_text [] = "# header\n"
                                  "\r\n# name: test_boolean - test option boolean"
                                  "\r\n# type: boolean - test description boolean"
                                  "\r\ntest_boolean = true\r\n"
                                  "\r\n# name: test_integer - test option integer"
                                  "\r\n# type: integer - test description integer"
                                  "\r\ntest_integer = 64\r\n"
                                  "\r\n# name: test_string"
                                  "\r\n# type: string"
                                  "\r\ntest_string = dataA\r\n"
                                  "# footer\n";
static_assert (sizeof (cfg_test_text) - 1U == 298U);

void cfg_test_defaults ()
{
    cfg_data_test_boolean = TRUE;
    cfg_data_test_integer = 64;
    static_cast<void> (util_strcpy (cfg_data_test_string, "dataA"));
}

boolean cfg_test_equal (const char *a, const char *b)
{
    const unsigned int length = util_strlen (a);
    return (length == util_strlen (b) && util_memcmp (a, b, length) == 0) ? TRUE : FALSE;
}

// TRUE when line tokenises as a setting with the given name and value.
boolean cfg_test_tokens (const char *line, const char *name, const char *data)
{
    char copy [CFG_ARGUMENT_SIZE];
    static_cast<void> (util_strcpy (copy, line));
    char *name_r = NULL;
    char *data_r = NULL;
    if (!cfg_item_decode_detokenise (copy, &name_r, &data_r))
        return (name == NULL) ? TRUE : FALSE;
    return (name != NULL && cfg_test_equal (name_r, name) && cfg_test_equal (data_r, data)) ? TRUE : FALSE;
}

struct cfg_test_integer_case_t
{
    const char *data;
    boolean accepted;
    cfg_data_integer_t value;
};
} // namespace

// ---------------------------------------------------------------------------
// Public operations.

boolean cfg_init (const cfg_config_t *config, int argc, char **argv)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (config->filename != NULL);
    UTIL_ASSERT (config->item_list != NULL);
    UTIL_ASSERT (config->item_size > (unsigned char) 0);
    const fat_handle_t handle = fat_open (config->filename, FAT_OPT_READ);
    if (FAT_HANDLE_VALID (handle))
        return cfg_init_load (config, handle, argc, argv);
    return cfg_init_default (config, argc, argv);
}

const cfg_data_t *cfg_data_get (const cfg_config_t *config, const char *name)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (name != NULL);
    for (unsigned int index = 0; index < config->item_size; index++)
        if (util_strcmpi (config->item_list [index].name, name))
            return &config->item_list [index].data;
    UTIL_ASSERT (FALSE);
    return NULL;
}

test_result_t cfg_test ()
{
    const cfg_config_t *config = &cfg_test_config;
    cfg_test_defaults ();

    // The generated text, and decoding it again.
    char *buffer = reinterpret_cast<char *> (util_buffer_alloc (8192));
    TEST_CHECK (buffer != NULL);
    unsigned int length = 0;
    TEST_CHECK (cfg_encode (config, buffer, 8192, &length));
    TEST_CHECK (length == sizeof (cfg_test_text) - 1U);
    TEST_CHECK (util_memcmp (buffer, cfg_test_text, sizeof (cfg_test_text)) == 0);
    cfg_data_test_boolean = FALSE;
    cfg_data_test_integer = 0;
    static_cast<void> (util_strcpy (cfg_data_test_string, "otherC"));
    TEST_CHECK (cfg_decode (config, buffer, length));
    TEST_CHECK (cfg_data_test_boolean == TRUE);
    TEST_CHECK (cfg_data_test_integer == 64);
    TEST_CHECK (cfg_test_equal (cfg_data_test_string, "dataA"));

    // The tokeniser.
    static const char *const settings [] = {"name=data", "name=data # comment", "name=data# comment",
                                            "\t name=data", "\t name  =  data"};
    for (const char *line : settings)
        TEST_CHECK (cfg_test_tokens (line, "name", "data"));
    static const char *const others [] = {"", "\t ", "\t # comment", "name", "name=", "name=#", "=data"};
    for (const char *line : others)
        TEST_CHECK (cfg_test_tokens (line, NULL, NULL));

    // The value decoders.
    const cfg_item_t *item_boolean = &cfg_test_item_list [0];
    const cfg_item_t *item_integer = &cfg_test_item_list [1];
    const cfg_item_t *item_string = &cfg_test_item_list [2];
    static const cfg_test_integer_case_t integers [] = {
        {"-1", TRUE, -1},        {"0", TRUE, 0},           {"1048576", TRUE, 1048576},
        {"1024b", TRUE, 1024},   {"1024k", TRUE, 1048576}, {"1m", TRUE, 1048576},
        {"-1m", TRUE, -1048576}, {"5-", TRUE, -5},         {"-+5", TRUE, 5},
        {"1048577", FALSE, 0},   {"a", FALSE, 0},          {"1h", FALSE, 0},
    };
    for (const cfg_test_integer_case_t &c : integers)
    {
        cfg_data_test_integer = 12345;
        TEST_CHECK (cfg_item_decode_integer (item_integer, c.data) == c.accepted);
        TEST_CHECK (*cfg_data_get (config, "test_integer")->d_integer == (c.accepted ? c.value : 12345));
    }
    static const char *const trues [] = {"t", "true", "Yes"};
    static const char *const falses [] = {"f", "false", "no"};
    for (const char *data : trues)
    {
        cfg_data_test_boolean = FALSE;
        TEST_CHECK (cfg_item_decode_boolean (item_boolean, data));
        TEST_CHECK (*cfg_data_get (config, "TEST_BOOLEAN")->d_boolean == TRUE);
    }
    for (const char *data : falses)
    {
        cfg_data_test_boolean = TRUE;
        TEST_CHECK (cfg_item_decode_boolean (item_boolean, data));
        TEST_CHECK (*cfg_data_get (config, "test_boolean")->d_boolean == FALSE);
    }
    cfg_data_test_boolean = TRUE;
    TEST_CHECK (!cfg_item_decode_boolean (item_boolean, "a"));
    TEST_CHECK (cfg_data_test_boolean == TRUE);
    static const char *const accepted [] = {"dataA", "dataB", "otherC"};
    for (const char *data : accepted)
    {
        TEST_CHECK (cfg_item_decode_string (item_string, data));
        TEST_CHECK (cfg_test_equal (*cfg_data_get (config, "test_string")->d_string, data));
    }
    static const char *const refused [] = {"foobar", "dataC", "data"};
    for (const char *data : refused)
    {
        TEST_CHECK (!cfg_item_decode_string (item_string, data));
        TEST_CHECK (cfg_test_equal (*cfg_data_get (config, "test_string")->d_string, "otherC"));
    }

    cfg_test_defaults ();
    util_buffer_reset ();
    return 0;
}
