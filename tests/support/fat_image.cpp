/*
 * Runs the FAT tools as child processes and turns their exit status and output into values that
 * tests can compare. make creates an image and hands back its path and first sector; the other
 * operations start from these two and keep nothing else, so each sees the image file as it is at
 * that moment. Partition table and raw directory entries are handled without the tools, by reading
 * and writing the file at byte offsets. The text that fsck_clean collects is what free_clusters
 * and power_cut_damage take apart, so both depend on the wording of fsck.fat.
 */
#include "fat_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "process.h"

namespace
{
// Looks in fixed directories instead of PATH, since the sbin directories are often missing from an
// ordinary user's PATH. The first executable match wins; an empty string means the tool was not
// found, which fat_tools_available tests for.
std::string tool_path (const std::string &name)
{
    for (const char *dir :
         {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/", "/usr/local/bin/", "/usr/local/sbin/"})
    {
        const std::string path = std::string (dir) + name;
        if (::access (path.c_str (), X_OK) == 0)
            return path;
    }
    return {};
}

// args is a copy, so the program's path can be put in front as its first element. LC_ALL=C keeps
// the messages untranslated; the functions that search the output for English text need that.
process_result tool (const std::string &name, std::vector<std::string> args, const std::string &input = {})
{
    args.insert (args.begin (), tool_path (name));
    return run_process (args, input, {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1", "LC_ALL=C"});
}

std::string temp_root ()
{
    // An empty TMPDIR counts as unset; otherwise the temporary names would land directly under the
    // root directory.
    const char *tmp = std::getenv ("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}
} // namespace

std::vector<fat_geometry> fat_geometries ()
{
    // The sizes grow with the clusters because FAT16 needs at least 4085 of them: 2300 KB is 4600
    // sectors of one cluster each, 134600 KB is 269200 sectors or about 4200 clusters of 64. A
    // total above 65535 sectors, such as 33800 KB with 67600, needs the 32-bit field. Keep both
    // limits in mind when changing a row.
    return {
        {"1 sector per cluster, 1 FAT, 16 root entries, 16-bit total", 1, 1, 16, 2300, 0},
        {"2 sectors per cluster, 2 FATs, 512 root entries", 2, 2, 512, 4400, 0},
        {"4 sectors per cluster, 2 FATs, 64 root entries, partition at 63", 4, 2, 64, 8600, 63},
        {"16 sectors per cluster, 1 FAT, 32-bit total", 16, 1, 128, 33800, 0},
        {"64 sectors per cluster, 2 FATs, 32-bit total, partition at 2048", 64, 2, 512, 134600, 2048},
    };
}

temp_dir::temp_dir ()
{
    // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds
    // the real name.
    std::string pattern = temp_root () + "/zendrel-XXXXXX";
    if (::mkdtemp (pattern.data ()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir ()
{
    // With an error code, remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all (path_, ignored);
}

bool fat_tools_available ()
{
    return !tool_path ("mkfs.fat").empty () && !tool_path ("fsck.fat").empty () &&
           !tool_path ("mcopy").empty () && !tool_path ("mdir").empty ();
}

fat_image fat_image::make (const std::string &path, const fat_geometry &g, std::string *error)
{
    std::vector<std::string> args{"-C",
                                  "-F",
                                  "16",
                                  "-s",
                                  std::to_string (g.sectors_per_cluster),
                                  "-f",
                                  std::to_string (g.fats),
                                  "-r",
                                  std::to_string (g.root_entries)};
    if (g.offset != 0)
    {
        args.push_back ("--offset");
        args.push_back (std::to_string (g.offset));
    }
    args.push_back (path);
    args.push_back (std::to_string (g.size_kb));
    const process_result made = tool ("mkfs.fat", args);
    fat_image image;
    if (!made.exited || made.status != 0)
    {
        if (error != nullptr)
            *error = made.out + made.err;
        return image;
    }
    // The path is set only after mkfs.fat has succeeded, because an empty path is the sign of
    // failure, and before the poke calls, because they open the file by it.
    image.path = path;
    image.offset = g.offset;
    if (g.offset != 0)
    {
        // One partition entry (type 0x06, FAT16) and the signature.
        std::string entry (16, '\0');
        entry [4] = '\x06';
        const std::uint32_t count = g.size_kb * 2;
        for (int i = 0; i < 4; i++)
        {
            // Both numbers are stored lowest byte first: start sector 2048 (0x800) becomes 00 08
            // 00 00. The count is in sectors, two per KB.
            entry [8 + i] = static_cast<char> ((g.offset >> (8 * i)) & 0xFF);
            entry [12 + i] = static_cast<char> ((count >> (8 * i)) & 0xFF);
        }
        // The first slot of the table is at byte 446 and the signature fills the last two bytes of
        // sector 0, which lies before the volume.
        image.poke (446, entry);
        image.poke (510, "\x55\xAA");
    }
    return image;
}

std::string fat_image::mtools_name () const
{
    if (offset == 0)
        return path;
    // Widened before the multiplication so that a large offset cannot overflow 32 bits. Sector 63
    // gives "@@32256".
    return path + "@@" + std::to_string (static_cast<std::uint64_t> (offset) * 512);
}

bool fat_image::fsck_clean (std::string *report) const
{
    std::string target = path;
    std::string copy;
    if (offset != 0)
    {
        // fsck.fat reads a whole device: check a copy of the volume.
        copy = path + ".volume";
        // Both streams close at the end of this block, so the copy is complete on disk before
        // fsck.fat opens it.
        std::ifstream in (path, std::ios::binary);
        in.seekg (static_cast<std::streamoff> (offset) * 512);
        std::ofstream out (copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf ();
        target = copy;
    }
    const process_result checked = tool ("fsck.fat", {"-n", target});
    if (!copy.empty ())
        std::remove (copy.c_str ());
    if (report != nullptr)
        *report = checked.out + checked.err;
    return checked.exited && checked.status == 0;
}

std::optional<std::string> fat_image::read (const std::string &name) const
{
    // The target "-" sends the file to standard output. An empty file gives an empty string; a
    // missing file and a failing tool both give nothing.
    const process_result got = tool ("mcopy", {"-n", "-i", mtools_name (), "::" + name, "-"});
    if (!got.exited || got.status != 0)
        return std::nullopt;
    return got.out;
}

bool fat_image::write (const std::string &name, const std::string &content) const
{
    std::string local = temp_root () + "/zendrel-mcopy-XXXXXX";
    const int fd = ::mkstemp (local.data ());
    if (fd < 0)
        return false;
    ::close (fd);
    {
        // mkstemp only reserved the name. The inner block closes the stream, so mcopy finds the
        // whole content.
        std::ofstream out (local, std::ios::binary | std::ios::trunc);
        out << content;
    }
    const process_result put = tool ("mcopy", {"-n", "-i", mtools_name (), local, "::" + name});
    std::remove (local.c_str ());
    return put.exited && put.status == 0;
}

std::vector<std::string> fat_image::list () const
{
    const process_result got = tool ("mdir", {"-b", "-i", mtools_name (), "::"});
    std::vector<std::string> names;
    std::istringstream lines (got.out);
    std::string line;
    while (std::getline (lines, line))
    {
        // A line such as "::/LOG.TXT" yields "LOG.TXT"; others are dropped. If mdir fails, the
        // list is simply empty.
        const std::string prefix = "::/";
        if (line.compare (0, prefix.size (), prefix) == 0)
            names.push_back (line.substr (prefix.size ()));
    }
    return names;
}

std::string fat_image::listing () const
{
    return tool ("mdir", {"-i", mtools_name (), "::"}).out;
}

std::optional<std::string> fat_image::root_entry (const std::string &name) const
{
    // The name as the entry holds it: 8 + 3 characters, padded with spaces.
    const std::size_t dot = name.find ('.');
    std::string stored = name.substr (0, dot);
    // resize pads a short part and cuts a long one: LOG.TXT becomes LOG, five spaces and TXT. The
    // comparison is exact, so name must be in upper case as on the volume.
    stored.resize (8, ' ');
    std::string ext = dot == std::string::npos ? "" : name.substr (dot + 1);
    ext.resize (3, ' ');
    stored += ext;
    const std::uint64_t volume = static_cast<std::uint64_t> (offset) * 512U;
    const std::string boot = bytes (volume, 512);
    if (boot.size () < 512)
        return std::nullopt;
    // Little-endian 16-bit field. The casts keep a byte of 0x80 or more from being sign-extended
    // where char is signed.
    const auto word = [&boot] (std::size_t at)
    {
        return static_cast<unsigned int> (static_cast<unsigned char> (boot [at]) |
                                          static_cast<unsigned char> (boot [at + 1]) << 8);
    };
    const unsigned int sector = word (11);
    // The root directory follows the reserved sectors and all FAT copies: 1 reserved sector and 2
    // FATs of 17 sectors put it at sector 35, byte 17920 of the volume with 512-byte sectors.
    const unsigned int root_start = word (14) + static_cast<unsigned char> (boot [16]) * word (22);
    const std::string root =
        bytes (volume + static_cast<std::uint64_t> (root_start) * sector, word (17) * 32U);
    // A first byte of zero marks the end of the used entries. The size test stops the loop when
    // the image ended early and bytes returned less than asked.
    for (std::size_t at = 0; at + 32 <= root.size () && root [at] != '\0'; at += 32)
        if (root.compare (at, 11, stored) == 0)
            return root.substr (at, 32);
    return std::nullopt;
}

long fat_image::free_clusters () const
{
    std::string report;
    fsck_clean (&report);
    // "...: N files, USED/TOTAL clusters"
    const std::size_t comma = report.rfind (", ");
    // Searched from the end, because the image's path earlier in the report can hold slashes too.
    // "3 files, 12/4500 clusters" gives 4500 - 12 = 4488; without such a line the result is -1.
    const std::size_t slash = report.rfind ('/');
    const std::size_t end = report.rfind (" clusters");
    if (comma == std::string::npos || slash == std::string::npos || end == std::string::npos)
        return -1;
    const long used = std::stol (report.substr (comma + 2, slash - comma - 2));
    const long total = std::stol (report.substr (slash + 1, end - slash - 1));
    return total - used;
}

std::string fat_image::bytes (std::uint64_t at, std::size_t length) const
{
    std::ifstream in (path, std::ios::binary);
    in.seekg (static_cast<std::streamoff> (at));
    std::string data (length, '\0');
    in.read (data.data (), static_cast<std::streamsize> (length));
    // A read past the end returns only what was there, and an unreadable file gives an empty
    // string, so callers must check the size.
    data.resize (static_cast<std::size_t> (in.gcount ()));
    return data;
}

void fat_image::poke (std::uint64_t at, const std::string &data) const
{
    // Opening for reading and writing keeps the rest of the image; out alone would truncate it.
    std::fstream io (path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp (static_cast<std::streamoff> (at));
    io.write (data.data (), static_cast<std::streamsize> (data.size ()));
}

std::string power_cut_damage (const std::string &report)
{
    static const char *const acceptable [] = {
        "fsck.fat ",
        "Reclaimed ",
        "FATs differ but appear to be intact.",
        "  Using first FAT.",
        "Leaving filesystem unchanged.",
        "  Truncating file to ", // after the "chain length is >" line
        "/",                     // the path of the file the next lines are about
    };
    std::istringstream lines (report);
    std::string line, damage;
    while (std::getline (lines, line))
    {
        // Works as a list of what is allowed: a line that nothing here recognises counts as
        // damage, so new wording in fsck.fat fails a test instead of passing unseen.
        bool fine = line.empty () || line.find (" clusters") != std::string::npos;
        for (const char *prefix : acceptable)
            fine = fine || line.rfind (prefix, 0) == 0;
        // The "> " decides: "File size is 1200 bytes, cluster chain length is > 2048 bytes."
        // passes, while the same line without it means the chain is too short and is returned.
        fine = fine || (line.rfind ("  File size is ", 0) == 0 &&
                        line.find ("cluster chain length is > ") != std::string::npos);
        if (!fine)
            damage += line + "\n";
    }
    return damage;
}
