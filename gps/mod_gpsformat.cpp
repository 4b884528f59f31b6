// The format stage's public operations: the configuration, the raw and NMEA
// formats, and the choice of the record for KML and CSV.
#include "gps/mod_gpsformat.h"

#include "gps/mod_gpsformat_int.h"
#include "gps/mod_gpsprocess.h"
#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

using namespace gpsformat;

namespace
{
enum GPS_FORMAT_T : unsigned char
{
    GPS_FORMAT_NONE = 0,
    GPS_FORMAT_RAW = 1,
    GPS_FORMAT_NMEA = 2,
    GPS_FORMAT_KML = 3,
    GPS_FORMAT_CSV = 4,
};

struct GPS_FORMAT_CONFIG_CSV_T
{
    GPS_FORMAT_CSV_TYPE_T types [GPS_FORMAT_CSV_TYPES];
    boolean binary;
};

union GPS_FORMAT_CONFIG_T
{
    GPS_FORMAT_CONFIG_CSV_T csv;
};

constexpr GPS_FORMAT_CSV_TYPE_T typelist [] = {GPS_FORMAT_CSV_TYPE_LON, GPS_FORMAT_CSV_TYPE_LAT,
                                               GPS_FORMAT_CSV_TYPE_ALT, GPS_FORMAT_CSV_TYPE_MAX};

GPS_FORMAT_T gps_format_type = GPS_FORMAT_NONE;
gps_nmea_sentence_type_t gps_format_nmea_sentences = gps_nmea_sentence_type_none;
GPS_FORMAT_CONFIG_T gps_format_config{};
std::uint32_t gps_format_output_counter = 0;
// Output decimation is not connected to any setting: every selected sentence
// goes on.
constexpr std::uint32_t gps_format_output_interval = 0;
gps_nmea_sentence_t gps_format_state_nmea{};

// Where the stage is in a line that comes in pieces (gps_format_piece).
enum gps_format_line_t : unsigned char
{
    GPS_FORMAT_LINE_START = 0, // the next string begins a line
    GPS_FORMAT_LINE_OPEN = 1,  // pieces of a line came; its raw text goes on
    GPS_FORMAT_LINE_SPENT = 2, // pieces came and the raw text ended in one
};
gps_format_line_t gps_format_line = GPS_FORMAT_LINE_START;

// The talkers of GNSS receivers, GP first: the one taken whatever the
// setting.
constexpr char gps_format_talkers [][3] = {"GP", "GN", "GL", "GA", "GB", "BD"};
constexpr unsigned int GPS_FORMAT_TALKERS = sizeof gps_format_talkers / sizeof gps_format_talkers [0];
boolean gps_format_talkers_any = FALSE;
// Sentences of talkers that the setting leaves out, which it would have
// taken otherwise (valid, of a selected kind): how many, and a bit per
// talker seen (bit i: gps_format_talkers [i]).
std::uint32_t gps_format_others_count = 0;
unsigned int gps_format_others_seen = 0;

// The index of the sentence's talker in gps_format_talkers, or
// GPS_FORMAT_TALKERS for any other (proprietary sentences among them).
unsigned int gps_format_talker (const char *sentence)
{
    // The second letter is read only after the first matched one.
    unsigned int index = 0;
    while (index < GPS_FORMAT_TALKERS &&
           !(sentence [1] == gps_format_talkers [index][0] && sentence [2] == gps_format_talkers [index][1]))
        index++;
    return index;
}

unsigned int gps_format_KML (const gps_nmea_sentence_t *content, unsigned char *data, unsigned int size)
{
    return gps_format_encode_CSV (content, data, size, typelist, FALSE);
}

unsigned int gps_format_CSV (const gps_nmea_sentence_t *content, unsigned char *data, unsigned int size)
{
    return gps_format_encode_CSV (content, data, size, gps_format_config.csv.types,
                                  gps_format_config.csv.binary);
}

// The text up to its first NUL, CR or LF, then CR LF, and a NUL when it
// fits: a text of size - 2 characters fills the buffer with its CR LF. A
// longer text is cut there. Returns the length without the NUL.
unsigned int gps_format_RAW (char *text, unsigned int size)
{
    if (size < 3U)
        return 0;
    unsigned int end = 0;
    while (end < size - 2U && text [end] != '\0' && text [end] != '\r' && text [end] != '\n')
        end++;
    text [end] = '\r';
    text [end + 1U] = '\n';
    if (end + 2U < size)
        text [end + 2U] = '\0';
    return end + 2U;
}

// The sentence, already moved to the start of text, as raw text.
unsigned int gps_format_NMEA (char *text, unsigned int size)
{
    return gps_format_RAW (text, size);
}
} // namespace

