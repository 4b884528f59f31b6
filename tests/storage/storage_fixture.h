// Fixtures of the storage tests: the board without its timer thread, with
// the card slot and the host directory chosen per test and put back after.
#ifndef ZENDREL_TESTS_STORAGE_STORAGE_FIXTURE_H
#define ZENDREL_TESTS_STORAGE_STORAGE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/mod_filefatfs.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"

inline void storage_options_clear ()
{
    emu_spi_image_use (NULL);
    std::free (emu_file_dir);
    emu_file_dir = NULL;
}

// Chooses the card image (NULL: the blank in-memory card) or the host
// directory for the rest of the test.
inline void storage_use_image (const std::string &path)
{
    emu_spi_image_use (path.c_str ());
}

inline void storage_use_dir (const std::string &path)
{
    std::free (emu_file_dir);
    emu_file_dir = ::strdup (path.c_str ());
}

class StorageManual : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        storage_options_clear ();
    }
    void TearDown () override
    {
        EmuManual::TearDown ();
        storage_options_clear ();
    }
};

class StorageLive : public EmuLive
{
  protected:
    void SetUp () override
    {
        EmuLive::SetUp ();
        storage_options_clear ();
    }
    void TearDown () override
    {
        EmuLive::TearDown ();
        storage_options_clear ();
    }
};

// The card is a host directory of the test's own, mounted.
class HostDir : public StorageManual
{
  protected:
    void SetUp () override
    {
        StorageManual::SetUp ();
        storage_use_dir (dir_.path ());
        const fat_config_t config{};
        ASSERT_EQ (fat_init (&config), FAT_ERROR_NONE);
    }
    void TearDown () override
    {
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        StorageManual::TearDown ();
    }

    std::string host_read (const std::string &name) const
    {
        std::ifstream in (dir_.file (name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf ();
        return text.str ();
    }
    void host_write (const std::string &name, const std::string &data) const
    {
        std::ofstream out (dir_.file (name), std::ios::binary);
        out << data;
    }

    temp_dir dir_;
};

#endif
