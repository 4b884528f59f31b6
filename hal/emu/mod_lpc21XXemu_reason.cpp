// Why a halt comes and what a run's notes say, told the user on standard
// error, and the form of a setting after "--". Portable: built into the
// host's emulation and into the board layer that runs the firmware on its
// own processor.
#include "hal/emu/mod_lpc21XXemu_reason.h"

#include <cstring>

#include <strings.h>

namespace
{
// What failed and, where it helps, what to do. "%1", "%2" and "%3" stand
// for the texts the firmware gives; a reason whose first text may be
// missing has a wording for that too.
struct emu_reason_entry_t
{
    lpc21XX_reason_t reason;
    const char *text;         // with text1
    const char *text_without; // text1 NULL (NULL: as text)
};

// Rows are found by their reason, so their order is free. The placeholders of a wording may stand
// in any order: the first row prints its third text before the other two. A reason without a row
// still gets a line, with its number in place of a wording.
constexpr emu_reason_entry_t emu_reason_table [] = {
    {LPC21XX_REASON_FAULT, "a fault of the program: its check '%3' failed at %1:%2", NULL},
    {LPC21XX_REASON_BOARD, "the board did not start", NULL},
    {LPC21XX_REASON_WATCHDOG, "the watchdog expired: the firmware stopped answering", NULL},
    {LPC21XX_REASON_CARD_ANSWER, "the card does not answer (no card, or not an SD card)", NULL},
    {LPC21XX_REASON_CARD_READ, "the card could not be read", NULL},
    {LPC21XX_REASON_CARD_WRITE, "a write to the card failed", NULL},
    {LPC21XX_REASON_CARD_VOLUME, "the card is formatted %1; the logger needs FAT16",
     "the card holds no FAT16 volume (it is unformatted or formatted with another file system); the logger "
     "needs FAT16"},

    {LPC21XX_REASON_CARD_FULL, "the card is full", NULL},
    {LPC21XX_REASON_CARD_DIRECTORY, "the card's root directory is full", NULL},
    {LPC21XX_REASON_CARD_NAMES, "the card holds every file name from GPS00000.TXT to GPS99999.TXT", NULL},
    {LPC21XX_REASON_CARD_FILE, "the card refused the file %1 (error %2)",
     "the card refused a file (error %2)"},
    {LPC21XX_REASON_SETTING_REFUSED, "%1: '%2' refuses '%3'", "the command line: '%2' refuses '%3'"},
    {LPC21XX_REASON_SETTING_UNKNOWN, "%1: there is no setting '%2'",
     "the command line: there is no setting '%2'"},
    {LPC21XX_REASON_SETTING_TEXT, "%1 holds a NUL byte: it is not a text file", NULL},
    {LPC21XX_REASON_SETTING_LONG, "the command line: '%1' is longer than a setting can be", NULL},
    {LPC21XX_REASON_SETTING_MEMORY, "with 'compress' on, 'mode_file_buffer_size' can be at most %1", NULL},
    {LPC21XX_REASON_SETTINGS, "the settings could not be applied", NULL},
    {LPC21XX_REASON_START, "the GPS pipeline could not start", NULL},
    {LPC21XX_REASON_OUTPUT, "not everything that was logged reached the card", NULL},
    {LPC21XX_REASON_SELFTEST, "the self-test %1 failed at line %2", NULL},
    {LPC21XX_REASON_SETTING_LINE, "%1: '%2' is no setting (name = value)", NULL},
};

// What a note says, in the same form.
struct emu_note_entry_t
{
    lpc21XX_note_t note;
    const char *text;
};

constexpr emu_note_entry_t emu_note_table [] = {
    {LPC21XX_NOTE_TALKERS, "other GNSS talkers (%1) sent %2 that the logger left out; the setting "
                           "format_talkers = any logs them"},
};

// Hands the text over one character at a time, so no buffer limits its length; context goes
// through to put untouched. The text must not be NULL: emu_compose_line puts "?" in its place
// beforehand.
void emu_halt_put_text (const char *text, void (*put) (char ch, void *context), void *context)
{
    for (; *text != '\0'; text++)
        put (*text, context);
}

// "zendrel: ", the format with "%1" to "%3" replaced by the texts ("?" for
// a missing one), and a line feed.
void emu_compose_line (const char *format, const char *text1, const char *text2, const char *text3,
                       void (*put) (char ch, void *context), void *context)
{
    emu_halt_put_text ("zendrel: ", put, context);
    const char *const texts [] = {text1, text2, text3};
    for (const char *p = format; *p != '\0'; p++)
    {
        // A lone "%" at the end is harmless: p [1] is then the terminator, which fails the range
        // test. Any other "%" sequence, such as "%4", is copied as it stands.
        if (p [0] == '%' && p [1] >= '1' && p [1] <= '3')
        {
            const char *text = texts [p [1] - '1'];
            // The inserted text is not scanned again, so a "%1" inside a file name is printed
            // literally.
            emu_halt_put_text ((text != NULL) ? text : "?", put, context);
            // Steps onto the digit; the loop's own step then passes it.
            p++;
        }
        else
        {
            put (*p, context);
        }
    }
    put ('\n', context);
}
} // namespace

