// Fixtures of the storage tests: the board without its timer thread, with
// the card slot and the host directory chosen per test and put back after.
#ifndef ZENDREL_TESTS_STORAGE_STORAGE_FIXTURE_H
#define ZENDREL_TESTS_STORAGE_STORAGE_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <string>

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

#define SKIP_WITHOUT_FAT_TOOLS()                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!fat_tools_available ())                                                                         \
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";                \
    } while (0)

#endif
