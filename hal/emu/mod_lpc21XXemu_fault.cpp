// The misbehaving card: injected faults, a frozen image (power cut), a card
// that stops answering, and the program's card-fault hook that sets them up
// from the environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// One fault is armed at a time: setting another replaces it and restarts the two counts below.
emu_spi_fault_t emu_spi_fault{};
std::uint32_t emu_spi_fault_seen = 0;
std::uint32_t emu_spi_fault_done = 0;
std::int32_t emu_spi_freeze_left = -1;
// Blocks accepted but dropped by a frozen image.
std::uint32_t emu_spi_freeze_dropped = 0;
// A card that stops answering: after this many accepted blocks, no command
// gets an answer any more. -1: never.
std::int32_t emu_spi_silent_after = -1;
// Counts the blocks a frozen image drops as well, so the blocks stored are this less
// emu_spi_freeze_dropped.
std::uint32_t emu_spi_blocks_taken = 0;
// The program's fault hook (ZENDREL_EMU_CARD_FAULT), as given; NULL: none.
const char *emu_spi_hook_text = NULL;
boolean emu_spi_hook_struck = FALSE;

// "name=N" with N a decimal count without sign, at most 2^31 - 1.
boolean emu_spi_hook_parse (const char *text, const char *name, std::int32_t *value)
{
    const std::size_t length = std::strlen (name);
    // Once the first length characters match, text cannot have ended before text [length], so
    // reading that one is within the string.
    if (std::strncmp (text, name, length) != 0 || text [length] != '=')
        return FALSE;
    const char *digits = text + length + 1;
    // Ten digits, leading zeros included, reach at most 9999999999, which the 64-bit sum holds;
    // the range check after the loop then refuses 2147483648 and up.
    if (*digits == '\0' || std::strlen (digits) > 10)
        return FALSE;
    std::uint64_t n = 0;
    for (const char *c = digits; *c != '\0'; c++)
    {
        if (*c < '0' || *c > '9')
            return FALSE;
        n = n * 10 + static_cast<std::uint64_t> (*c - '0');
    }
    if (n > 0x7FFFFFFFU)
        return FALSE;
    *value = static_cast<std::int32_t> (n);
    return TRUE;
}

// A fault of the n-th CMD24 (n > 0) and every later one.
emu_spi_fault_t emu_spi_hook_fault (std::int32_t n)
{
    emu_spi_fault_t fault;
    fault.command = SD_CMD24;
    // For n = 3 the skip is 2: CMD24s one and two pass and the third is struck. Fields not set
    // here keep what the type gives them.
    fault.skip = static_cast<std::uint32_t> (n - 1);
    return fault;
}
} // namespace

// The count of accepted blocks decides, so with no-answer-after=0 the card is silent from the
// first command. Asking has a side effect: a silent answer marks the hook as struck.
boolean emu_spi_fault_silenced ()
{
    if (emu_spi_silent_after >= 0 &&
        emu_spi_blocks_taken >= static_cast<std::uint32_t> (emu_spi_silent_after))
    {
        emu_spi_hook_struck = TRUE;
        return TRUE;
    }
    return FALSE;
}

// Call it once per command, as each call that passes the command and sector filters uses up one of
// the skips or strikes. With skip 2 and count 1, matches one and two pass, the third gets the
// fault and the fourth passes again.
const emu_spi_fault_t *emu_spi_fault_match (unsigned char command, std::uint32_t sector)
{
    if (emu_spi_fault.command != command)
        return NULL;
    if (emu_spi_fault.any_sector == FALSE && emu_spi_fault.sector != sector)
        return NULL;
    if (emu_spi_fault_seen++ < emu_spi_fault.skip)
        return NULL;
    if (emu_spi_fault_done >= emu_spi_fault.count)
        return NULL;
    emu_spi_fault_done++;
    if (emu_spi_hook_text != NULL)
        emu_spi_hook_struck = TRUE;
    return &emu_spi_fault;
}

const emu_spi_fault_t &emu_spi_fault_current ()
{
    return emu_spi_fault;
}

