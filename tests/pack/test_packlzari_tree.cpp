// Inside the codec: the match-finding trees, which keep every position of
// the window in order so that the longest match is found in a few steps.
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/mod_packlzari.h"
#include "pack/mod_packlzari_state.h"
#include "support/emu_fixture.h"
#include "tests/pack/lzari_codec.h"

namespace
{
using namespace lzari_test;
using namespace packlzari;

class PackLzariTrees : public EmuManual
{
  protected:
    // A record of the test's own, all zero.
    std::unique_ptr<state_t> state = std::make_unique<state_t> ();

    void SetUp () override
    {
        EmuManual::SetUp ();
        node_init (state.get ());
    }

    // Window bytes from text at position at, with the copy kept in step.
    void put (unsigned int at, const std::string &text)
    {
        for (std::size_t i = 0; i < text.size (); i++)
            set ((at + static_cast<unsigned int> (i)) % N, static_cast<unsigned char> (text [i]));
    }

    void set (unsigned int at, unsigned char c)
    {
        state->buffer [at] = c;
        if (at < MATCH_MAX)
            state->buffer [at + N] = c;
    }

    void insert (unsigned int r)
    {
        node_insert (state.get (), static_cast<std::uint16_t> (r), state->buffer.data (), &state->match_pos,
                     &state->match_len);
    }

    // Equal leading bytes of positions a and b, as the trees compare them.
    unsigned int common (unsigned int a, unsigned int b) const
    {
        unsigned int i = 1;
        while (i < MATCH_MAX && state->buffer [a + i] == state->buffer [b + i])
            i++;
        return i;
    }

    bool less (unsigned int a, unsigned int b) const
    {
        const unsigned int i = common (a, b);
        return i < MATCH_MAX && state->buffer [a + i] < state->buffer [b + i];
    }

    // Checks every tree against the set of positions that should be in
    // the trees: links both ways, one first byte per tree, in order.
    void expect_trees (const std::set<unsigned int> &members) const
    {
        std::set<unsigned int> seen;
        for (unsigned int c = 0; c < 256; c++)
        {
            std::vector<unsigned int> order;
            walk (state->rson [N + 1 + c], N + 1 + c, order);
            for (std::size_t k = 0; k < order.size (); k++)
            {
                ASSERT_EQ (state->buffer [order [k]], c) << "position " << order [k] << " in the wrong tree";
                if (k > 0)
                {
                    ASSERT_TRUE (less (order [k - 1], order [k])) << "tree " << c << " out of order";
                }
                seen.insert (order [k]);
            }
        }
        ASSERT_EQ (seen, members);
        for (unsigned int p = 0; p < N; p++)
            ASSERT_EQ (state->dad [p] != N, members.count (p) == 1) << "dad of position " << p;
        ASSERT_EQ (state->rson [N], N) << "rson [N] ends the walk of a removal";
    }