boolean gps_format_init (const gps_config_format_t *config)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (config->format == gps_config_format_raw || config->format == gps_config_format_nmea ||
                 config->format == gps_config_format_kml || config->format == gps_config_format_csv);
    if (debug_trace)
        util_printf ("gps_format = %d\n", static_cast<int> (config->format));
    gps_format_nmea_sentences = gps_nmea_sentence_type_none;
    gps_format_config = GPS_FORMAT_CONFIG_T{};
    gps_format_line = GPS_FORMAT_LINE_START;
    gps_format_talkers_any = (config->talkers == gps_config_talkers_any) ? TRUE : FALSE;
    gps_format_others_count = 0;
    gps_format_others_seen = 0;
    switch (config->format)
    {
        case gps_config_format_raw:
            gps_format_type = GPS_FORMAT_RAW;
            break;
        case gps_config_format_nmea:
        {
            UTIL_ASSERT (config->nmea_sentences != NULL);
            gps_format_type = GPS_FORMAT_NMEA;
            if (debug_trace)
                util_printf ("format_nmea_sentences = %s\n", config->nmea_sentences);
            struct
            {
                const char *name;
                gps_nmea_sentence_type_t type;
            } static constexpr names [] = {
                {"gga", gps_nmea_sentence_type_gga}, {"gll", gps_nmea_sentence_type_gll},
                {"gsa", gps_nmea_sentence_type_gsa}, {"gsv", gps_nmea_sentence_type_gsv},
                {"rmc", gps_nmea_sentence_type_rmc}, {"vtg", gps_nmea_sentence_type_vtg},
                {"zda", gps_nmea_sentence_type_zda},
            };
            unsigned int selection = gps_nmea_sentence_type_none;
            for (const auto &name : names)
                if (util_strcmpix (name.name, config->nmea_sentences, ','))
                    selection |= name.type;
            if (util_strcmpix ("***", config->nmea_sentences, ','))
                selection = gps_nmea_sentence_type_all;
            gps_format_nmea_sentences = static_cast<gps_nmea_sentence_type_t> (selection);
            break;
        }
        case gps_config_format_kml:
            gps_format_type = GPS_FORMAT_KML;
            gps_format_nmea_sentences = gps_nmea_sentence_type_gga;
            break;
        case gps_config_format_csv:
        {
            UTIL_ASSERT (config->csv_content != NULL);
            gps_format_type = GPS_FORMAT_CSV;
            struct
            {
                const char *name;
                GPS_FORMAT_CSV_TYPE_T type;
                gps_nmea_sentence_type_t selects;
            } static constexpr names [] = {
                {"lat", GPS_FORMAT_CSV_TYPE_LAT, gps_nmea_sentence_type_gga},
                {"lon", GPS_FORMAT_CSV_TYPE_LON, gps_nmea_sentence_type_gga},
                {"alt", GPS_FORMAT_CSV_TYPE_ALT, gps_nmea_sentence_type_gga},
                {"tim", GPS_FORMAT_CSV_TYPE_TIM, gps_nmea_sentence_type_gga},
                {"dat", GPS_FORMAT_CSV_TYPE_DAT, gps_nmea_sentence_type_zda},
            };
            unsigned int selection = gps_nmea_sentence_type_none;
            unsigned int count = 0;
            char element [4];
            const char *p = config->csv_content;
            while ((p = util_csv_field_extract (p, element, sizeof element)) != NULL)
                for (const auto &name : names)
                    if (util_strcmpi (element, name.name))
                    {
                        // Every recognised element selects its sentence;
                        // only the first five take a place in the list.
                        selection |= name.selects;
                        if (count < GPS_FORMAT_CSV_TYPES - 1U)
                            gps_format_config.csv.types [count++] = name.type;
                    }
            gps_format_config.csv.types [count] = GPS_FORMAT_CSV_TYPE_MAX;
            gps_format_config.csv.binary = config->csv_binary;
            gps_format_nmea_sentences = static_cast<gps_nmea_sentence_type_t> (selection);
            break;
        }
    }
    return TRUE;
}

