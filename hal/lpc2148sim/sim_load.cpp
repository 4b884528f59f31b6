// The images the model reads: the Intel HEX file that would be flashed, and
// the ELF beside it for its symbol table only.
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "hal/lpc2148sim/sim.h"

namespace
{
int sim_hex_digit (char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Builds the value byte by byte, so the host's byte order and alignment do not matter. Nothing is
// checked here: the caller must know that at + 3 lies inside data. Each byte is widened first,
// since shifting a promoted int by 24 could reach its sign bit.
std::uint32_t sim_le32 (const std::vector<unsigned char> &data, std::size_t at)
{
    return static_cast<std::uint32_t> (data [at]) | (static_cast<std::uint32_t> (data [at + 1]) << 8) |
           (static_cast<std::uint32_t> (data [at + 2]) << 16) |
           (static_cast<std::uint32_t> (data [at + 3]) << 24);
}

std::uint16_t sim_le16 (const std::vector<unsigned char> &data, std::size_t at)
{
    return static_cast<std::uint16_t> (data [at] | (data [at + 1] << 8));
}
} // namespace

// On failure flash may already be resized and partly filled, so its contents count only when true
// is returned; error is written only on failure.
bool sim_hex_load (const std::string &path, std::vector<unsigned char> &flash, std::string &error)
{
    std::ifstream in (path);
    if (!in)
    {
        error = "cannot read the image '" + path + "'";
        return false;
    }
    // Erased flash reads as 0xFF, so addresses that no record covers keep that value.
    flash.assign (SIM_FLASH_SIZE, 0xFF);
    std::uint32_t upper = 0;
    std::string line;
    unsigned int number = 0;
    bool ended = false;
    while (std::getline (in, line))
    {
        number++;
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        if (line.empty ())
            continue;
        const std::string where = path + ":" + std::to_string (number) + ": ";
        if (ended)
        {
            error = where + "a record after the end-of-file record";
            return false;
        }
        // The shortest record is a colon and five bytes (count, two of address, type, checksum),
        // 11 characters. This check is what lets bytes [0] to bytes [3] be read below.
        if (line [0] != ':' || line.size () < 11 || (line.size () - 1) % 2 != 0)
        {
            error = where + "not an Intel HEX record";
            return false;
        }
        std::vector<unsigned char> bytes;
        for (std::size_t i = 1; i + 1 < line.size (); i += 2)
        {
            const int high = sim_hex_digit (line [i]);
            const int low = sim_hex_digit (line [i + 1]);
            if (high < 0 || low < 0)
            {
                error = where + "not a hexadecimal digit";
                return false;
            }
            bytes.push_back (static_cast<unsigned char> (high * 16 + low));
        }
        unsigned int sum = 0;
        for (const unsigned char b : bytes)
            sum += b;
        // The checksum byte makes the whole record sum to 0 modulo 256: for :00000001FF the sum is
        // 0x01 + 0xFF = 0x100, whose low byte is 0.
        if ((sum & 0xFF) != 0)
        {
            error = where + "checksum wrong";
            return false;
        }
        const std::size_t count = bytes [0];
        // Four header bytes and the checksum surround the data. Once this holds, bytes [4 + i] is
        // in range for each i below count.
        if (bytes.size () != count + 5)
        {
            error = where + "length wrong";
            return false;
        }
        const std::uint32_t offset = (static_cast<std::uint32_t> (bytes [1]) << 8) | bytes [2];
        const unsigned char type = bytes [3];
        if (type == 0x00)
        {
            for (std::size_t i = 0; i < count; i++)
            {
                // Summed in 64 bits: with upper at 0xFFFF0000 and offset 0xFFFF, the second byte
                // lands at 0x100000000, which in 32 bits would wrap to 0 and pass the range check.
                const std::uint64_t address = static_cast<std::uint64_t> (upper) + offset + i;
                if (address >= SIM_FLASH_SIZE)
                {
                    error = where + "data beyond the 512 KiB of flash";
                    return false;
                }
                flash [static_cast<std::size_t> (address)] = bytes [4 + i];
            }
        }
        else if (type == 0x01)
        {
            // Reading goes on, so that a later record is reported as an error; blank lines are
            // still skipped.
            ended = true;
        }
        else if (type == 0x02 && count == 2)
        {
            // A segment base, in units of 16 bytes: 0x1000 gives 0x10000. It replaces any base set
            // by a type 0x04 record, and the other way round.
            upper = ((static_cast<std::uint32_t> (bytes [4]) << 8) | bytes [5]) << 4;
        }
        else if (type == 0x04 && count == 2)
        {
            upper = ((static_cast<std::uint32_t> (bytes [4]) << 8) | bytes [5]) << 16;
        }
        else if ((type == 0x03 || type == 0x05) && count == 4)
        {
            // The start address: the chip starts at 0 whatever it says.
        }
        else
        {
            error = where + "unknown record type";
            return false;
        }
    }
    // A file cut off between two records has only valid lines; the missing end record is what
    // gives it away.
    if (!ended)
    {
        error = path + ": no end-of-file record";
        return false;
    }
    return true;
}

// The LPC2000 boot loader starts user code only if the eight exception vectors sum to zero modulo
// 2^32, and the unsigned sum wraps the same way. Fully erased flash gives 0xFFFFFFF8 and is
// refused. flash must hold at least 32 bytes.
bool sim_vectors_valid (const std::vector<unsigned char> &flash)
{
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 0x20; at += 4)
        sum += sim_le32 (flash, at);
    return sum == 0;
}

