// Trace text of the emulated console: standard output, which the console
// port makes unbuffered when it opens.
#include <cstdio>

#include "hal/mod_lpc21XXhal.h"

void lpc21XX_console_vprintf (const char *format, std::va_list args)
{
    std::vprintf (format, args);
}
