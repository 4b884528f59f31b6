// The encoder's match finder: binary search trees over the window, one per
// first byte. For the host's speed, the comparisons read a word at a time
// and the descent picks its next node without a branch.
#include "pack/mod_packlzari_int.h"
#include <bit>

#include "util/mod_util.h"

using namespace packlzari;

namespace
{
// a when c, else b, without a branch.
inline std::uint16_t pick (bool c, std::uint16_t a, std::uint16_t b)
{
    const auto mask = static_cast<std::uint16_t> (0U - static_cast<unsigned int> (c));
    return static_cast<std::uint16_t> ((a & mask) | (b & ~mask));
}

// Index of the first differing byte of two loaded words that differ.
inline unsigned int first_difference (word_t x, word_t y)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned int> (std::countr_zero (x ^ y)) / 8U;
    else
        return static_cast<unsigned int> (std::countl_zero (x ^ y)) / 8U;
}

// Whether the bytes of x are at least those of y, compared in memory order
// as unsigned bytes.
inline bool bytes_not_less (word_t x, word_t y)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        if constexpr (W == 8)
            return __builtin_bswap64 (x) >= __builtin_bswap64 (y);
        else
            return __builtin_bswap32 (static_cast<std::uint32_t> (x)) >=
                   __builtin_bswap32 (static_cast<std::uint32_t> (y));
    }
    else
    {
        return x >= y;
    }
}

// Compares a and b from byte i on, where they are known to be equal before
// it: the number of equal leading bytes, at most MATCH_MAX. A word at a
// time, the last few bytes one by one, so nothing past a [MATCH_MAX - 1] is
// read.
inline unsigned int match_length_from (const unsigned char *a, const unsigned char *b, unsigned int i)
{
    for (; i + W <= MATCH_MAX; i += W)
    {
        const word_t x = load_word (a + i);
        const word_t y = load_word (b + i);
        if (x != y)
            return i + first_difference (x, y);
    }
    for (; i < MATCH_MAX; i++)
    {
        if (a [i] != b [i])
            break;
    }
    return i;
}
} // namespace

void packlzari::node_init (state_t *state)
{
    UTIL_ASSERT (state != NULL);
    for (unsigned int i = N; i <= 2U * N; i++)
        state->rson [i] = N;
    for (unsigned int i = 0; i < N; i++)
        state->dad [i] = N;
}