    void walk (unsigned int node, unsigned int parent, std::vector<unsigned int> &order) const
    {
        if (node == N)
            return;
        ASSERT_LT (node, N);
        ASSERT_EQ (state->dad [node], parent) << "parent link of " << node;
        ASSERT_LT (order.size (), N) << "a cycle";
        walk (state->lson [node], node, order);
        order.push_back (node);
        walk (state->rson [node], node, order);
    }
};

TEST_F (PackLzariTrees, NearestOfEquallyLongMatchesWinsWhicheverCameFirst)
{
    struct
    {
        const char *legend;
        unsigned int first;
        unsigned int second;
    } const rows [] = {
        {"the farther one inserted first", 10, 50},
        {"the nearer one inserted first", 50, 10},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        node_init (state.get ());
        // Both share "abc" with the key and sort on either side of it, so
        // the walk passes both.
        put (10, "abcX");
        put (50, "abcZ");
        put (100, "abcY");
        insert (row.first);
        insert (row.second);
        insert (100);
        EXPECT_EQ (state->match_len, 3U);
        EXPECT_EQ (state->match_pos, 50U);
        expect_trees ({10, 50, 100});
    }
}

TEST_F (PackLzariTrees, LongerMatchBeatsANearerShorterOne)
{
    put (10, "abcdX");
    put (90, "abcY");
    put (100, "abcdZ");
    insert (10);
    insert (90);
    insert (100);
    EXPECT_EQ (state->match_len, 4U);
    EXPECT_EQ (state->match_pos, 90U);

    // Two bytes in common are no match.
    put (120, "abQ");
    insert (120);
    EXPECT_EQ (state->match_len, 0U);
}

TEST_F (PackLzariTrees, OnlyAFullRepeatTakesTheOlderNodesPlace)
{
    struct
    {
        const char *legend;
        unsigned int common; // leading bytes position 200 shares with 60
    } const rows [] = {
        {"94 bytes in common: both stay", MATCH_MAX - 1U},
        {"95 bytes, the whole comparison: the newer one replaces the older", MATCH_MAX},
        {"96 bytes repeat, still only 95 compared", MATCH_MAX + 1U},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        node_init (state.get ());
        std::mt19937 rng (3);
        for (unsigned int i = 0; i < N; i++)
            set (i, static_cast<unsigned char> (rng ()));
        // Position 200 repeats position 60 for row.common bytes (the copy
        // wraps round to positions 0-38 and beyond); a few more positions
        // start with the same byte.
        for (unsigned int i = 0; i < row.common; i++)
            set ((200 + i) % N, state->buffer [60 + i]);
        if (row.common < MATCH_MAX)
            set ((200 + row.common) % N,
                 static_cast<unsigned char> (state->buffer [60 + row.common] ^ 0x5AU));
        std::set<unsigned int> members = {60, 45, 50, 160, 170, 180};
        for (const unsigned int p : members)
        {
            set (p, state->buffer [60]);
            insert (p);
        }
        expect_trees (members);
        ASSERT_EQ (common (200, 60), std::min<unsigned int> (row.common, MATCH_MAX));
        const std::uint16_t old_dad = state->dad [60];
        const std::uint16_t old_left = state->lson [60];
        const std::uint16_t old_right = state->rson [60];
        insert (200);
        EXPECT_EQ (state->match_len, std::min<unsigned int> (row.common, MATCH_MAX));
        EXPECT_EQ (state->match_pos, 140U);
        if (row.common >= MATCH_MAX)
        {
            EXPECT_EQ (state->dad [60], N) << "the older node left the tree";
            EXPECT_EQ (state->dad [200], old_dad);
            EXPECT_EQ (state->lson [200], old_left);
            EXPECT_EQ (state->rson [200], old_right);
            members.erase (60);
        }
        members.insert (200);
        expect_trees (members);
    }
}

TEST_F (PackLzariTrees, RemovingANodeKeepsTheTreeOrdered)
{
    // Keys of one tree, inserted in this order:
    //            m
    //        f       t
    //      c   j       w
    //         h k     u
    //          i
    const std::string order = "mftcjwhkiu";
    auto build = [&] ()
    {
        node_init (state.get ());
        std::set<unsigned int> members;
        for (std::size_t k = 0; k < order.size (); k++)
        {
            const unsigned int p = 10 + 10 * static_cast<unsigned int> (k);
            put (p, std::string ("x") + order [k] + "..");
            insert (p);
            members.insert (p);
        }
        return members;
    };
    auto position = [&] (char key) { return 10 + 10 * static_cast<unsigned int> (order.find (key)); };
    struct
    {
        const char *legend;
        char key;
    } const rows [] = {
        {"a leaf", 'i'},
        {"a node with only a right child", 't'},
        {"a node with only a left child", 'w'},
        {"both children, the left one has no right child", 'f'},
        {"both children, the predecessor lies deeper", 'j'},
        {"the node under the tree's root", 'm'},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::set<unsigned int> members = build ();
        expect_trees (members);
        node_remove (state.get (), static_cast<std::uint16_t> (position (row.key)));
        members.erase (position (row.key));
        expect_trees (members);
        node_remove (state.get (), static_cast<std::uint16_t> (position (row.key)));
        expect_trees (members);
    }
}

TEST_F (PackLzariTrees, InsertionsFindTheLongestMatchAsTheWindowSlides)
{
    std::mt19937 rng (41);
    for (unsigned int round = 0; round < 9; round++)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        node_init (state.get ());
        // Rounds 0-5: few distinct bytes. Rounds 6-8: a byte repeats the one
        // 30 before it but for one in 48, so that common prefixes of every
        // length up to 95 come, 94 among them.
        const bool periodic = round >= 6;
        const unsigned int alphabet = periodic ? 16 : 1 + round % 3;
        auto next_byte = [&] (unsigned int at)
        {
            if (periodic && rng () % 48 != 0)
                return state->buffer [(at + N - 30) % N];
            return static_cast<unsigned char> ('a' + rng () % alphabet);
        };
        for (unsigned int i = 0; i < N; i++)
            set (i, next_byte (i));
        // The encoder's pattern: the oldest position leaves, the next one
        // comes in, 160 + 1 positions at most in the trees.
        std::set<unsigned int> members;
        for (unsigned int step = 0; step < 3 * N; step++)
        {
            const unsigned int r = step % N;
            const unsigned int s = (r + N - HISTORY - 1) % N;
            node_remove (state.get (), static_cast<std::uint16_t> (s));
            members.erase (s);
            // Bytes change only outside the positions in the trees.
            set ((r + MATCH_MAX) % N, next_byte ((r + MATCH_MAX) % N));
            unsigned int longest = 0;
            for (const unsigned int p : members)
            {
                if (state->buffer [p] == state->buffer [r])
                    longest = std::max (longest, common (r, p));
            }
            insert (r);
            // A position that r repeats for the whole comparison leaves the
            // trees; one that shares a byte less stays.
            std::erase_if (members, [&] (unsigned int p)
                           { return state->buffer [p] == state->buffer [r] && common (r, p) == MATCH_MAX; });
            members.insert (r);
            ASSERT_EQ (state->match_len, longest > THRESHOLD ? longest : 0U) << "step " << step;
            if (state->match_len > 0)
            {
                const unsigned int p = (r + N - state->match_pos) % N;
                ASSERT_EQ (common (r, p), state->match_len);
                ASSERT_EQ (state->buffer [p], state->buffer [r]);
            }
            ASSERT_NO_FATAL_FAILURE (expect_trees (members));
        }
    }
}
} // namespace
