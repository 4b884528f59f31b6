// The recorded NMEA files of the shared data, read where they are (never
// copied into the project). Tests that use them skip when they are absent.
#ifndef ZENDREL_TESTS_SUPPORT_RECORDINGS_H
#define ZENDREL_TESTS_SUPPORT_RECORDINGS_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

inline std::filesystem::path recordings_dir ()
{
    return std::filesystem::path (ZENDREL_SHARED_DATA) / "nmea";
}

// The recordings (.log, .txt, .nmea) in name order; empty when the shared
// data is not present.
inline std::vector<std::filesystem::path> recorded_nmea_files ()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator (recordings_dir (), ec))
    {
        const std::string ext = entry.path ().extension ().string ();
        if (entry.is_regular_file () && (ext == ".log" || ext == ".txt" || ext == ".nmea"))
            files.push_back (entry.path ());
    }
    std::sort (files.begin (), files.end ());
    return files;
}

// A file's bytes, exactly.
inline std::string read_whole_file (const std::filesystem::path &file)
{
    // In large pieces: a character at a time costs about half a second a
    // megabyte under the i386 emulator.
    std::ifstream in (file, std::ios::binary);
    std::string bytes;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size (file, ec);
    if (!ec)
        bytes.reserve (static_cast<std::size_t> (size));
    char piece [65536];
    while (in.read (piece, sizeof piece) || in.gcount () > 0)
        bytes.append (piece, static_cast<std::size_t> (in.gcount ()));
    return bytes;
}

#endif
