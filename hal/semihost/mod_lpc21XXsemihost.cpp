// The board layer that runs the firmware on the board's own processor, under
// an ARM emulator with semihosting (scripts/board-run): its start and end,
// the command line, the stacks, the console, the shutdown input, and the
// devices that only keep their state (LEDs, power-fail input, GPS power).
// The timers and the clock, the GPS receiver and the SD card have files of
// their own.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hal/emu/mod_lpc21XXemu_reason.h"
#include "hal/mod_lpc21XXhal_contract.h"
#include "hal/semihost/mod_lpc21XXsemihost_int.h"
#include "storage/mod_filehost.h"
// The trace switch is the firmware's: the board layer traces when the
// firmware does.
#include "util/mod_util.h"

extern "C" void lpc21XX_semihost_switch (void (*function) (void *), void *context, void *stack_top);

// The memory map's stacks (lpc21XX_semihost.ld).
extern "C" std::uint32_t __irq_stack_bottom [];
extern "C" std::uint32_t __irq_stack_top [];
extern "C" std::uint32_t __stack_top [];
extern "C" std::uint32_t __device_stack_bottom [];
extern "C" std::uint32_t __device_stack_top [];

namespace
{
// ---------------------------------------------------------------------------
// Stacks. A stack already in use is not switched to again: what runs on it
// then runs where it is called.

// The pattern the start code fills every stack with.
constexpr std::uint32_t SEMIHOST_STACK_FILL = 0x5AC3E1F0;

struct semihost_stack_t
{
    std::uint32_t *top;
    boolean busy;
};
semihost_stack_t semihost_device_stack{__device_stack_top, FALSE};
semihost_stack_t semihost_interrupt_stack{__irq_stack_top, FALSE};

void semihost_stack_run (semihost_stack_t &stack, void (*function) (void *), void *context)
{
    if (stack.busy)
    {
        function (context);
        return;
    }
    stack.busy = TRUE;
    lpc21XX_semihost_switch (function, context, stack.top);
    stack.busy = FALSE;
}

// Bytes of the stack from bottom to top that were ever written: from the
// first word that no longer holds the pattern.
std::uint32_t semihost_stack_used (const std::uint32_t *bottom, const std::uint32_t *top)
{
    const std::uint32_t *word = bottom;
    while (word < top && *word == SEMIHOST_STACK_FILL)
        word++;
    return static_cast<std::uint32_t> (top - word) * 4U;
}

// ---------------------------------------------------------------------------
// Console: the port's bytes gathered and written in blocks, whatever is
// pending going out whenever the firmware waits and at the end.

std::array<unsigned char, 4096> semihost_console_pending{};
std::uint32_t semihost_console_length = 0;

// ---------------------------------------------------------------------------
// Command line.

[[noreturn]] void semihost_usage (const char *name, int status)
{
    semihost_stderr ("usage: ");
    semihost_stderr (name);
    semihost_stderr (" [-v] [-h] [-i fat_image] [-f gps_source] [-s 0] [--] [--cfg-nowrite] "
                     "[--cfg_<name>=<value>]\n");
    semihost_exit (status);
}

// One option with its value (-i image, -d dir, -f source, -s pace).
void semihost_option (char letter, const char *value, boolean &card)
{
    if (letter == 'i')
    {
        semihost_card_image (value);
        card = TRUE;
    }
    else if (letter == 'd')
    {
        semihost_fatal ("fatal: the board has no host directory ('%s'); give a card image with -i\n", value);
    }
    else if (letter == 'f')
    {
        semihost_gps_source (std::strcmp (value, "-") == 0 ? NULL : value);
    }
    else if (std::strcmp (value, "0") != 0)
    {
        semihost_fatal (
            "fatal: timer scale '%s': on the board emulated time always follows the lines (-s 0)\n", value);
    }
}

// The options of the host emulator that the board takes, read as its
// option parser reads them (letters may be grouped, a value may follow its
// letter): -i image, -f source ("-" standard input), -s 0 (time always
// follows the lines), -v, -h. An unknown option or a missing value is a
// usage error (status 2); an operand, or an argument after "--" that is no
// setting, stops the start with a "fatal:" message.
void semihost_options (int argc, char **argv)
{
    semihost_stderr ("zendrel v0.94b: firmware on the board's processor (arm7tdmi, semihosting).\n");
    const char *const name = (argc > 0 && argv [0] != NULL) ? argv [0] : "zendrel";
    boolean card = FALSE;
    const char *operand = NULL;
    int i = 1;
    for (; i < argc && std::strcmp (argv [i], "--") != 0; i++)
    {
        const char *const argument = argv [i];
        if (argument [0] != '-' || argument [1] == '\0')
        {
            if (operand == NULL)
                operand = argument;
            continue;
        }
        for (const char *letter = argument + 1; *letter != '\0'; letter++)
        {
            const char option [2] = {*letter, '\0'};
            if (*letter == 'v')
                semihost_exit (0);
            if (*letter == 'h')
                semihost_usage (name, 0);
            if (std::strchr ("idfs", *letter) == NULL)
            {
                semihost_stderr (name);
                semihost_stderr (": invalid option -- '");
                semihost_stderr (option);
                semihost_stderr ("'\n");
                semihost_usage (name, 2);
            }
            const char *value = letter + 1;
            if (*value == '\0')
            {
                if (i + 1 >= argc)
                {
                    semihost_stderr (name);
                    semihost_stderr (": option requires an argument -- '");
                    semihost_stderr (option);
                    semihost_stderr ("'\n");
                    semihost_usage (name, 2);
                }
                value = argv [++i];
            }
            semihost_option (*letter, value, card);
            break;
        }
    }
    const char *const not_setting =
        "fatal: '%s' is neither an option nor a setting (--cfg_<name>=<value>, --cfg-nowrite)\n";
    if (operand != NULL)
        semihost_fatal (not_setting, operand);
    for (i++; i < argc; i++)
        if (!emu_setting_argument (argv [i]))
            semihost_fatal (not_setting, argv [i]);
    if (!card)
    {
        semihost_stderr ("fatal: a card is needed: a FAT16 image (-i fat_image)\n");
        semihost_usage (name, 1);
    }
}

// ---------------------------------------------------------------------------
// Shutdown input: raised by the end of the GPS source.

lpc21XX_shutdown_callback_t lpc21XX_shutdown_callback = NULL;

// ---------------------------------------------------------------------------
// LEDs, power-fail input and GPS power keep only their state.

constexpr unsigned char LPC21XX_LED_SIZE = 3;
std::array<boolean, LPC21XX_LED_SIZE> lpc21XX_led_state{};

lpc21XX_powerfail_callback_t lpc21XX_powerfail_callback = NULL;

// The reason told for the next halt, and the line that says it (a longer
// line is cut).
lpc21XX_reason_t semihost_halt_reason = LPC21XX_REASON_NONE;
struct semihost_halt_line_t
{
    std::array<char, 256> text;
    std::uint32_t length;
};
semihost_halt_line_t semihost_halt_line{};
// The note told for the end of the run, in the same form.
semihost_halt_line_t semihost_note_line{};

// Composes a line into line, cut to what it holds, with its line feed.
void semihost_line_put (char ch, void *context)
{
    auto &line = *static_cast<semihost_halt_line_t *> (context);
    if (line.length + 2 < line.text.size ())
        line.text [line.length++] = ch;
}

void semihost_line_end (semihost_halt_line_t &line)
{
    if (line.length > 0 && line.text [line.length - 1] != '\n')
        line.text [line.length++] = '\n';
    line.text [line.length] = '\0';
}

// The end of the layer: its own trace, the console out, and the stacks'
// deepest use.
void semihost_end ()
{
    if (lpc21XX_contract_initialised ())
        lpc21XX_term ();
    semihost_console_flush ();
    semihost_stack_report ();
}
} // namespace

