// Command-line settings: "--cfg_<name>=<value>" decoded like lines of the
// file, and "--cfg-nowrite".
#include "config/mod_config_int.h"
#include "hal/mod_lpc21XXhal.h"

namespace cfg
{
boolean cfg_config_write = TRUE;

namespace
{
constexpr char CFG_ARGUMENT_PREFIX [] = "--cfg";
constexpr unsigned int CFG_ARGUMENT_PREFIX_LENGTH = 6; // "--cfg" and one more character

// TRUE when argument begins with "--cfg" and then kind.
boolean cfg_args_prefix (const char *argument, char kind)
{
    for (unsigned int index = 0; index + 1U < CFG_ARGUMENT_PREFIX_LENGTH; index++)
        if (argument [index] != CFG_ARGUMENT_PREFIX [index])
            return FALSE;
    return (argument [CFG_ARGUMENT_PREFIX_LENGTH - 1U] == kind) ? TRUE : FALSE;
}

} // namespace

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
                lpc21XX_halt_reason (LPC21XX_REASON_SETTING_LONG, argument, NULL, NULL);
                return FALSE;
            }
            copy [length] = '\0';
            if (!cfg_decode (config, copy, length, NULL))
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
} // namespace cfg