// Call it once per accepted block, since it also keeps the count that emu_spi_fault_silenced
// compares. With freeze-after=2 the count left goes 2, 1, 0 while two blocks are kept, and the
// third and later ones are dropped; -1 passes both tests and drops nothing.
boolean emu_spi_freeze_drops ()
{
    emu_spi_blocks_taken++;
    if (emu_spi_freeze_left == 0)
    {
        emu_spi_freeze_dropped++;
        emu_spi_hook_struck = TRUE;
        return TRUE;
    }
    if (emu_spi_freeze_left > 0)
        emu_spi_freeze_left--;
    return FALSE;
}

void emu_spi_fault_set (const emu_spi_fault_t &fault)
{
    emu_spi_fault = fault;
    emu_spi_fault_seen = 0;
    emu_spi_fault_done = 0;
}

void emu_spi_fault_clear ()
{
    emu_spi_fault = emu_spi_fault_t{};
    emu_spi_fault_seen = 0;
    emu_spi_fault_done = 0;
}

void emu_spi_freeze_after (std::int32_t writes)
{
    emu_spi_freeze_left = writes;
}

// ---------------------------------------------------------------------------
// The program's fault hook.

void emu_spi_hook_init (const char *text)
{
    if (text == NULL || *text == '\0')
        return;
    std::int32_t n = 0;
    if (emu_spi_hook_parse (text, "freeze-after", &n))
    {
        emu_spi_freeze_left = n;
    }
    else if (emu_spi_hook_parse (text, "no-answer-after", &n))
    {
        emu_spi_silent_after = n;
    }
    else if (emu_spi_hook_parse (text, "write-error-at", &n) && n > 0)
    {
        // A count of 0 does not get here: it fails n > 0 in both error branches and ends in the
        // fatal message, while the two "after" settings accept 0.
        emu_spi_fault_t fault = emu_spi_hook_fault (n);
        fault.write_phase = TRUE;
        fault.response = SD_DATA_WRITE_ERROR;
        emu_spi_fault_set (fault);
    }
    else if (emu_spi_hook_parse (text, "r1-error-at", &n) && n > 0)
    {
        emu_spi_fault_t fault = emu_spi_hook_fault (n);
        fault.r1_override = TRUE;
        fault.r1 = SD_R1_ADDRESS_ERROR;
        emu_spi_fault_set (fault);
    }
    else
    {
        // _Exit does not flush stdio, so both streams are flushed by hand.
        std::fflush (stdout);
        std::fprintf (stderr,
                      "fatal: ZENDREL_EMU_CARD_FAULT '%s' is not one of freeze-after=N, no-answer-after=N, "
                      "write-error-at=N, r1-error-at=N\n",
                      text);
        std::fflush (stderr);
        std::_Exit (1);
    }
    // The pointer is kept, not a copy, so the text must stay valid until the report or the reset.
    emu_spi_hook_text = text;
}

void emu_spi_hook_report ()
{
    if (emu_spi_hook_text == NULL)
        return;
    std::fflush (stdout);
    std::fprintf (stderr,
                  "emu_card_fault: %s; struck=%s, blocks_stored=%lu, blocks_dropped=%lu, led1_before=%lu\n",
                  emu_spi_hook_text, emu_spi_hook_struck ? "yes" : "no",
                  static_cast<unsigned long> (emu_spi_blocks_taken - emu_spi_freeze_dropped),
                  static_cast<unsigned long> (emu_spi_freeze_dropped),
                  static_cast<unsigned long> (emu_led_toggles_before_fault ()));
    std::fflush (stderr);
}

boolean emu_spi_hook_struck_yet ()
{
    return emu_spi_hook_struck;
}

// ---------------------------------------------------------------------------
// Test control.

void emu_spi_fault_reset ()
{
    emu_spi_fault_clear ();
    emu_spi_freeze_left = -1;
    emu_spi_freeze_dropped = 0;
    emu_spi_silent_after = -1;
    emu_spi_blocks_taken = 0;
    emu_spi_hook_text = NULL;
    emu_spi_hook_struck = FALSE;
}