// Appends to symbols without clearing it. Only the first symbol table is used, and entries without
// a usable name are left out silently.
bool sim_elf_symbols (const std::string &path, std::vector<sim_symbol_t> &symbols, std::string &error)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
    {
        error = "cannot read the ELF file '" + path + "'";
        return false;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<unsigned char> data ((std::istreambuf_iterator<char> (in)),
                                           std::istreambuf_iterator<char> ());
    // 52 bytes is the size of the ELF32 header, so the fixed header offsets read below are inside
    // the file.
    if (data.size () < 52 || std::memcmp (data.data (), "\177ELF", 4) != 0 || data [4] != 1 || data [5] != 1)
    {
        error = "'" + path + "' is no 32-bit little-endian ELF file";
        return false;
    }
    const std::uint32_t shoff = sim_le32 (data, 32);
    const std::uint16_t shentsize = sim_le16 (data, 46);
    const std::uint16_t shnum = sim_le16 (data, 48);
    // An ELF32 section header takes 40 bytes; larger entries are accepted because shentsize is
    // used as the stride. The 64-bit arithmetic keeps a huge shoff from wrapping past the check.
    if (shentsize < 40 ||
        static_cast<std::uint64_t> (shoff) + static_cast<std::uint64_t> (shnum) * shentsize > data.size ())
    {
        error = "'" + path + "': section headers out of the file";
        return false;
    }
    // field is a byte offset within the section header: 4 type, 16 file offset, 20 size, 24 link.
    // index must be below shnum.
    auto section = [&] (unsigned int index, unsigned int field)
    { return sim_le32 (data, shoff + static_cast<std::size_t> (index) * shentsize + field); };
    for (unsigned int s = 0; s < shnum; s++)
    {
        if (section (s, 4) != 2) // SHT_SYMTAB
            continue;
        const std::uint32_t offset = section (s, 16);
        const std::uint32_t size = section (s, 20);
        const std::uint32_t link = section (s, 24);
        // A symbol table's link is the index of its string table. A bad link or range leaves the
        // loop and ends in the "no symbol table" error.
        if (link >= shnum)
            break;
        const std::uint32_t str_offset = section (link, 16);
        const std::uint32_t str_size = section (link, 20);
        if (static_cast<std::uint64_t> (offset) + size > data.size () ||
            static_cast<std::uint64_t> (str_offset) + str_size > data.size ())
            break;
        // Entries are 16 bytes, and a shorter remainder is ignored: a size of 40 yields the
        // entries at 0 and 16.
        for (std::uint32_t at = offset; at + 16 <= offset + size; at += 16)
        {
            const std::uint32_t name = sim_le32 (data, at);
            if (name >= str_size)
                continue;
            sim_symbol_t symbol;
            const char *text = reinterpret_cast<const char *> (data.data () + str_offset + name);
            // The length is capped at the end of the string table, so a name without a terminator
            // does not run past it.
            symbol.name.assign (text, strnlen (text, str_size - name));
            if (symbol.name.empty ())
                continue;
            symbol.value = sim_le32 (data, at + 4);
            symbol.size = sim_le32 (data, at + 8);
            // The low four bits hold the type, the high four the binding: 0x12 is a global
            // function and gives 2.
            symbol.function = (data [at + 12] & 0x0F) == 2; // STT_FUNC
            int status = 0;
            // The demangler returns a malloc'd buffer, hence std::free. For names that are not
            // mangled, such as main, it sets a nonzero status and the raw name is used instead.
            std::unique_ptr<char, void (*) (void *)> plain (
                abi::__cxa_demangle (symbol.name.c_str (), nullptr, nullptr, &status), std::free);
            symbol.plain = (status == 0 && plain) ? std::string (plain.get ()) : symbol.name;
            symbols.push_back (symbol);
        }
        return true;
    }
    error = "'" + path + "' has no symbol table";
    return false;
}