unsigned int gps_format_process (unsigned char *str, unsigned int size)
{
    UTIL_ASSERT (str != NULL);
    UTIL_ASSERT (size > 0);
    char *line = reinterpret_cast<char *> (str);
    unsigned int length = 0;
    while (length < size && line [length] != '\0')
        length++;
    if (length == size)
        line [size - 1U] = '\0';

    if (gps_format_line != GPS_FORMAT_LINE_START)
    {
        // The last piece of a long line: raw ends the line; for the other
        // formats a line that does not fit the buffer is no sentence.
        const boolean spent = (gps_format_line == GPS_FORMAT_LINE_SPENT) ? TRUE : FALSE;
        gps_format_line = GPS_FORMAT_LINE_START;
        if (gps_format_type == GPS_FORMAT_RAW)
        {
            if (spent)
                line [0] = '\0';
            return gps_format_RAW (line, size);
        }
        if (gps_format_type != GPS_FORMAT_NONE && debug_trace)
            util_printf ("gps_format: line longer than %u characters, not a sentence\n", size - 2U);
        return 0;
    }
    if (gps_format_type == GPS_FORMAT_RAW)
        return gps_format_RAW (line, size);
    if (gps_format_type == GPS_FORMAT_NONE)
        return 0;

    char *sentence = line;
    while (*sentence != '\0' && *sentence != '$')
        sentence++;
    if (*sentence != '$')
        return 0;
    const unsigned int talker = gps_format_talker (sentence);
    if (talker == GPS_FORMAT_TALKERS)
        return 0;
    // A talker that the setting leaves out is dropped without a word, and
    // counted when the other setting would have taken the sentence.
    const boolean taken = (talker == 0U || gps_format_talkers_any) ? TRUE : FALSE;
    if (taken ? !gps_nmea_decode_verify_checksum (sentence) : !gps_nmea_decode_checksum_matches (sentence))
        return 0;
    const gps_nmea_sentence_type_t type = gps_nmea_decode_identify (sentence);
    if (gps_format_nmea_sentences != gps_nmea_sentence_type_all && (type & gps_format_nmea_sentences) == 0U)
        return 0;
    if (!taken)
    {
        if (gps_format_others_count < 0x7FFFFFFFU)
            gps_format_others_count++;
        gps_format_others_seen |= 1U << talker;
        return 0;
    }
    if (gps_format_output_counter + 1U < gps_format_output_interval)
    {
        gps_format_output_counter++;
        return 0;
    }
    gps_format_output_counter = 0;

    if (gps_format_type == GPS_FORMAT_NMEA)
    {
        // Move the sentence to the start of the buffer (front to back, so
        // the overlap is harmless).
        unsigned int i = 0;
        do
            line [i] = sentence [i];
        while (sentence [i++] != '\0');
        return gps_format_NMEA (line, size);
    }

    if (!gps_nmea_decode_content (&gps_format_state_nmea, type, sentence))
        return 0;
    if (!gps_process_handle (&gps_format_state_nmea))
        return 0;
    // A GGA without a fix carries no position: no record, and the binary
    // stream's previous values stay those of the last fix.
    if (gps_format_state_nmea.type == gps_nmea_sentence_type_gga && gps_format_state_nmea.stru.gga.no_fix)
        return 0;
    str [0] = 0;
    if (gps_format_type == GPS_FORMAT_KML)
        return gps_format_KML (&gps_format_state_nmea, str, size);
    return gps_format_CSV (&gps_format_state_nmea, str, size);
}

