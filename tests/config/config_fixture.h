// Helpers of the configuration tests: a host directory as the card, files
// put there and read back as the host sees them, command lines built from
// strings, and the trace output of a call.
#ifndef ZENDREL_TESTS_CONFIG_CONFIG_FIXTURE_H
#define ZENDREL_TESTS_CONFIG_CONFIG_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/mod_config.h"
#include "storage/mod_filefatfs.h"
#include "storage/storage_fixture.h"

// A command line: argv [0] is the program's name, as the emulator passes it.
class cfg_command_line
{
  public:
    explicit cfg_command_line (std::vector<std::string> args) : args_ (std::move (args))
    {
        args_.insert (args_.begin (), "zendrel");
        for (std::string &arg : args_)
            pointers_.push_back (arg.data ());
        pointers_.push_back (nullptr);
    }
    int argc () const { return static_cast<int> (args_.size ()); }
    char **argv () { return pointers_.data (); }

  private:
    std::vector<std::string> args_;
    std::vector<char *> pointers_;
};

inline boolean cfg_init_args (const cfg_config_t *config, const std::vector<std::string> &args = {})
{
    cfg_command_line line (args);
    return cfg_init (config, line.argc (), line.argv ());
}

// What the statement prints while tracing.
#define CFG_TRACED(statement)                                                                                \
    [&]                                                                                                      \
    {                                                                                                        \
        debug_trace = TRUE;                                                                                  \
        testing::internal::CaptureStdout ();                                                                 \
        statement;                                                                                           \
        debug_trace = FALSE;                                                                                 \
        return testing::internal::GetCapturedStdout ();                                                      \
    }()

// The card is a host directory of the test's own, mounted.
// Its files are read as missing or present, and their times are looked at.
class ConfigHostDir : public HostDir
{
  protected:
    std::optional<std::string> host_read (const std::string &name) const
    {
        std::ifstream in (dir_.file (name), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf ();
        return text.str ();
    }
    void host_write (const std::string &name, const std::string &data) const
    {
        std::ofstream out (dir_.file (name), std::ios::binary | std::ios::trunc);
        out << data;
    }
    void host_remove (const std::string &name) const { std::filesystem::remove (dir_.file (name)); }
    std::filesystem::file_time_type host_time (const std::string &name) const
    {
        return std::filesystem::last_write_time (dir_.file (name));
    }
};

#endif
