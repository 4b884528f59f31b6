// The SD card's SPI-mode protocol, as bytes on the wire: what the card
// driver sends and the card answers. One definition for the firmware's
// driver and for the emulated card, so that the two cannot drift apart.
#ifndef ZENDREL_HAL_MOD_LPC21XXHAL_SD_H
#define ZENDREL_HAL_MOD_LPC21XXHAL_SD_H

// Commands: the first byte of a frame, 0x40 + the command number.
inline constexpr unsigned char SD_CMD0 = 0x40;  // reset into SPI mode, idle
inline constexpr unsigned char SD_CMD1 = 0x41;  // start initialisation
inline constexpr unsigned char SD_CMD16 = 0x50; // set the block length
inline constexpr unsigned char SD_CMD17 = 0x51; // read one block
inline constexpr unsigned char SD_CMD24 = 0x58; // write one block

// R1, the answer to every command.
inline constexpr unsigned char SD_R1_READY = 0x00;
inline constexpr unsigned char SD_R1_IDLE = 0x01;
inline constexpr unsigned char SD_R1_ADDRESS_ERROR = 0x20;
inline constexpr unsigned char SD_R1_PARAMETER_ERROR = 0x40;

// Tokens before a data block: its start, or (card to host) an error instead.
inline constexpr unsigned char SD_TOKEN_START = 0xFE;
inline constexpr unsigned char SD_TOKEN_DATA_ERROR = 0x01;

// The card's data response to a written block, its low five bits.
inline constexpr unsigned char SD_DATA_RESPONSE_MASK = 0x1F;
inline constexpr unsigned char SD_DATA_ACCEPTED = 0x05;
inline constexpr unsigned char SD_DATA_CRC_ERROR = 0x0B;
inline constexpr unsigned char SD_DATA_WRITE_ERROR = 0x0D;

#endif
