// On-card layout of a FAT16 volume: the sizes, the boot sector's and the
// directory entry's fields by offset, and the little-endian loads and stores
// through which every field is read and written (no struct is laid over a
// sector: the board and the host differ in alignment and padding).
#ifndef ZENDREL_STORAGE_MOD_FILEFATFS_DISK_H
#define ZENDREL_STORAGE_MOD_FILEFATFS_DISK_H

#include <cstdint>

namespace filefatfs
{
constexpr unsigned int FAT_SECTOR_SIZE = 512;
constexpr unsigned int FAT_ENTRIES_PER_SECTOR = FAT_SECTOR_SIZE / 2;
constexpr unsigned int FAT_DIR_ENTRY_SIZE = 32;
constexpr unsigned int FAT_DIR_ENTRIES_PER_SECTOR = FAT_SECTOR_SIZE / FAT_DIR_ENTRY_SIZE;
constexpr std::uint32_t FAT_CLUSTER_LAST_VALID = 0xFFF6;
constexpr std::uint16_t FAT_CLUSTER_END = 0xFFFF;

// Boot sector (BIOS parameter block), little-endian:
//   13     sectors per cluster        14-15  reserved sectors
//   16     number of FATs             17-18  root directory entries
//   19-20  total sectors (16-bit)     22-23  sectors per FAT
//   32-35  total sectors (32-bit, when the 16-bit field is 0)
//   54-58  file-system type "FAT16"
// The names by which other volumes that a card may be formatted with tell
// themselves apart: "FAT12   " at 54 as FAT16's; "FAT32   " at 82; "EXFAT   "
// and "NTFS    " as the OEM name at 3.
constexpr unsigned int BPB_SEC_PER_CLUS = 13;
constexpr unsigned int BPB_RSVD_SEC_CNT = 14;
constexpr unsigned int BPB_NUM_FATS = 16;
constexpr unsigned int BPB_ROOT_ENT_CNT = 17;
constexpr unsigned int BPB_TOT_SEC_16 = 19;
constexpr unsigned int BPB_FAT_SZ_16 = 22;
constexpr unsigned int BPB_TOT_SEC_32 = 32;
constexpr unsigned int BS_FIL_SYS_TYPE = 54;
constexpr unsigned int BS_FIL_SYS_TYPE_32 = 82;
constexpr unsigned int BS_OEM_NAME = 3;
constexpr unsigned int FAT_FILESYS_INFO_SIZE = 64;
// Master boot record: first sector of the first partition entry, 32-bit.
constexpr unsigned int MBR_PART1_LBA = 454;

// Directory entry, 32 bytes, little-endian:
//   0-10   name, 8 + 3 characters, space padded   11  attributes
//   12     reserved (0)                           13  creation time, 10 ms units
//   14-15  creation time                          16-17  creation date
//   18-19  last access date                       20-21  first cluster, high (0)
//   22-23  last write time                        24-25  last write date
//   26-27  first cluster                          28-31  size in bytes
// Time: hour * 2048 + minute * 32 + second / 2; date: years since 1980 *
// 512 + month * 32 + day.
constexpr unsigned int DIR_NAME = 0;
constexpr unsigned int DIR_NAME_SIZE = 11;
constexpr unsigned int DIR_ATTR = 11;
constexpr unsigned int DIR_NT_RES = 12;
constexpr unsigned int DIR_CRT_TIME_TENTH = 13;
constexpr unsigned int DIR_CRT_TIME = 14;
[[maybe_unused]] constexpr unsigned int DIR_CRT_DATE = 16; // written with the time, as one word
constexpr unsigned int DIR_LST_ACC_DATE = 18;
constexpr unsigned int DIR_FST_CLUS_HI = 20;
constexpr unsigned int DIR_WRT_TIME = 22;
[[maybe_unused]] constexpr unsigned int DIR_WRT_DATE = 24; // written with the time, as one word
constexpr unsigned int DIR_FST_CLUS_LO = 26;
constexpr unsigned int DIR_FILE_SIZE = 28;
constexpr unsigned char DIR_ENTRY_FREE = 0x00;
constexpr unsigned char DIR_ENTRY_DELETED = 0xE5;
constexpr unsigned char DIR_ATTR_ARCHIVE = 0x20;
constexpr unsigned char DIR_ATTR_VOLUME_ID = 0x08;
constexpr unsigned char DIR_ATTR_DIRECTORY = 0x10;
// A long-name part: attributes read-only, hidden, system and volume label
// together (bits 6 and 7 are not looked at).
constexpr unsigned char DIR_ATTR_LONG_NAME = 0x0F;
constexpr unsigned char DIR_ATTR_LONG_NAME_MASK = 0x3F;
// What a lookup passes over. A file to open is any entry but a volume label,
// a long-name part, a directory or one with the undefined bits 6 and 7 set
// (hidden and system files included). A name to create must not be held by
// any live entry but a volume label or a long-name part.
constexpr unsigned char DIR_ATTR_SKIP_FILE = 0xC0 | DIR_ATTR_DIRECTORY | DIR_ATTR_VOLUME_ID;
constexpr unsigned char DIR_ATTR_SKIP_ANY = DIR_ATTR_VOLUME_ID;

// Long-name part (the 32 bytes before its short entry, in reverse order):
//   0      ordinal 1..20, 0x40 added on the last part   11  attributes 0x0F
//   13     checksum of the short entry's eleven name bytes
constexpr unsigned int LDIR_ORD = 0;
constexpr unsigned int LDIR_CHKSUM = 13;
constexpr unsigned char LDIR_ORD_MASK = 0x3F;
constexpr unsigned char LDIR_LAST = 0x40;
constexpr unsigned int LDIR_PARTS_MAX = 20;

inline std::uint16_t ld_word (const unsigned char *p)
{
    return static_cast<std::uint16_t> (p [0] | (p [1] << 8));
}

inline std::uint32_t ld_dword (const unsigned char *p)
{
    return static_cast<std::uint32_t> (p [0]) | (static_cast<std::uint32_t> (p [1]) << 8) |
           (static_cast<std::uint32_t> (p [2]) << 16) | (static_cast<std::uint32_t> (p [3]) << 24);
}

inline void st_word (unsigned char *p, std::uint32_t v)
{
    p [0] = static_cast<unsigned char> (v & 0xFF);
    p [1] = static_cast<unsigned char> ((v >> 8) & 0xFF);
}

inline void st_dword (unsigned char *p, std::uint32_t v)
{
    st_word (p, v & 0xFFFF);
    st_word (p + 2, v >> 16);
}
} // namespace filefatfs

#endif