void packlzari::node_insert (state_t *state, std::uint16_t r, const unsigned char *b,
                             std::uint16_t *match_pos, std::uint16_t *match_len)
{
    auto &lson = state->lson;
    auto &rson = state->rson;
    auto &dad = state->dad;
    const unsigned char *const key = b + r;
    const auto root = static_cast<std::uint16_t> (N + 1U + key [0]);
    lson [r] = N;
    rson [r] = N;
    std::uint16_t p = rson [root];
    if (p == N)
    {
        rson [root] = r;
        dad [r] = root;
        *match_len = 0;
        return;
    }
    // The walk is a chain of dependent loads. Most comparisons end within the
    // first word after the first byte, which then also gives the direction;
    // both children and their first words are loaded before the direction is
    // known, and the selections are made without branches (which way the
    // walk goes and whether a node is a better match are close to coin
    // tosses). A missing child (N) loads harmless window bytes.
    const word_t key_word = load_word (key + 1);
    word_t node_word = load_word (b + p + 1);
    // Of the matches longer than THRESHOLD the longest wins, and of equally
    // long ones the nearest: the largest of length * 256 + (255 - distance).
    unsigned int best = THRESHOLD * 256U + 255U;
    for (;;)
    {
        const std::uint16_t left_child = lson [p];
        const std::uint16_t right_child = rson [p];
        const word_t left_word = load_word (b + left_child + 1);
        const word_t right_word = load_word (b + right_child + 1);
        unsigned int i;
        bool right;
        if (key_word != node_word)
        {
            i = 1U + first_difference (key_word, node_word);
            right = bytes_not_less (key_word, node_word);
        }
        else
        {
            const unsigned char *const node = b + p;
            i = match_length_from (key, node, 1U + W);
            if (i >= MATCH_MAX)
            {
                // r repeats p for the whole comparison: r takes p's place.
                best = i * 256U + 255U - ((r - p) & (N - 1U));
                dad [r] = dad [p];
                lson [r] = left_child;
                rson [r] = right_child;
                dad [left_child] = r;
                dad [right_child] = r;
                if (rson [dad [p]] == p)
                    rson [dad [p]] = r;
                else
                    lson [dad [p]] = r;
                dad [p] = N;
                break;
            }
            right = key [i] >= node [i];
        }
        best = std::max (best, i * 256U + 255U - ((r - p) & (N - 1U)));
        const word_t to_right = 0U - static_cast<word_t> (right);
        const auto next = static_cast<std::uint16_t> ((right_child & to_right) | (left_child & ~to_right));
        if (next == N)
        {
            *reinterpret_cast<std::uint16_t *> ((reinterpret_cast<std::uintptr_t> (&rson [p]) & to_right) |
                                                (reinterpret_cast<std::uintptr_t> (&lson [p]) & ~to_right)) =
                r;
            dad [r] = p;
            break;
        }
        node_word = (right_word & to_right) | (left_word & ~to_right);
        p = next;
    }
    const unsigned int length = best / 256U;
    if (length > THRESHOLD)
    {
        *match_pos = static_cast<std::uint16_t> (255U - (best & 255U));
        *match_len = static_cast<std::uint16_t> (length);
    }
    else
    {
        *match_len = 0;
    }
}

void packlzari::node_remove (state_t *state, std::uint16_t p)
{
    auto &lson = state->lson;
    auto &rson = state->rson;
    auto &dad = state->dad;
    if (dad [p] == N)
        return;
    // Which of the three cases applies is close to a coin toss, so all of
    // them make the same stores; a store that a case does not need goes to
    // p's own links, which mean nothing once p has left (dad [p] is set
    // last).
    const std::uint16_t parent = dad [p];
    const std::uint16_t left = lson [p];
    const std::uint16_t right = rson [p];
    const bool both = (left != N) & (right != N);
    // With both children: the rightmost node of the left subtree. The walk
    // starts at N (whose rson is N) when there are not both.
    std::uint16_t q = pick (both, left, N);
    // The first step without a branch: most walks take none or one.
    const std::uint16_t q_right = rson [q];
    q = pick (q_right != N, q_right, q);
    while (rson [q] != N)
        q = rson [q];
    // q leaves its place to its left child and takes over p's left child.
    const bool moved = both & (q != left);
    const std::uint16_t q_dad = dad [q];
    const std::uint16_t q_left = lson [q];
    rson [pick (moved, q_dad, p)] = q_left;
    dad [pick (moved, q_left, p)] = q_dad;
    lson [pick (moved, q, p)] = left;
    dad [pick (moved, left, p)] = q;
    // q takes over p's right child.
    rson [pick (both, q, p)] = right;
    dad [pick (both, right, p)] = q;
    // Without both: the child that is there, or N when there is none.
    q = pick (both, q, static_cast<std::uint16_t> (left ^ right ^ N));
    // A root (above N) has only its right link; lson [N] stands in for its
    // left one, which is never chosen.
    dad [q] = parent;
    const auto mask = static_cast<std::uintptr_t> (0) - static_cast<std::uintptr_t> (rson [parent] == p);
    *reinterpret_cast<std::uint16_t *> (
        (reinterpret_cast<std::uintptr_t> (&rson [parent]) & mask) |
        (reinterpret_cast<std::uintptr_t> (&lson [std::min (parent, N)]) & ~mask)) = q;
    dad [p] = N;
}