unsigned int gps_format_piece (unsigned char *str, unsigned int size)
{
    UTIL_ASSERT (str != NULL);
    UTIL_ASSERT (size > 0);
    const boolean spent = (gps_format_line == GPS_FORMAT_LINE_SPENT) ? TRUE : FALSE;
    if (!spent)
        gps_format_line = GPS_FORMAT_LINE_OPEN;
    if (gps_format_type != GPS_FORMAT_RAW || spent)
        return 0;
    // The piece's text as it is, with no line end: the line goes on. Text
    // that ends inside the piece ends the line's text.
    const char *text = reinterpret_cast<const char *> (str);
    unsigned int end = 0;
    while (end + 1U < size && text [end] != '\0' && text [end] != '\r' && text [end] != '\n')
        end++;
    if (end + 1U < size)
        gps_format_line = GPS_FORMAT_LINE_SPENT;
    return end;
}

unsigned int gps_format_term (unsigned char *str, unsigned int size)
{
    UTIL_ASSERT (str != NULL);
    UTIL_ASSERT (size > 0);
    if (gps_format_type != GPS_FORMAT_CSV || !gps_format_config.csv.binary ||
        gps_format_binary.offset_rem == 0U)
        return 0;
    str [0] = gps_format_binary.offset_dat;
    gps_format_binary.offset_rem = 0;
    gps_format_binary.offset_dat = 0;
    return 1;
}

void gps_format_report ()
{
    if (gps_format_others_count == 0U)
        return;
    // "GN, GL": the talkers in the order of the table.
    char talkers [GPS_FORMAT_TALKERS * 4];
    unsigned int length = 0;
    for (unsigned int index = 0; index < GPS_FORMAT_TALKERS; index++)
    {
        if ((gps_format_others_seen & (1U << index)) == 0U)
            continue;
        if (length > 0U)
        {
            talkers [length++] = ',';
            talkers [length++] = ' ';
        }
        talkers [length++] = gps_format_talkers [index][0];
        talkers [length++] = gps_format_talkers [index][1];
    }
    talkers [length] = '\0';
    // "1 sentence", "61 sentences".
    char count [24];
    static_cast<void> (util_stratol (count, static_cast<std::int32_t> (gps_format_others_count)));
    static_cast<void> (util_strcat (count, gps_format_others_count == 1U ? " sentence" : " sentences"));
    if (debug_trace)
        util_printf ("gps_format: other GNSS talkers (%s) sent %s, not logged\n", talkers, count);
    lpc21XX_note (LPC21XX_NOTE_TALKERS, talkers, count, NULL);
}

test_result_t gps_format_test ()
{
    return 0;
}

void gps_format_reset ()
{
    gps_format_type = GPS_FORMAT_NONE;
    gps_format_nmea_sentences = gps_nmea_sentence_type_none;
    gps_format_config = GPS_FORMAT_CONFIG_T{};
    gps_format_output_counter = 0;
    gps_format_state_nmea = gps_nmea_sentence_t{};
    gps_format_binary = gps_format_binary_initial;
    gps_format_line = GPS_FORMAT_LINE_START;
    gps_format_talkers_any = FALSE;
    gps_format_others_count = 0;
    gps_format_others_seen = 0;
}
