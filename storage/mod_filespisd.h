// SD card driver over SPI: brings a standard-capacity card out of reset,
// fixes the block length at 512 bytes and moves single 512-byte sectors,
// byte by byte through the board's SPI port. Commands used: CMD0, CMD1,
// CMD16, CMD17 and CMD24; no CRC checking, no multi-block transfers.
//
// card_valid tells the FAT16 layer whether the card is usable; it follows the
// outcome of initialisation and of every completed transfer.
#ifndef ZENDREL_STORAGE_MOD_FILESPISD_H
#define ZENDREL_STORAGE_MOD_FILESPISD_H

#include <cstdint>

#include "util/common.h"

// Bytes in one sector, the only block length the driver uses.
inline constexpr unsigned int CARD_SECTOR_SIZE = 512;
// Sectors from here on have byte addresses beyond 32 bits.
inline constexpr std::uint32_t CARD_SECTOR_LIMIT = 0x800000;

// Switches the SPI port on and marks the card usable. Always TRUE.
// Precondition: the port is off.
boolean card_init ();
// Switches the port off and marks the card unusable. Always TRUE.
// Precondition: the port is on.
boolean card_term ();
// Reset and initialisation: 80 idle clocks, CMD0 until the card is idle
// (256 reads), then CMD1 until it is ready (256 reads per attempt, 256
// attempts), card kept selected. The card is usable exactly when this
// succeeds. Precondition: the port is on.
[[nodiscard]] boolean card_enable ();
// CMD16 with 512: TRUE when the card answered 0x00 within 256 reads.
[[nodiscard]] boolean card_config_blocklength ();
// Reads sector (card-relative) into buffer (512 bytes, not NULL). Returns
// 512, or 0 when the card did not answer, sent no start token within 256
// reads, the card is not usable, or the sector is at or beyond
// CARD_SECTOR_LIMIT (nothing is sent then).
[[nodiscard]] unsigned int card_sector_read (std::uint32_t sector, unsigned char *buffer);
// Writes buffer (512 bytes, not NULL) to sector. Returns 512, or 0 when the
// command was not answered (card state unchanged), the card rejected the
// block or stayed busy for 65,535 reads (card marked unusable), or the
// sector is at or beyond CARD_SECTOR_LIMIT (nothing is sent).
[[nodiscard]] unsigned int card_sector_write (std::uint32_t sector, const unsigned char *buffer);
// Whether the card is usable.
[[nodiscard]] boolean card_detect ();
// Switch the port off and on between bursts of work, without initialising
// the card again; card_valid keeps its value. Always TRUE. Preconditions:
// the port is on (suspend), off (resume).
boolean card_state_suspend ();
boolean card_state_resume ();
// Self-test: exercises sector 1 and leaves it as it was. Uses 1 KB of the
// buffer pool and releases the pool. In host-directory mode it switches the
// port on first and off again at the end. 0, or the failing line.
[[nodiscard]] test_result_t card_test ();

#endif
