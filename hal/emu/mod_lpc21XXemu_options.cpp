// The emulator's command line: the card image or host directory, the GPS
// source and the pace of the timer, read before the firmware starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/emu/emu_platform.h"
#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/emu/mod_lpc21XXemu_reason.h"

char *emu_spi_file = NULL;
char *emu_file_dir = NULL;
std::FILE *emu_gps_source_file = NULL;
std::uint32_t emu_timer_scale = 0;

namespace
{
[[noreturn]] void emu_usage (const char *name, int status)
{
    std::fprintf (stderr,
                  "usage: %s [-v] [-h] [-i fat_image|-d file_dir] [-f gps_source] [-s timer_scale] [--] "
                  "[--cfg-nowrite] [--cfg_<name>=<value>]\n",
                  name);
    std::exit (status);
}

// The card is an image or a directory, never both: which one was meant is
// the user's to say.
[[noreturn]] void emu_usage_both (const char *name)
{
    std::fprintf (stderr, "%s: -i and -d both name the card; give one of them\n", name);
    emu_usage (name, 2);
}

[[noreturn]] void emu_fatal (const char *format, const char *argument)
{
    std::fprintf (stderr, format, argument);
    std::exit (1);
}

boolean emu_exists_file (const char *file)
{
    struct stat info;
    return (::stat (file, &info) == 0 && S_ISREG (info.st_mode)) ? TRUE : FALSE;
}

boolean emu_exists_dirt (const char *dirt)
{
    struct stat info;
    return (::stat (dirt, &info) == 0 && S_ISDIR (info.st_mode)) ? TRUE : FALSE;
}

// The pace: a decimal number of microseconds from 0 to 4294967295, digits
// only. A sign, a space or anything after the digits is refused rather than
// read as far as it goes: "-1" would otherwise pause 71 minutes a tick.
boolean emu_scale_parse (const char *text, std::uint32_t &scale)
{
    std::uint64_t value = 0;
    if (*text == '\0')
        return FALSE;
    for (const char *p = text; *p != '\0'; p++)
    {
        if (*p < '0' || *p > '9')
            return FALSE;
        value = value * 10U + static_cast<std::uint64_t> (*p - '0');
        if (value > 0xFFFFFFFFU)
            return FALSE;
    }
    scale = static_cast<std::uint32_t> (value);
    return TRUE;
}

// The source. A terminal device (a receiver on a serial port) opens without
// becoming the logger's controlling terminal, so that its hang-up is the
// receiver going away and no signal, and without waiting for a carrier that
// a receiver's cable may not wire.
std::FILE *emu_source_open (const char *path)
{
    struct stat info;
    const boolean known = (::stat (path, &info) == 0) ? TRUE : FALSE;
    // A directory opens, but every read of it fails: no source at all.
    if (known && S_ISDIR (info.st_mode))
        emu_fatal ("fatal: source file '%s' is a directory\n", path);
    const boolean device = (known && S_ISCHR (info.st_mode)) ? TRUE : FALSE;
    const int fd = ::open (path, O_RDONLY | O_NOCTTY | (device ? O_NONBLOCK : 0));
    if (fd < 0)
        return NULL;
    std::FILE *const source = ::fdopen (fd, "r");
    if (source == NULL)
        ::close (fd);
    return source;
}

char *emu_strdup (const char *text)
{
    char *copy = ::strdup (text);
    if (copy == NULL)
        emu_fatal ("fatal: out of memory for '%s'\n", text);
    return copy;
}
} // namespace

void emu_init (int argc, char **argv)
{
    emu_write_stderr (emu_platform.banner);
    const char *const name = (argc > 0 && argv [0] != NULL) ? argv [0] : "zendrel";
    // The parser may reorder what it scans; it works on a copy so that the
    // firmware gets the arguments exactly as they were given.
    std::vector<char *> scan (argv, argv + (argc > 0 ? argc : 0));
    scan.push_back (NULL);
    int option;
    while ((option = ::getopt (argc, scan.data (), "i:d:f:s:hv")) != -1)
    {
        switch (option)
        {
            case 'i':
                if (emu_file_dir != NULL)
                    emu_usage_both (name);
                if (!emu_exists_file (optarg))
                    emu_fatal ("fatal: cannot open sd-fat16 image '%s'\n", optarg);
                std::free (emu_spi_file);
                emu_spi_file = emu_strdup (optarg);
                break;
            case 'd':
                if (emu_spi_file != NULL)
                    emu_usage_both (name);
                if (!emu_exists_dirt (optarg))
                    emu_fatal ("fatal: cannot open sd-fat16 directory '%s'\n", optarg);
                // The logger creates its files there: a directory it cannot
                // write would meet a refusal at every file name.
                if (::access (optarg, W_OK | X_OK) != 0)
                    emu_fatal ("fatal: cannot write to sd-fat16 directory '%s'\n", optarg);
                std::free (emu_file_dir);
                emu_file_dir = emu_strdup (optarg);
                break;
            case 'f':
            {
                std::FILE *source = (std::strcmp (optarg, "-") == 0) ? stdin : emu_source_open (optarg);
                if (source == NULL)
                    emu_fatal ("fatal: cannot open source file '%s'\n", optarg);
                if (emu_gps_source_file != NULL && emu_gps_source_file != stdin)
                    std::fclose (emu_gps_source_file);
                emu_gps_source_file = source;
                break;
            }
            case 's':
                if (!emu_scale_parse (optarg, emu_timer_scale))
                    emu_fatal ("fatal: timer scale '%s' is not a number from 0 to 4294967295\n", optarg);
                break;
            case 'v':
                std::exit (0);
            case 'h':
                emu_usage (name, 0);
            default:
                // An unknown option or a missing value: the parser has said
                // which.
                emu_usage (name, 2);
        }
    }
    // What the parser passed over: operands, and whatever follows "--".
    for (int index = optind; index < argc; index++)
        if (!emu_setting_argument (scan [static_cast<std::size_t> (index)]))
            emu_fatal (
                "fatal: '%s' is neither an option nor a setting (--cfg_<name>=<value>, --cfg-nowrite)\n",
                scan [static_cast<std::size_t> (index)]);
    if (emu_spi_file == NULL && emu_file_dir == NULL)
    {
        std::fprintf (stderr, "fatal: a card is needed: a FAT16 image (-i fat_image) or a directory (-d "
                              "file_dir)\n");
        emu_usage (name, 1);
    }
    emu_spi_hook_init (std::getenv ("ZENDREL_EMU_CARD_FAULT"));
}
