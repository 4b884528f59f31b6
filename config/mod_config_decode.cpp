// Decoding: a text split into lines, each line tokenised into a name and a
// value, and the value decoded, validated and stored by the item's type.
#include "config/mod_config_int.h"
#include "hal/mod_lpc21XXhal.h"

namespace cfg
{
namespace
{
// The largest magnitude of an integer value: 2^31, taken only negated.
constexpr std::uint32_t CFG_INTEGER_MAGNITUDE = 0x80000000U;
} // namespace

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
    // The magnitude is kept unsigned and never allowed past 2^31, the
    // largest that a signed 32-bit value holds once negated: a value that
    // does not fit is refused like any other bad value, never wrapped.
    std::uint32_t value = 0;
    boolean negative = FALSE;
    for (const char *next = data; *next != '\0'; next++)
    {
        const char c = *next;
        std::uint32_t unit = 0;
        if (c >= '0' && c <= '9')
        {
            const auto digit = static_cast<std::uint32_t> (c - '0');
            if (value > (CFG_INTEGER_MAGNITUDE - digit) / 10U)
                return FALSE;
            value = value * 10U + digit;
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
        if (unit == 0U || value > CFG_INTEGER_MAGNITUDE / unit)
            return FALSE;
        value *= unit;
    }
    if (!negative && value > CFG_INTEGER_MAGNITUDE - 1U)
        return FALSE;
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

namespace
{
// TRUE for a line that holds nothing to decode: blanks only, or a comment.
boolean cfg_item_decode_empty (const char *string)
{
    while (cfg_is_blank (*string))
        string++;
    return (*string == '\0' || *string == '#') ? TRUE : FALSE;
}

// Decodes one line: TRUE when it is blank, a comment or a setting whose
// value was stored; FALSE for an unknown name or a refused value. A file's
// line that is none of these (a missing "=", name or value: "format raw")
// is refused too, since skipping it would log with other settings than its
// writer meant; on the command line, whose arguments the board checks, such
// a piece is skipped.
boolean cfg_item_decode (const cfg_config_t *config, char *string, const char *source)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (string != NULL);
    char *name = NULL;
    char *data = NULL;
    if (!cfg_item_decode_detokenise (string, &name, &data))
    {
        if (source == NULL || cfg_item_decode_empty (string))
            return TRUE;
        while (cfg_is_blank (*string))
            string++;
        if (debug_trace)
            util_printf ("cfg_item_decode: not a setting: <%s>\n", string);
        lpc21XX_halt_reason (LPC21XX_REASON_SETTING_LINE, source, string, NULL);
        return FALSE;
    }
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
        if (!result)
        {
            if (debug_trace)
                util_printf ("cfg_item_decode: refused value: <%s>, <%s>\n", name, data);
            lpc21XX_halt_reason (LPC21XX_REASON_SETTING_REFUSED, source, item->name, data);
        }
        return result;
    }
    if (debug_trace)
        util_printf ("cfg_item_decode: unknown name: <%s>, <%s>\n", name, data);
    lpc21XX_halt_reason (LPC21XX_REASON_SETTING_UNKNOWN, source, name, NULL);
    return FALSE;
}

} // namespace

// Splits the first length bytes of buffer (buffer [length] is NUL) into
// lines at every run of CR and LF, terminates each in place and decodes it.
// FALSE at the first line that fails; a line that holds a NUL byte fails
// too, since what follows the NUL cannot be told apart from damage.
boolean cfg_decode (const cfg_config_t *config, char *buffer, unsigned int length, const char *source)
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
            lpc21XX_halt_reason (LPC21XX_REASON_SETTING_TEXT, source, NULL, NULL);
            return FALSE;
        }
        if (!cfg_item_decode (config, &buffer [start], source))
            return FALSE;
        if (offset < length)
            offset++;
    }
    return TRUE;
}
} // namespace cfg
