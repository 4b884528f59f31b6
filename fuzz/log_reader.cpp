// The host tool's reading of a log file: the first byte picks the settings
// the log is read with (format, CSV encoding, compression, whether the
// settings are guessed from the file), the rest is the file. Reading gives
// a result, the damage it notes says where, every position it gives is on
// the globe, and every output form renders what was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/log_reader.h"
#include "tools/log_writer.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    using namespace zendrel_log;
    const unsigned int choice = data [0];
    const std::span<const unsigned char> file (data + 1, size - 1);
    log_settings settings;
    settings.format = static_cast<log_format> (choice & 3U);
    settings.binary = (choice & 4U) != 0;
    settings.compressed = (choice & 8U) != 0;
    settings.content = (choice & 16U) != 0 ? "lat,lon,alt,tim,dat" : "lon,lat,alt,tim";
    if ((choice & 32U) != 0)
        settings = guess_settings (file, settings);

    named_log log{"FUZZ.TXT", read_log (file, settings)};
    for (const damage &d : log.data.damages)
        FUZZ_CHECK (!d.where.empty () && !d.what.empty ());
    for (const track_point &p : log.data.points)
    {
        if (p.lat)
            FUZZ_CHECK (*p.lat >= -90.0 && *p.lat <= 90.0);
        if (p.lon)
            FUZZ_CHECK (*p.lon >= -180.0 && *p.lon <= 180.0);
    }
    const std::vector<named_log> logs{log};
    static_cast<void> (write_text (logs));
    static_cast<void> (write_text (logs, true));
    static_cast<void> (write_csv (logs));
    static_cast<void> (write_kml (logs, "fuzz"));
    static_cast<void> (write_gpx (logs, "fuzz"));
    static_cast<void> (write_svg (logs, "fuzz"));
    static_cast<void> (write_geojson (logs));
    return 0;
}
