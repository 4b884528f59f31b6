// Shared parts of the fuzz targets: the emulated board without its timer
// thread, brought to power-on state whenever a target asks, and the trace
// switch (ZENDREL_FUZZ_TRACE=1 prints the firmware's trace, an assertion's
// text among it, when a reproducer is run again).
#ifndef ZENDREL_FUZZ_FUZZ_BOARD_H
#define ZENDREL_FUZZ_FUZZ_BOARD_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

// The firmware's trace, off unless the environment asks for it.
inline boolean fuzz_trace ()
{
    const char *value = std::getenv ("ZENDREL_FUZZ_TRACE");
    return (value != nullptr && value [0] == '1') ? TRUE : FALSE;
}

// Power-on state: no timer thread, time advanced by hand, the buffer pool
// and the scheduler fresh.
inline void fuzz_board_start ()
{
    debug_trace = fuzz_trace ();
    emu_test_reset ();
    if (!emu_test_start (FALSE))
    {
        std::fprintf (stderr, "fuzz: the emulated board does not start\n");
        std::abort ();
    }
    util_init ();
}

inline void fuzz_board_stop ()
{
    util_term ();
    emu_test_reset ();
}

// A directory of the process's own under the system's temporary directory
// (removed at exit), for the host-directory mode and card images.
class fuzz_temp_dir
{
  public:
    fuzz_temp_dir ()
    {
        const char *base = std::getenv ("TMPDIR");
        std::string pattern =
            std::string (base != nullptr && base [0] != '\0' ? base : "/tmp") + "/zendrel-fuzz-XXXXXX";
        if (::mkdtemp (pattern.data ()) == nullptr)
        {
            std::perror ("fuzz: mkdtemp");
            std::abort ();
        }
        path_ = pattern;
    }
    ~fuzz_temp_dir ()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path_, ignored);
    }
    fuzz_temp_dir (const fuzz_temp_dir &) = delete;
    fuzz_temp_dir &operator= (const fuzz_temp_dir &) = delete;
    const std::string &path () const { return path_; }
    std::string file (const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes data as the whole content of path.
inline void fuzz_file_write (const std::string &path, const unsigned char *data, std::size_t size)
{
    std::FILE *file = std::fopen (path.c_str (), "wb");
    if (file == nullptr || (size > 0 && std::fwrite (data, 1, size, file) != size) || std::fclose (file) != 0)
    {
        std::perror ("fuzz: writing a temporary file");
        std::abort ();
    }
}

#endif
