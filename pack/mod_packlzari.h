// Streaming LZARI compression of the logger's output: an LZSS coder with a
// 256-byte window and a 96-byte look-ahead whose literals, match lengths and
// match positions are written with an adaptive arithmetic coder.
//
// Encoder and decoder share one 5 784-byte state record taken from the
// buffer pool at the first start and reused by every later start, so only
// one stream, compressing or decompressing, exists at a time. Both are
// streaming: input may arrive in pieces of any size (including 0 bytes) and
// the output is the same however it is split. Output goes one byte at a time
// to the handler given at the start.
//
// The compressed stream is either empty (no input) or a sequence of bits,
// most significant bit of each byte first, padded with 0 bits to a whole
// byte: the coded items (a literal byte, or a match of 3 to 95 bytes as its
// length code and its distance - 1), the end code 349 and the coder's final
// bits. It has no header, length or check value.
#ifndef ZENDREL_PACK_MOD_PACKLZARI_H
#define ZENDREL_PACK_MOD_PACKLZARI_H

#include "util/common.h"

// Byte sink of the codec. Called with size 1 and data pointing at the byte,
// valid only during the call. TRUE: the byte was taken; FALSE stops the
// encoder or decoder, whose running call then returns FALSE at once and
// leaves the stream broken (only a new start makes the codec usable again).
using packlzari_output_handler_t = boolean (*) (const unsigned char *data, unsigned int size);

// Size of the state record in the buffer pool, in bytes. The record is
// placed at a 4-byte boundary of the pool, so up to 3 padding bytes may be
// taken in front of it.
inline constexpr unsigned int PACKLZARI_STATE_SIZE = 5784;

// Starts a new compressed stream whose bytes go to handler (not NULL). Takes
// the state record from the buffer pool the first time, and again whenever
// the record is no longer the last block of the pool (the pool was reset or
// has grown since), so that it never overlaps a block handed out later.
// Ends any stream in progress, encoding or decoding. FALSE when the pool
// cannot supply the record (the pool is then unchanged). Prints
// "packlzari_encode_init\n" when tracing.
[[nodiscard]] boolean packlzari_encode_init (packlzari_output_handler_t handler);

// Compresses length bytes of buffer (buffer may be NULL when length is 0).
// Nothing is output before 96 bytes have been written in all or the stream
// is finished. FALSE when the handler refused a byte. Precondition: a stream
// was started ("packlzari_state != NULL").
[[nodiscard]] boolean packlzari_encode_write (const unsigned char *buffer, unsigned int length);

// Finishes the stream: codes what is left, the end code and the final bits.
// An empty stream outputs nothing at all. FALSE when the handler refused a
// byte. A new stream needs packlzari_encode_init. Precondition: a stream was
// started ("packlzari_state != NULL").
[[nodiscard]] boolean packlzari_encode_term ();

// Starts decoding a new compressed stream; the decoded bytes go to handler
// (not NULL). Takes the record as packlzari_encode_init does and ends any
// stream in progress. FALSE when the pool cannot supply the record. Prints
// "packlzari_decode_init\n" when tracing.
[[nodiscard]] boolean packlzari_decode_init (packlzari_output_handler_t handler);

// Decodes length compressed bytes of buffer (buffer may be NULL when length
// is 0). Bytes after the end code are ignored. Any input is safe: a damaged
// stream decodes to some bytes. FALSE when the handler refused a byte.
// Precondition: a stream was started ("packlzari_state != NULL").
[[nodiscard]] boolean packlzari_decode_write (const unsigned char *buffer, unsigned int length);

// Completes decoding at the end of the input, feeding at most two 0xFF bytes
// past it (a complete stream needs no more). TRUE when the end code was
// reached, or when no byte at all was written (the empty stream). FALSE when
// the stream was cut short or damaged (fewer than 3 bytes, or no end code
// after the two bytes), or when the handler refused a byte. Precondition: a
// stream was started ("packlzari_state != NULL").
[[nodiscard]] boolean packlzari_decode_term ();

// Self-test: compresses and decompresses an empty stream, one NMEA
// sentence, the sentence repeated and random bytes, using 4096 bytes of the
// pool and the state record. Resets the whole pool when it passes. 0, or the
// source line of the failed check (the pool is then left as it is).
[[nodiscard]] test_result_t packlzari_test ();

#endif
