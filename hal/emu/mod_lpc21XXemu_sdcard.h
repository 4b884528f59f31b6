// The emulated SD card's SPI-mode protocol, as the card sees it: the frames
// it collects, the answers it gives and its single-block reads and writes.
// Portable: the host's emulation builds it, and so does the board layer that
// runs the firmware on the board's own processor (hal/semihost). Each of
// them supplies what lies around the protocol: the card's store (below) and
// the injected faults (a card without them answers "no fault").
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_SDCARD_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_SDCARD_H

#include <cstdint>

#include "hal/mod_lpc21XXhal_sd.h"
#include "util/common.h"

// The longest block length the card takes (CMD16).
constexpr std::uint32_t EMU_SPI_BLOCK_MAX = 2046;

// A misbehaving card. The fault applies to frames with the command byte
// command (and, unless any_sector, to CMD17/CMD24 frames of sector): the
// first skip matching frames are served normally, the next count frames get
// the fault, later ones are served normally again.
struct emu_spi_fault_t
{
    unsigned char command = 0;
    boolean any_sector = TRUE;
    std::uint32_t sector = 0;
    std::uint32_t skip = 0;
    std::uint32_t count = 0xFFFFFFFF;
    boolean silent = FALSE;      // no answer at all: the host reads 0xFF
    std::uint32_t r1_delay = 0;  // 0xFF bytes before R1
    boolean r1_override = FALSE; // answer r1 (below) instead, and nothing else
    unsigned char r1 = 0xFF;
    std::uint32_t token_delay = 0;    // CMD17: 0xFF bytes between R1 and the start token
    boolean token_missing = FALSE;    // CMD17: no start token, no data
    boolean write_phase = FALSE;      // CMD24: the block is taken but not written, and
    std::uint32_t response_delay = 0; // after response_delay 0xFF bytes
    unsigned char response = 0x05;    // the data response is response,
    std::uint32_t busy = 0;           // followed by busy zero bytes
};

// ---------------------------------------------------------------------------
// The protocol (mod_lpc21XXemu_sdcard.cpp).

// One byte from the host to the card: a frame's byte (a lone 0xFF is the
// idle bus), or a byte of the block being written.
void emu_spi_put (unsigned char ch);
// One byte from the card: the pending answer's next byte, else 0xFF.
[[nodiscard]] unsigned char emu_spi_get ();
// The host deselects the card: a CMD24 whose block never began is dropped.
void emu_spi_deselect ();
// Back to the command phase: no frame begun, no pending answer, no block
// half received (switching the port off or on).
void emu_spi_phase_reset ();
// The phase reset, and the counters, the block length and the sector
// forgotten (power-on state).
void emu_spi_card_reset ();
// Read (CMD17) and write (CMD24) commands received since the reset.
[[nodiscard]] std::uint32_t emu_spi_stat_reads ();
[[nodiscard]] std::uint32_t emu_spi_stat_writes ();
// Frames received with the given command byte (0x40 + n) since the reset.
[[nodiscard]] std::uint32_t emu_spi_stat_commands (unsigned char command);

// ---------------------------------------------------------------------------
// The card's store, supplied by each side.

// TRUE when the whole block of blocksz bytes at sector lies inside the
// store.
[[nodiscard]] boolean emu_spi_sector_inside (std::uint32_t sector, std::uint32_t blocksz);
// One block; FALSE when the read or write of the store failed.
[[nodiscard]] boolean emu_spi_block_read (std::uint32_t sector, std::uint32_t blocksz, unsigned char *data);
[[nodiscard]] boolean emu_spi_block_write (std::uint32_t sector, std::uint32_t blocksz,
                                           const unsigned char *data);

// ---------------------------------------------------------------------------
// Injected faults, supplied by each side.

// TRUE when the card answers no command any more (a hook's
// no-answer-after).
[[nodiscard]] boolean emu_spi_fault_silenced ();
// The fault that applies to this frame, if any; counts the frame.
[[nodiscard]] const emu_spi_fault_t *emu_spi_fault_match (unsigned char command, std::uint32_t sector);
// The fault installed now.
[[nodiscard]] const emu_spi_fault_t &emu_spi_fault_current ();
// Counts a block accepted for writing; TRUE when the image is frozen and
// the block is to be dropped.
[[nodiscard]] boolean emu_spi_freeze_drops ();

#endif
