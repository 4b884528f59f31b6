// What a halt says to the user, and which arguments after "--" are
// settings: the emulator's words, in one place for the host's emulation and
// for the board layer that runs the firmware on its own processor
// (hal/semihost). Portable: no host interface, no memory of its own.
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_REASON_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_REASON_H

#include "hal/mod_lpc21XXhal.h"

// The line a halt says for the reason told (lpc21XX_halt_reason), "zendrel:
// ..." and a line feed, handed over a character at a time to put (with
// context), texts and all: the caller keeps as much of it as it holds.
void emu_halt_compose (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3,
                       void (*put) (char ch, void *context), void *context);
// The line that says a note (lpc21XX_note), "zendrel: ..." and a line feed,
// handed over as emu_halt_compose does; nothing for LPC21XX_NOTE_NONE.
void emu_note_compose (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3,
                       void (*put) (char ch, void *context), void *context);
// TRUE when a reason told replaces the one told before (current): the first
// reason stands, since what fails after it is its consequence, but a fault
// of the program replaces any.
[[nodiscard]] boolean emu_halt_reason_replaces (lpc21XX_reason_t current, lpc21XX_reason_t told);
// TRUE when a halt for the reason is a fault of the program (no reason, or
// a failed check) rather than one of the card, the settings or the data.
[[nodiscard]] boolean emu_halt_reason_is_fault (lpc21XX_reason_t reason);

// TRUE for what may stand after "--": "--cfg-nowrite" (any letter case
// behind "--cfg-") and "--cfg_<name>=<value>" with a name and a value. The
// firmware decodes the settings; an argument of another form would be
// ignored there, and a typing error would silently log with other settings.
[[nodiscard]] boolean emu_setting_argument (const char *argument);

#endif
