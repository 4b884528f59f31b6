// A GPS line in every format. The input picks the stage's settings and
// carries the lines:
//
//   byte 0            bits 0-1 the format (raw, nmea, kml, csv), bit 3 the
//                     clock update from ZDA sentences, bit 4 the sentences
//                     of every GNSS talker (format_talkers = any)
//   up to a LF        the NMEA selection or the CSV field list (cut to the 31
//                     characters a setting holds)
//   the rest          lines separated by LF, each formatted in a line buffer
//                     of exactly the pipeline's size on the heap; a line of
//                     GPS_LINE_SIZE bytes or more fills the buffer without a
//                     terminator
//
// Every output stays inside the buffer and has its format's shape. CSV runs
// twice, as text and as the bit-packed stream, and the host reader must give
// back from the stream exactly the text records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_board.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsprocess.h"
#include "tools/gps_csv_reader.h"

namespace
{
constexpr std::size_t FUZZ_SETTING_MAX = 31;

struct fuzz_pass
{
    std::string output; // every output concatenated, and the last byte of a binary stream
};

// Sets both stages up from power-on and formats every line.
fuzz_pass fuzz_format (gps_config_format_type_t format, const std::string &setting, boolean binary,
                       boolean update_rtc, gps_config_talkers_t talkers, const unsigned char *lines,
                       std::size_t size)
{
    gps_process_term ();
    gps_format_reset ();
    const gps_config_process_t process{update_rtc};
    FUZZ_CHECK (gps_process_init (&process));
    const gps_config_format_t config{format, setting.c_str (), setting.c_str (), binary, talkers};
    FUZZ_CHECK (gps_format_init (&config));

    fuzz_pass pass;
    // The buffer keeps what earlier lines left behind it, as the pipeline's
    // does.
    std::unique_ptr<unsigned char []> buffer = std::make_unique<unsigned char []> (GPS_LINE_SIZE);
    std::memset (buffer.get (), 0xA5, GPS_LINE_SIZE);
    std::size_t at = 0;
    while (at < size)
    {
        const unsigned char *end =
            static_cast<const unsigned char *> (std::memchr (lines + at, '\n', size - at));
        const std::size_t length =
            (end != nullptr) ? static_cast<std::size_t> (end - (lines + at)) : size - at;
        // A line longer than the buffer takes comes in pieces, as the input
        // stage hands it over: raw passes each piece's text on, no line end.
        std::size_t from = at;
        while (length > 0 && at + length - from > GPS_LINE_SIZE - 2)
        {
            std::memcpy (buffer.get (), lines + from, GPS_LINE_SIZE - 1);
            buffer [GPS_LINE_SIZE - 1] = 0;
            const unsigned int piece = gps_format_piece (buffer.get (), GPS_LINE_SIZE);
            FUZZ_CHECK (piece < GPS_LINE_SIZE);
            FUZZ_CHECK (format == gps_config_format_raw || piece == 0U);
            pass.output.append (reinterpret_cast<const char *> (buffer.get ()), piece);
            from += GPS_LINE_SIZE - 1;
        }
        const std::size_t copied = at + length - from;
        std::memcpy (buffer.get (), lines + from, copied);
        buffer [copied] = 0;
        at += length + 1;

        const unsigned int out = gps_format_process (buffer.get (), GPS_LINE_SIZE);
        FUZZ_CHECK (out <= GPS_LINE_SIZE);
        if (out == 0)
            continue;
        if (binary)
        {
            FUZZ_CHECK (out <= 20U);
        }
        else
        {
            FUZZ_CHECK (out >= 2U && buffer [out - 2] == '\r' && buffer [out - 1] == '\n' &&
                        (out == GPS_LINE_SIZE || buffer [out] == 0));
            if (format == gps_config_format_kml || format == gps_config_format_csv)
            {
                for (unsigned int i = 0; i + 2 < out; i++)
                    FUZZ_CHECK (std::strchr ("0123456789.,-", buffer [i]) != nullptr && buffer [i] != 0);
            }
        }
        pass.output.append (reinterpret_cast<const char *> (buffer.get ()), out);
    }
    const unsigned int last = gps_format_term (buffer.get (), GPS_LINE_SIZE);
    FUZZ_CHECK (last <= 1U);
    FUZZ_CHECK (binary || last == 0U);
    pass.output.append (reinterpret_cast<const char *> (buffer.get ()), last);
    FUZZ_CHECK (gps_format_term (buffer.get (), GPS_LINE_SIZE) == 0U);
    // Under any every GNSS talker is taken: nothing is left out to tell.
    emu_halt_reason_clear ();
    gps_format_report ();
    FUZZ_CHECK (talkers == gps_config_talkers_gp || emu_note_text ().empty ());
    return pass;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    fuzz_board_start ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto format = static_cast<gps_config_format_type_t> (data [0] & 3U);
    const boolean update_rtc = (data [0] & 8U) != 0 ? TRUE : FALSE;
    const gps_config_talkers_t talkers =
        (data [0] & 16U) != 0 ? gps_config_talkers_any : gps_config_talkers_gp;
    const unsigned char *rest = data + 1;
    std::size_t left = size - 1;
    const unsigned char *lf = static_cast<const unsigned char *> (std::memchr (rest, '\n', left));
    const std::size_t setting_length = (lf != nullptr) ? static_cast<std::size_t> (lf - rest) : left;
    std::string setting (reinterpret_cast<const char *> (rest), std::min (setting_length, FUZZ_SETTING_MAX));
    setting = setting.substr (0, std::strlen (setting.c_str ()));
    rest += std::min (setting_length + 1, left);
    left -= std::min (setting_length + 1, left);

    if (format != gps_config_format_csv)
    {
        static_cast<void> (fuzz_format (format, setting, FALSE, update_rtc, talkers, rest, left));
        return 0;
    }
    const fuzz_pass text = fuzz_format (format, setting, FALSE, update_rtc, talkers, rest, left);
    const fuzz_pass packed = fuzz_format (format, setting, TRUE, update_rtc, talkers, rest, left);
    gps_format_reset ();

    // The host reader turns the stream back into the text records.
    const std::vector<gps_csv_reader::csv_field> fields = gps_csv_reader::parse_content (setting);
    const gps_csv_reader::read_result read = gps_csv_reader::read_stream (
        std::span<const unsigned char> (reinterpret_cast<const unsigned char *> (packed.output.data ()),
                                        packed.output.size ()),
        fields);
    if (!read.ok)
    {
        std::fprintf (stderr, "reader: %s at bit %zu\n", read.error.c_str (), read.error_bit);
    }
    FUZZ_CHECK (read.ok);
    // Without a field that carries bits the stream holds no records.
    const bool counted =
        std::any_of (fields.begin (), fields.end (),
                     [] (gps_csv_reader::csv_field f) { return f != gps_csv_reader::csv_field::dat; });
    if (!counted)
    {
        FUZZ_CHECK (packed.output.empty ());
        return 0;
    }
    std::string rendered;
    for (const gps_csv_reader::record &record : read.records)
        rendered += gps_csv_reader::text_record (record, fields);
    if (rendered != text.output)
    {
        std::fprintf (stderr, "text:\n%s\nfrom the stream:\n%s\n", text.output.c_str (), rendered.c_str ());
    }
    FUZZ_CHECK (rendered == text.output);
    return 0;
}
