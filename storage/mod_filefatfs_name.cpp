// 8.3 names: matching a name against a short entry, the rules a name to
// create must follow, the entry's name field and the checksum a long name
// carries of it.
#include "storage/mod_filefatfs_int.h"

namespace filefatfs
{
static unsigned char fat_upper (char c)
{
    const auto u = static_cast<unsigned char> (c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char> (u - ('a' - 'A')) : u;
}

// 8.3 comparison, a-z folded on both sides; characters after the third of
// the extension are not looked at.
boolean fat_file_name_match (const char *filename, const unsigned char *entry)
{
    unsigned int i = 0;
    for (unsigned int k = 0; k < 8; k++)
    {
        if (filename [i] != '\0' && filename [i] != '.')
        {
            if (fat_upper (filename [i]) != fat_upper (static_cast<char> (entry [k])))
                return FALSE;
            i++;
        }
        else if (entry [k] != ' ')
        {
            return FALSE;
        }
    }
    if (filename [i] != '\0')
        i++;
    for (unsigned int k = 8; k < DIR_NAME_SIZE; k++)
    {
        if (filename [i] != '\0')
        {
            if (fat_upper (filename [i]) != fat_upper (static_cast<char> (entry [k])))
                return FALSE;
            i++;
        }
        else if (entry [k] != ' ')
        {
            return FALSE;
        }
    }
    return TRUE;
}

static boolean fat_file_name_char_allowed (char c)
{
    const auto u = static_cast<unsigned char> (c);
    if (u <= ' ' || u == 0x7F)
        return FALSE;
    for (const char *bad = "\"*+,/:;<=>?[\\]|"; *bad != '\0'; bad++)
        if (c == *bad)
            return FALSE;
    return TRUE;
}

// Only names that make a valid short entry are created: a base of one to
// eight characters, an extension whose first three characters are kept,
// none of the characters a short name may not hold.
fat_error_t fat_file_name_check (const char *filename)
{
    if (filename [0] == '.')
        return FAT_ERROR_NO_NAME;
    if (static_cast<unsigned char> (filename [0]) == DIR_ENTRY_DELETED)
        return FAT_ERROR_BAD_CHARACTER;
    unsigned int i = 0;
    for (; filename [i] != '\0' && filename [i] != '.'; i++)
    {
        if (!fat_file_name_char_allowed (filename [i]))
            return FAT_ERROR_BAD_CHARACTER;
        if (i == 8)
            return FAT_ERROR_NAME_LONG;
    }
    if (filename [i] == '.')
    {
        i++;
        for (unsigned int k = 0; k < 3 && filename [i] != '\0'; k++, i++)
            if (filename [i] == '.' || !fat_file_name_char_allowed (filename [i]))
                return FAT_ERROR_BAD_CHARACTER;
    }
    return FAT_ERROR_NONE;
}

void fat_file_name_encode (const char *filename, unsigned char *name)
{
    unsigned int i = 0;
    for (unsigned int k = 0; k < DIR_NAME_SIZE; k++)
    {
        if (k == 8)
        {
            if (filename [i] == '\0')
            {
                name [k] = ' ';
                continue;
            }
            i++;
        }
        if (filename [i] == '\0' || (filename [i] == '.' && k < 8))
        {
            name [k] = ' ';
        }
        else
        {
            name [k] = fat_upper (filename [i]);
            i++;
        }
    }
}

// Checksum of a short name that its long-name parts carry.
unsigned char fat_file_name_checksum (const unsigned char *name)
{
    unsigned int sum = 0;
    for (unsigned int k = 0; k < DIR_NAME_SIZE; k++)
        sum = (((sum & 1) << 7) + (sum >> 1) + name [k]) & 0xFF;
    return static_cast<unsigned char> (sum);
}
} // namespace filefatfs
