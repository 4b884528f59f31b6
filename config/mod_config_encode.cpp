// Generating the default text: the header, one block per item with its
// name, type and current value, and the footer.
#include "config/mod_config_int.h"

namespace cfg
{
namespace
{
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
} // namespace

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
} // namespace cfg
