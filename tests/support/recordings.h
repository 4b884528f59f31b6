// The recorded NMEA files of the shared data, read where they are (never
// copied into the project). Tests that use them skip when they are absent.
#ifndef ZENDREL_TESTS_SUPPORT_RECORDINGS_H
#define ZENDREL_TESTS_SUPPORT_RECORDINGS_H

#include <algorithm>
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
    std::ifstream in (file, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
}

#endif