// ---------------------------------------------------------------------------
// Stacks.

void semihost_device_call (void (*function) (void *), void *context)
{
    semihost_stack_run (semihost_device_stack, function, context);
}

void semihost_interrupt (void (*callback) ())
{
    semihost_stack_run (
        semihost_interrupt_stack, [] (void *context) { (*static_cast<void (**) ()> (context)) (); },
        &callback);
}

void semihost_stack_report ()
{
    // On a line of its own, after the idle passes' dots.
    char text [80];
    std::snprintf (text, sizeof text, "\nstack: %lu of %lu bytes used\n",
                   static_cast<unsigned long> (semihost_stack_used (__irq_stack_top, __stack_top)),
                   static_cast<unsigned long> ((__stack_top - __irq_stack_top) * 4));
    semihost_stderr (text);
    std::snprintf (text, sizeof text, "interrupt stack: %lu of %lu bytes used\n",
                   static_cast<unsigned long> (semihost_stack_used (__irq_stack_bottom, __irq_stack_top)),
                   static_cast<unsigned long> ((__irq_stack_top - __irq_stack_bottom) * 4));
    semihost_stderr (text);
    if (semihost_stack_used (__device_stack_bottom, __device_stack_top) ==
        static_cast<std::uint32_t> (__device_stack_top - __device_stack_bottom) * 4U)
        semihost_stderr ("zendrel: the emulated devices' stack overflowed\n");
}

// ---------------------------------------------------------------------------
// Lifecycle.

void semihost_fatal (const char *format, const char *argument)
{
    char text [256];
    std::snprintf (text, sizeof text, format, argument);
    semihost_stderr (text);
    semihost_exit (1);
}

boolean lpc21XX_init (int argc, char **argv)
{
    lpc21XX_contract_init ();
    semihost_device ([argc, argv] { semihost_options (argc, argv); });
    if (debug_trace)
        semihost_printf ("lpc21XX_init\n");
    lpc21XX_led_init ();
    return TRUE;
}

boolean lpc21XX_term ()
{
    lpc21XX_contract_term ();
    if (debug_trace)
    {
        semihost_printf ("lpc21XX_term\n");
        semihost_device ([] { semihost_card_stat_print (); });
    }
    return TRUE;
}