void emu_halt_compose (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3,
                       void (*put) (char ch, void *context), void *context)
{
    const emu_reason_entry_t *entry = NULL;
    for (const emu_reason_entry_t &candidate : emu_reason_table)
        if (candidate.reason == reason)
            entry = &candidate;
    if (entry == NULL)
    {
        emu_halt_put_text ("zendrel: ", put, context);
        // The reason's number, in decimal.
        char digits [4] = {};
        // The digits come out lowest first and are printed from the end: 27 is stored as '7', '2'
        // and put as "27". The do loop gives 0 its one digit. The array has four places, so a
        // reason's number must stay below 10000.
        unsigned int value = reason;
        unsigned int count = 0;
        do
            digits [count++] = static_cast<char> ('0' + value % 10U);
        while ((value /= 10U) != 0U);
        emu_halt_put_text ("the run failed (reason ", put, context);
        while (count > 0)
            put (digits [--count], context);
        emu_halt_put_text (")\n", put, context);
        return;
    }
    // Only a missing first text selects the second wording; a missing second or third text shows
    // as "?". A row without a second wording keeps its first one.
    const char *format = (text1 == NULL && entry->text_without != NULL) ? entry->text_without : entry->text;
    emu_compose_line (format, text1, text2, text3, put, context);
}

void emu_note_compose (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3,
                       void (*put) (char ch, void *context), void *context)
{
    // A note without a row prints nothing, unlike a reason without one.
    for (const emu_note_entry_t &entry : emu_note_table)
        if (entry.note == note)
            emu_compose_line (entry.text, text1, text2, text3, put, context);
}

boolean emu_halt_reason_replaces (lpc21XX_reason_t current, lpc21XX_reason_t told)
{
    if (told == LPC21XX_REASON_NONE)
        return FALSE;
    // The first reason told stays, as later ones may only follow from it, but a fault displaces
    // it: a failed card write is kept when lost output is told next, and gives way to a failed
    // check.
    return (current == LPC21XX_REASON_NONE || told == LPC21XX_REASON_FAULT) ? TRUE : FALSE;
}

boolean emu_halt_reason_is_fault (lpc21XX_reason_t reason)
{
    // A halt for which no reason was told counts as a fault too.
    return (reason == LPC21XX_REASON_NONE || reason == LPC21XX_REASON_FAULT) ? TRUE : FALSE;
}

// Checks the form only, not whether the setting exists or takes the value. emu_init ends the
// process over an argument refused here.
boolean emu_setting_argument (const char *argument)
{
    // The rest must be the whole word, in any case: "--cfg-NoWrite" passes, "--cfg-nowrite=1" does
    // not.
    if (std::strncmp (argument, "--cfg-", 6) == 0)
        return (::strcasecmp (argument + 6, "nowrite") == 0) ? TRUE : FALSE;
    if (std::strncmp (argument, "--cfg_", 6) != 0)
        return FALSE;
    const auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const char *p = argument + 6;
    boolean name = FALSE;
    // The name needs one character that is not blank before the first '=': "--cfg_ =5" is refused.
    for (; *p != '\0' && *p != '='; p++)
        name = (name || !blank (*p)) ? TRUE : FALSE;
    if (!name || *p != '=')
        return FALSE;
    // A '#' ends the value, so "--cfg_a= 5" passes at the '5' while "--cfg_a= #5" counts as empty
    // and is refused.
    for (p++; *p != '\0' && *p != '#'; p++)
        if (!blank (*p))
            return TRUE;
    return FALSE;
}
