// The LZARI codec driven over a whole input fed in pieces, with a sink that
// collects what the handler receives.
#ifndef ZENDREL_FUZZ_LZARI_CODEC_H
#define ZENDREL_FUZZ_LZARI_CODEC_H

#include <cstddef>
#include <vector>

#include "fuzz_board.h"
#include "pack/mod_packlzari.h"

namespace fuzz_lzari
{
// What the handler received; it refuses the byte after limit.
struct sink_t
{
    std::vector<unsigned char> data;
    std::size_t limit = 0;
    bool bad_size = false;
};

inline sink_t sink;

inline boolean sink_handler (const unsigned char *data, unsigned int size)
{
    if (size != 1 || data == nullptr)
        sink.bad_size = true;
    if (sink.data.size () >= sink.limit)
        return FALSE;
    sink.data.push_back (*data);
    return TRUE;
}

inline void sink_reset (std::size_t limit)
{
    sink.data.clear ();
    sink.limit = limit;
    sink.bad_size = false;
}

// Feeds size bytes in pieces of piece bytes (a piece of 0 bytes first)
// through write; stops at the first FALSE, as a caller must.
template <typename Write>
bool feed (Write write, const unsigned char *data, std::size_t size, std::size_t piece)
{
    if (!write (data, 0U))
        return false;
    for (std::size_t at = 0; at < size; at += piece)
    {
        const std::size_t n = (size - at < piece) ? size - at : piece;
        if (!write (data + at, static_cast<unsigned int> (n)))
            return false;
    }
    return true;
}
} // namespace fuzz_lzari

#endif