// The board copies the texts: the reason's line is composed at once.
void lpc21XX_halt_reason (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3)
{
    if (!emu_halt_reason_replaces (semihost_halt_reason, reason))
        return;
    semihost_halt_reason = reason;
    semihost_device (
        [reason, text1, text2, text3]
        {
            semihost_halt_line.length = 0;
            emu_halt_compose (reason, text1, text2, text3, semihost_line_put, &semihost_halt_line);
            semihost_line_end (semihost_halt_line);
        });
}

void lpc21XX_note (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3)
{
    semihost_device (
        [note, text1, text2, text3]
        {
            semihost_note_line.length = 0;
            emu_note_compose (note, text1, text2, text3, semihost_line_put, &semihost_note_line);
            semihost_line_end (semihost_note_line);
        });
}

// A halt resets the board; the emulator's process ends as the host
// emulator's does when it aborts, after the reason told, if any.
void lpc21XX_halt ()
{
    semihost_end ();
    semihost_stderr (semihost_note_line.text.data ());
    semihost_stderr (semihost_halt_line.text.data ());
    semihost_stderr ("\nHALT\n");
    semihost_exit (134);
}

void lpc21XX_down ()
{
    semihost_end ();
    semihost_stderr (semihost_note_line.text.data ());
    semihost_stderr ("\nDOWN\n");
    semihost_exit (0);
}

void lpc21XX_idle ()
{
    semihost_device (
        []
        {
            semihost_stderr (".");
            semihost_tick ();
        });
}

test_result_t lpc21XX_test ()
{
    return 0;
}

void lpc21XX_delay (unsigned int count)
{
    static_cast<void> (count);
}

// ---------------------------------------------------------------------------
// Console.

void semihost_console_flush ()
{
    if (semihost_console_length == 0)
        return;
    semihost_device (
        []
        {
            static_cast<void> (semihost_write (semihost_stdout (), semihost_console_pending.data (),
                                               semihost_console_length));
            semihost_console_length = 0;
        });
}

void semihost_printf (const char *format, ...)
{
    std::va_list args;
    va_start (args, format);
    lpc21XX_console_vprintf (format, args);
    va_end (args);
}

void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart0_init (baud_rate);
    static_cast<void> (enable_interrupts);
}

void lpc21XX_uart0_term ()
{
    lpc21XX_contract_uart0_term ();
    semihost_console_flush ();
}

void lpc21XX_uart0_putc (unsigned char ch)
{
    lpc21XX_contract_uart0_use ();
    semihost_console_pending [semihost_console_length++] = ch;
    if (semihost_console_length == semihost_console_pending.size ())
        semihost_console_flush ();
}

unsigned char lpc21XX_uart0_getc ()
{
    lpc21XX_contract_uart0_use ();
    unsigned char ch = 255;
    semihost_device (
        [&ch]
        {
            semihost_console_flush ();
            unsigned char byte = 0;
            if (semihost_read (semihost_stdin (), &byte, 1) == 1)
                ch = byte;
        });
    return ch;
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    if (!lpc21XX_contract_uart0_gets (buffer, length))
        return 0;
    unsigned int count = 0;
    semihost_device (
        [buffer, length, &count]
        {
            semihost_console_flush ();
            while (count + 1 < length && semihost_read (semihost_stdin (), buffer + count, 1) == 1)
                if (buffer [count++] == '\n')
                    break;
            buffer [count] = '\0';
        });
    return count;
}

void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart0_use ();
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// Shutdown input. The board has no signals: the end of the GPS source
// raises it; the callback runs in interrupt context.

void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    lpc21XX_contract_shutdown_enable (callback);
    lpc21XX_shutdown_callback = callback;
}

void lpc21XX_shutdown_disable ()
{
    lpc21XX_contract_shutdown_disable ();
    lpc21XX_shutdown_callback = NULL;
}

void lpc21XX_shutdown_trigger ()
{
    if (lpc21XX_shutdown_callback != NULL)
        semihost_interrupt (lpc21XX_shutdown_callback);
}

// ---------------------------------------------------------------------------
// LEDs.

void lpc21XX_led_init ()
{
    lpc21XX_contract_led_init ();
}

unsigned char lpc21XX_led_size ()
{
    lpc21XX_contract_led_use ();
    return LPC21XX_LED_SIZE;
}

void lpc21XX_led_enable (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = TRUE;
}

void lpc21XX_led_disable (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = FALSE;
}

void lpc21XX_led_toggle (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = lpc21XX_led_state [led] ? FALSE : TRUE;
}

// ---------------------------------------------------------------------------
// Power-fail input: the emulated supply never fails.

void lpc21XX_powerfail_enable (lpc21XX_powerfail_callback_t callback)
{
    lpc21XX_contract_powerfail_enable (callback);
    lpc21XX_powerfail_callback = callback;
}

void lpc21XX_powerfail_disable ()
{
    lpc21XX_contract_powerfail_disable ();
    lpc21XX_powerfail_callback = NULL;
}

// ---------------------------------------------------------------------------
// GPS receiver power.

void lpc21XX_gpshw_enable ()
{
    lpc21XX_contract_gpshw_enable ();
}

void lpc21XX_gpshw_disable ()
{
    lpc21XX_contract_gpshw_disable ();
}
