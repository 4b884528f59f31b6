// A small FAT16 volume on the emulated card's blank in-memory card (1 MB):
// one sector per cluster, two FATs of eight sectors, 64 root entries.
#ifndef ZENDREL_FUZZ_FUZZ_CARD_H
#define ZENDREL_FUZZ_FUZZ_CARD_H

#include <array>
#include <cstring>

#include "fuzz_board.h"
#include "storage/mod_filespisd.h"

// Formats the blank card; the port is off before and after.
inline void fuzz_card_format ()
{
    emu_spi_image_use (NULL);
    FUZZ_CHECK (card_init ());
    FUZZ_CHECK (card_enable ());
    FUZZ_CHECK (card_config_blocklength ());
    std::array<unsigned char, CARD_SECTOR_SIZE> sector{};
    static const unsigned char boot [] = {
        0xEB, 0x3C, 0x90, 'Z', 'E', 'N', 'D', 'R', 'E', 'L', ' ', // jump, OEM name
        0x00, 0x02,                                               // 512 bytes per sector
        1,                                                        // sectors per cluster
        1,    0,                                                  // reserved sectors
        2,                                                        // FATs
        64,   0,                                                  // root entries
        0x00, 0x08,                                               // 2048 sectors
        0xF8,                                                     // media
        8,    0,                                                  // sectors per FAT
    };
    std::memcpy (sector.data (), boot, sizeof boot);
    std::memcpy (sector.data () + 54, "FAT16   ", 8);
    sector [510] = 0x55;
    sector [511] = 0xAA;
    FUZZ_CHECK (card_sector_write (0, sector.data ()) == CARD_SECTOR_SIZE);
    sector.fill (0);
    sector [0] = 0xF8;
    sector [1] = 0xFF;
    sector [2] = 0xFF;
    sector [3] = 0xFF;
    FUZZ_CHECK (card_sector_write (1, sector.data ()) == CARD_SECTOR_SIZE);
    FUZZ_CHECK (card_sector_write (9, sector.data ()) == CARD_SECTOR_SIZE);
    FUZZ_CHECK (card_term ());
}

#endif
