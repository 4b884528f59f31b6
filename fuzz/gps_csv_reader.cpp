// The host reader of the binary CSV stream: the content setting up to the
// first LF (cut to the 31 characters a setting holds), the stream after it.
// Reading gives a result, the records before a damaged one come back, and
// every record renders as a text line of the logger's shape.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tools/gps_csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    const unsigned char *lf = static_cast<const unsigned char *> (std::memchr (data, '\n', size));
    const std::size_t setting_length = (lf != nullptr) ? static_cast<std::size_t> (lf - data) : size;
    const std::string_view setting (reinterpret_cast<const char *> (data),
                                    std::min<std::size_t> (setting_length, 31));
    const std::size_t skip = std::min (setting_length + 1, size);

    const std::vector<gps_csv_reader::csv_field> fields = gps_csv_reader::parse_content (setting);
    FUZZ_CHECK (fields.size () <= 5);
    const std::span<const unsigned char> stream (data + skip, size - skip);
    const gps_csv_reader::read_result read = gps_csv_reader::read_stream (stream, fields);
    FUZZ_CHECK (read.ok || read.error_bit <= stream.size () * 8);
    FUZZ_CHECK (read.ok || !read.error.empty ());
    for (const gps_csv_reader::record &record : read.records)
    {
        FUZZ_CHECK (record.secs < 86400U);
        FUZZ_CHECK (record.lat.major <= 90U && record.lon.major <= 180U);
        FUZZ_CHECK (record.lat.minor <= 999999U && record.lon.minor <= 999999U);
        const std::string line = gps_csv_reader::text_record (record, fields);
        FUZZ_CHECK (line.size () >= 2 && line.compare (line.size () - 2, 2, "\r\n") == 0);
        FUZZ_CHECK (line.find_first_not_of ("0123456789.,-") == line.size () - 2);
    }
    return 0;
}
