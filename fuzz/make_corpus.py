#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under fuzz/corpus/<target>/.

Everything is made here: NMEA sentences with their checksums, settings
text, small FAT16 volumes laid out byte by byte, bit-packed CSV streams and
LZARI streams (compressed by the firmware's own encoder, the program
fuzz_lzari_pack of the fuzz build, given as the first argument).

    fuzz/make_corpus.py build/fuzz/fuzz/fuzz_lzari_pack
"""
import os
import random
import shutil
import struct
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(ROOT, target, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------
# NMEA

def nmea(body):
    s = 0
    for c in body.encode("latin-1"):
        s ^= c
    return "$%s*%02X" % (body, s)


SENTENCES = [
    "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
    "GPGGA,123520.00,4807.0390,N,01131.0010,E,1,08,0.9,546.0,M,46.9,M,,",
    "GPGGA,123521,3351.1234,S,15112.5678,W,2,10,1.0,-12.5,M,,M,,",
    "GPGGA,235959.999,8959.9999,N,17959.9999,E,1,04,2.0,32767,M,0,M,,",
    "GPGGA,000000,0000.0000,N,00000.0000,E,0,00,,,M,,M,,",
    "GPGGA,,,,,,0,,,,,,,,",
    "GPZDA,123519.00,15,12,2026,00,00",
    "GPZDA,235959,31,12,2069,,",
    "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W",
    "GPRMC,123519,V,,,,,,,151226,,,N",
    "GPGLL,4807.038,N,01131.000,E,123519,A,A",
    "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
    "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
    "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A",
    "GPTXT,01,01,02,ANTENNA OK",
    "GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
    "GLGSV,1,1,02,65,10,100,30,66,20,200,35",
]


def gps_lines(extra=()):
    lines = [nmea(s) + "\r" for s in SENTENCES]
    lines += list(extra)
    return "\n".join(lines) + "\n"


def gps_corpus():
    track = []
    for i in range(12):
        lat = 4807.038 + i * 0.0123
        lon = 1131.0 - i * 0.0456
        alt = 545.4 + (i % 3) - 1
        t = "1235%02d" % (19 + i) if 19 + i < 60 else "1236%02d" % (19 + i - 60)
        track.append(nmea("GPGGA,%s,%09.4f,N,%010.4f,E,1,08,0.9,%.1f,M,46.9,M,," % (t, lat, lon, alt)) + "\r")
        track.append(nmea("GPZDA,%s.00,15,12,2026,00,00" % t) + "\r")
    track = "\n".join(track) + "\n"
    damaged = [
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r",
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
        nmea("GPGGA,123519,4807.038,N,01131.000,E") + "\r",
        "x" * 120,
        "$" * 96,
        nmea("GPGGA,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30"),
        "",
        "\r",
        "$GP\x00GGA",
    ]
    settings = [
        ("raw", 0, ""),
        ("nmea_all", 1, "***"),
        ("nmea_gga_zda", 1, "gga,zda"),
        ("nmea_rmc", 1, "rmc,gsv,vtg,gll,gsa"),
        ("kml", 2, ""),
        ("csv_all", 3, "lat,lon,alt,tim,dat"),
        ("csv_default", 3, "lon,lat,alt,tim"),
        ("csv_time", 3, "tim"),
        ("csv_alt_twice", 3, "alt,alt,lat"),
        ("csv_date", 3, "dat"),
        ("csv_long_names", 3, "latitude,longitude,altitude"),
        # Every GNSS talker taken (format_talkers = any).
        ("nmea_all_any_talker", 1 | 16, "***"),
        ("kml_any_talker", 2 | 16, ""),
        ("csv_all_any_talker", 3 | 16, "lat,lon,alt,tim,dat"),
    ]
    for name, fmt, setting in settings:
        put("gps_format", name, chr(fmt) + setting + "\n" + gps_lines(damaged))
        put("gps_format", name + "_track", chr(fmt | 8) + setting + "\n" + track)


# ---------------------------------------------------------------------------
# Settings

SETTINGS_TEXT = """# settings written by hand
debug = n
interval = 1
format = kml
format_nmea_sentences = gga,zda
format_csv_content = lon,lat,alt,tim
format_csv_encoding = text
mode = file
mode_file_buffer_size = 512
mode_file_buffer_timeout_normal = 0
mode_file_buffer_timeout_quiet = 0
mode_pass_serial_speed = 0
compress = n
update_rtc = n
"""


def config_input(flags, args, text):
    body = "".join(a + "\0" for a in args) + "\0"
    return chr(flags) + body + text


def config_corpus():
    put("config", "file_host", config_input(1, [], SETTINGS_TEXT))
    put("config", "file_image", config_input(3, [], SETTINGS_TEXT.replace("\n", "\r\n")))
    put("config", "no_file_host", config_input(0, [], ""))
    put("config", "no_file_nowrite", config_input(4 | 2, [], ""))
    put("config", "csv_binary", config_input(1, ["--cfg_format=csv", "--cfg_format_csv_encoding=binary"],
                                             "format_csv_content = lat,lon,alt,tim,dat\nMODE = file,pass\n"))
    put("config", "units", config_input(3, ["--cfg_interval=1m30s", "--cfg_mode_file_buffer_size=2k"],
                                        "mode_file_buffer_timeout_normal = 1h\rmode_file_buffer_timeout_quiet=-5+10\r"
                                        "compress = yes\rupdate_rtc = TRUE\r"))
    put("config", "refused", config_input(1, ["--cfg_nosuch=1", "--cfg_format"],
                                          "interval = 0\nmode_file_buffer_size = 999999999g\n"))
    put("config", "comments", config_input(1, ["--cfg-nowrite", "-x", "--cfg_debug=n"],
                                           "# comment = 1\n\n   \t\nformat=nmea # trailing\n"
                                           "format_nmea_sentences = ***,gga,zda,rmc,gsv,gsa,gll,vtg,oth\n"))
    put("config", "nul", config_input(1, [], "format = raw\n\0interval = 2\n"))
    put("config", "long_line", config_input(1, ["--cfg_format_csv_content=" + "lat," * 20],
                                            "format_csv_content = " + "x" * 300 + "\n"))
    put("config", "big", config_input(3, [], "# " + "filler " * 3600 + "\ninterval = 7\n"))


# ---------------------------------------------------------------------------
# FAT16 volumes

def dir_entry(name, attr, cluster, size, raw_name=None):
    n = raw_name if raw_name is not None else short_name(name)
    return n + struct.pack("<BBBHHHHHHHI", attr, 0, 0, 0x6000, 0x5B8F, 0x5B8F, 0, 0x6000, 0x5B8F, cluster, size)


def short_name(name):
    base, _, ext = name.partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode("latin-1")


def lfn_entries(long_name, short):
    s = 0
    for c in short:
        s = (((s & 1) << 7) + (s >> 1) + c) & 0xFF
    chars = [ord(c) for c in long_name] + [0]
    while len(chars) % 13:
        chars.append(0xFFFF)
    parts = [chars[i:i + 13] for i in range(0, len(chars), 13)]
    out = []
    for i, p in enumerate(parts):
        order = i + 1 + (0x40 if i == len(parts) - 1 else 0)
        e = bytes([order]) + struct.pack("<5H", *p[0:5]) + bytes([0x0F, 0, s]) + struct.pack("<6H", *p[5:11])
        e += b"\0\0" + struct.pack("<2H", *p[11:13])
        out.append(e)
    return list(reversed(out))


def fat_volume(files, spc=1, nfats=1, root_entries=16, fat_sectors=1, total=96, hidden=0, extra=(),
               chain_damage=None):
    """files: (name, attr, content); extra: raw directory entries appended."""
    boot = bytearray(512)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"MKCORPUS"
    struct.pack_into("<HBHBHHBHHHI", boot, 11, 512, spc, 1, nfats, root_entries, total if total < 65536 else 0,
                     0xF8, fat_sectors, 32, 2, hidden)
    struct.pack_into("<I", boot, 32, total if total >= 65536 else 0)
    boot[36] = 0x80
    boot[38] = 0x29
    boot[43:54] = b"NO NAME    "
    boot[54:62] = b"FAT16   "
    boot[510:512] = b"\x55\xAA"
    fat = [0xFFF8, 0xFFFF] + [0] * (fat_sectors * 256 - 2)
    root = bytearray()
    data = bytearray()
    cluster = 2
    cluster_bytes = 512 * spc
    for name, attr, content in files:
        first = 0
        if content:
            n = (len(content) + cluster_bytes - 1) // cluster_bytes
            first = cluster
            for k in range(n):
                fat[cluster + k] = cluster + k + 1 if k < n - 1 else 0xFFFF
            cluster += n
            data += content + b"\0" * (n * cluster_bytes - len(content))
        if isinstance(name, tuple):
            long_name, short = name
            for e in lfn_entries(long_name, short_name(short)):
                root += e
            name = short
        root += dir_entry(name, attr, first, len(content) if attr & 0x10 == 0 else 0)
    for e in extra:
        root += e
    if chain_damage:
        chain_damage(fat)
    fat_bytes = b"".join(struct.pack("<H", v) for v in fat)
    root_sectors = (root_entries * 32 + 511) // 512
    root += b"\0" * (root_sectors * 512 - len(root))
    image = bytes(boot) + fat_bytes * nfats + bytes(root) + bytes(data)
    return image


def fat_input(image, ops, size_sectors):
    # Trailing zero sectors come from the padding byte instead of the input.
    end = len(image)
    while end >= 512 and not any(image[end - 512:end]):
        end -= 512
    image = image[:end]
    pad = max(0, (size_sectors - (end + 511) // 512 + 7) // 8)
    assert pad < 256
    return bytes([pad]) + bytes(ops) + image


def op(kind, arg):
    return (kind << 5) | arg


READ_ALL = [op(0, i) for i in range(8)] + [op(7, 0)] + [op(0, i) for i in range(6)]
WRITE_NEW = [op(1, 7), op(2, 20), op(2, 31), op(6, 0), op(2, 5), op(3, 0), op(7, 0), op(0, 7), op(4, 3),
             op(5, 0), op(1, 6), op(2, 1), op(3, 0), op(0, 3), op(0, 6)]
WRITE_SYNC = [op(1, 9), op(1, 8), op(1, 10), op(2, 31), op(2, 31), op(6, 0), op(6, 1), op(3, 0), op(3, 1),
              op(4, 0), op(4, 1), op(7, 0), op(0, 1), op(0, 2), op(5, 0)]
UNLINK = [op(4, 0), op(4, 1), op(4, 2), op(4, 3), op(4, 4), op(4, 5), op(4, 6), op(5, 0), op(7, 0), op(1, 0),
          op(2, 31), op(3, 0), op(1, 1), op(2, 2), op(7, 0)]
SCRIPTS = {"read": READ_ALL, "write": WRITE_NEW, "sync": WRITE_SYNC, "unlink": UNLINK}


def text(n, seed):
    r = random.Random(seed)
    return bytes(r.choice(b"0123456789,.-\r\n") for _ in range(n))


def fat_corpus():
    plain = [("GPSCONFG.TXT", 0x20, SETTINGS_TEXT.encode()), ("ONE.TXT", 0x20, text(700, 1)),
             ("TWO.BIN", 0x20, text(1500, 2)), ("EMPTY.TXT", 0x20, b""), ("GPS00000.TXT", 0x20, text(90, 3))]
    pc = [(("A long file name.txt", "ONE.TXT"), 0x20, text(600, 4)),
          ("GPSCONFG.TXT", 0x22 | 0x04, SETTINGS_TEXT.encode()),
          ("GPS00000.TXT", 0x10, b""),
          ("ZENDREL", 0x08, b""),
          ("THREE.DAT", 0x21, text(2000, 5))]
    deleted = dir_entry("OLD.TXT", 0x20, 40, 100, raw_name=b"\xE5LD     TXT")

    def cycle(fat):
        fat[3] = 2  # TWO.BIN's chain loops back

    def cross(fat):
        fat[4] = 2  # ONE.TXT and TWO.BIN share clusters

    def free_mid(fat):
        fat[5] = 0

    volumes = {
        "plain": (fat_volume(plain), 96),
        "pc": (fat_volume(pc, extra=[deleted]), 96),
        "two_fats": (fat_volume(plain, spc=4, nfats=2, root_entries=32, total=400), 400),
        "big": (fat_volume(plain, spc=2, nfats=2, root_entries=512, fat_sectors=8, total=2000), 2000),
        "total32": (fat_volume(plain, total=70000, fat_sectors=1), 256),
        "full_root": (fat_volume([("F%07d.TXT" % i, 0x20, b"x") for i in range(16)]), 96),
        "nearly_full": (fat_volume(plain + [("FILL.BIN", 0x20, text(512 * 60, 6))], total=96), 96),
        "cycle": (fat_volume(plain, chain_damage=cycle), 96),
        "cross": (fat_volume(plain, chain_damage=cross), 96),
        "freed": (fat_volume(plain, chain_damage=free_mid), 96),
        "beyond_card": (fat_volume(plain, total=5000), 96),
    }
    for name, (image, sectors) in volumes.items():
        for script, ops in SCRIPTS.items():
            put("fat", "%s_%s" % (name, script), fat_input(image, ops, sectors))
    # A partitioned card: the volume starts at sector 1.
    mbr = bytearray(512)
    mbr[446:462] = bytes([0x00, 0, 2, 0, 0x06, 0, 0, 0]) + struct.pack("<II", 1, 95)
    mbr[510:512] = b"\x55\xAA"
    image = bytes(mbr) + fat_volume(plain, total=95, hidden=1)
    for script, ops in SCRIPTS.items():
        put("fat", "partitioned_" + script, fat_input(image, ops, 96))
    put("fat", "not_fat", fat_input(b"\xEB\x3C\x90" + b"\0" * 509, READ_ALL, 8))


# ---------------------------------------------------------------------------
# Binary CSV streams, packed as the logger packs them

class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def csv_stream(fields, records):
    out = Bits()
    prev = {}
    for rec in records:
        for f in fields:
            if f in ("lat", "lon"):
                major_bits, short_bits = (7, 8) if f == "lat" else (8, 9)
                sign, major, minor = rec[f]
                value = sign * (major * 1000000 + minor)
                if f in prev and abs(value - prev[f]) < (1 << short_bits):
                    d = value - prev[f]
                    out.put(1, 1)
                    out.put(1 if d < 0 else 0, 1)
                    out.put(abs(d), short_bits)
                else:
                    out.put(0, 1)
                    out.put(1 if sign < 0 else 0, 1)
                    out.put(major, major_bits)
                    out.put(minor, 20)
                prev[f] = value
            elif f == "alt":
                alt = rec["alt"]
                d = alt - prev.get("alt", -32768)
                if abs(d) <= 1 and "alt" in prev:
                    out.put(1, 1)
                    out.put(1 if d < 0 else 0, 1)
                    out.put(abs(d), 1)
                else:
                    out.put(0, 1)
                    out.put(1 if alt < 0 else 0, 1)
                    out.put(abs(alt), 15)
                prev["alt"] = alt
            elif f == "tim":
                if prev.get("tim") is not None and rec["tim"] == prev["tim"] + 1:
                    out.put(1, 1)
                    out.put(1, 1)
                else:
                    out.put(0, 1)
                    out.put(rec["tim"], 17)
                prev["tim"] = rec["tim"]
    return out.bytes()


def csv_corpus():
    recs = []
    for i in range(10):
        recs.append({"lat": (1, 48, 117300 + i * 37), "lon": (-1, 11, 516666 - i * 300),
                     "alt": 545 + (i % 3) - 1, "tim": 45319 + i})
    for content in ["lat,lon,alt,tim,dat", "lon,lat,alt,tim", "tim", "alt", "lat,lat", "dat"]:
        fields = [f[:3].lower() for f in content.split(",")]
        stream = csv_stream([f for f in fields if f != "dat"], recs)
        put("gps_csv_reader", content.replace(",", "_"), content + "\n" + stream.decode("latin-1"))
    put("gps_csv_reader", "south_west", "lat,lon\n" + csv_stream(["lat", "lon"], [
        {"lat": (-1, 90, 0), "lon": (-1, 180, 0)}, {"lat": (1, 0, 1), "lon": (1, 0, 999998)}]).decode("latin-1"))
    put("gps_csv_reader", "cut", "lat,lon,alt,tim\n" + csv_stream(["lat", "lon", "alt", "tim"], recs)[:13]
        .decode("latin-1"))


# ---------------------------------------------------------------------------
# LZARI

def lzari_corpus(packer):
    r = random.Random(7)
    plains = {
        "empty": b"",
        "one": b"A",
        "nmea": gps_lines().encode("latin-1") * 3,
        "kml": b"".join(b"11.%06d,48.%06d,%d\r\n" % (516666 - i * 7, 117300 + i * 3, 545 + i % 2)
                        for i in range(80)),
        "zeros": b"\0" * 700,
        "random": bytes(r.randrange(256) for _ in range(600)),
        "long_match": b"abc" * 200 + b"xyz" * 50,
    }
    for name, plain in plains.items():
        put("lzari_roundtrip", name, bytes([63, 0]) + plain)
        if not plain:
            put("lzari_decode", "empty", b"\x00")
            continue
        packed = subprocess.run([packer], input=plain, stdout=subprocess.PIPE, check=True).stdout
        put("lzari_decode", name, b"\x40" + packed)
        put("lzari_decode", name + "_cut", b"\x00" + packed[: max(1, len(packed) // 2)])
        damaged = bytearray(packed)
        damaged[len(damaged) // 3] ^= 0x10
        put("lzari_decode", name + "_flipped", b"\x07" + bytes(damaged))
    put("lzari_roundtrip", "pieces", bytes([0, 255]) + plains["nmea"][:400])


def log_reader_corpus(packer):
    # First byte: format (0 raw, 1 nmea, 2 kml, 3 csv), 4 binary, 8
    # compressed, 16 the five-field content, 32 settings guessed.
    nmea_text = "\n".join(nmea(s) + "\r" for s in SENTENCES) + "\n"
    kml_text = "11.516666,48.117300,545\r\n-151.209463,-33.852056,-12\r\n"
    csv_text = "11.516666,48.117300,545,123519\r\n11.516683,48.117316,546,123520\r\n"
    put("log_reader", "raw", b"\x00" + nmea_text.encode("latin-1"))
    put("log_reader", "nmea", b"\x01" + nmea_text.encode("latin-1"))
    put("log_reader", "kml", b"\x02" + kml_text.encode("latin-1"))
    put("log_reader", "csv", b"\x03" + csv_text.encode("latin-1"))
    put("log_reader", "guessed", b"\x21" + nmea_text.encode("latin-1"))
    recs = [{"lat": (1, 48, 117300 + i), "lon": (1, 11, 516666 + 7 * i), "alt": 545 + i, "tim": 123519 + i}
            for i in range(8)]
    put("log_reader", "binary", b"\x07" + csv_stream(["lon", "lat", "alt", "tim"], recs))
    for name, plain, choice in (("nmea_packed", nmea_text, 9), ("csv_packed", csv_text, 11)):
        packed = subprocess.run([packer], input=plain.encode("latin-1"), stdout=subprocess.PIPE,
                                check=True).stdout
        put("log_reader", name, bytes([choice]) + packed)
        put("log_reader", name + "_cut", bytes([choice]) + packed[: max(1, len(packed) // 2)])


def card_image_corpus():
    # The whole image is the input; what lies behind the root directory is
    # never read, so the images end there.
    plain = [("GPSCONFG.TXT", 0x20, SETTINGS_TEXT.encode()), ("GPS00000.TXT", 0x20, text(90, 3)),
             ("GPS00001.TXT", 0x20, text(700, 1)), (("A long file name.txt", "ONE.TXT"), 0x20, text(60, 4)),
             ("ZENDREL", 0x08, b""), ("SUB", 0x10, b"")]
    deleted = dir_entry("OLD.TXT", 0x20, 40, 100, raw_name=b"\xE5LD     TXT")
    kanji = dir_entry("X.TXT", 0x20, 0, 0, raw_name=b"\x05BC     TXT")
    no_ext = dir_entry("NOEXT", 0x20, 0, 0)

    def head(image, sectors):
        return image[:512 * sectors]

    put("card_image", "plain", head(fat_volume(plain, extra=[deleted, kanji, no_ext]), 3))
    put("card_image", "two_fats", head(fat_volume(plain, nfats=2, root_entries=32, fat_sectors=2, total=400), 7))
    put("card_image", "big_root", head(fat_volume(plain, root_entries=512, fat_sectors=8, total=2000), 41))
    put("card_image", "total32", head(fat_volume(plain, total=70000), 3))
    put("card_image", "no_root", head(fat_volume(plain, root_entries=0), 2))
    mbr = bytearray(512)
    mbr[446:462] = bytes([0x80, 0, 2, 0, 0x06, 0, 0, 0]) + struct.pack("<II", 1, 95)
    mbr[510:512] = b"\x55\xAA"
    put("card_image", "partitioned", bytes(mbr) + head(fat_volume(plain, total=95, hidden=1), 3))
    for kind, ptype in (("fat12", 0x01), ("fat32", 0x0C), ("ntfs", 0x07), ("linux", 0x83)):
        table = bytearray(mbr)
        table[450] = ptype
        put("card_image", "partition_" + kind, bytes(table) + b"\0" * 512)
    for name, offset, label in (("fat32", 82, b"FAT32   "), ("fat12", 54, b"FAT12   "), ("exfat", 3, b"EXFAT   "),
                                ("ntfs", 3, b"NTFS    ")):
        boot = bytearray(fat_volume([])[:512])
        boot[54:62] = b"        "
        boot[offset:offset + 8] = label
        put("card_image", "boot_" + name, bytes(boot))
    for name, compat, incompat in (("ext2", 0, 0), ("ext3", 4, 0), ("ext4", 4, 0x40)):
        volume = bytearray(2048)
        struct.pack_into("<H", volume, 1024 + 56, 0xEF53)
        struct.pack_into("<II", volume, 1024 + 92, compat, incompat)
        put("card_image", name, bytes(volume))
    put("card_image", "empty", b"")
    put("card_image", "short", b"\xEB\x3C\x90MKCORPUS")
    r = random.Random(11)
    put("card_image", "random", bytes(r.randrange(256) for _ in range(1536)))


def log_telling_corpus(packer):
    # First byte: 1 searches the field lists in the decoded text.
    def pack(plain):
        return subprocess.run([packer], input=plain, stdout=subprocess.PIPE, check=True).stdout

    recs = [{"lat": (1, 48, 117300 + 13 * i), "lon": (1, 11, 516666 + 7 * i), "alt": 545 + i % 2, "tim": 45319 + i}
            for i in range(40)]
    south = [{"lat": (-1, 33, 852056 - 11 * i), "lon": (-1, 151, 209463 + 5 * i), "alt": -12, "tim": 86390 + i}
             for i in range(30)]
    for fields in (["lat", "lon", "alt", "tim"], ["lon", "lat", "alt", "tim"], ["lat", "lon", "tim"],
                   ["tim", "lat", "lon", "alt"], ["lat", "lon"], ["alt"]):
        name = "_".join(fields)
        stream = csv_stream(fields, recs)
        put("log_telling", "binary_" + name, b"\x00" + stream)
        packed = pack(stream)
        put("log_telling", "packed_" + name, b"\x01" + packed)
        put("log_telling", "packed_cut_" + name, b"\x01" + packed[: len(packed) - 3])
    put("log_telling", "binary_south", b"\x00" + csv_stream(["lat", "lon", "alt", "tim"], south))
    nmea_text = gps_lines().encode("latin-1")
    put("log_telling", "nmea", b"\x00" + nmea_text)
    put("log_telling", "nmea_packed", b"\x01" + pack(nmea_text * 2))
    put("log_telling", "nmea_packed_half", b"\x01" + pack(nmea_text * 2)[:200])
    r = random.Random(12)
    put("log_telling", "random", b"\x00" + bytes(r.randrange(256) for _ in range(700)))
    put("log_telling", "one", b"\x01\x00")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py PATH-OF-fuzz_lzari_pack")
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    gps_corpus()
    config_corpus()
    fat_corpus()
    csv_corpus()
    lzari_corpus(sys.argv[1])
    log_reader_corpus(sys.argv[1])
    card_image_corpus()
    log_telling_corpus(sys.argv[1])


if __name__ == "__main__":
    main()
