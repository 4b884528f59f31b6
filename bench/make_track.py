#!/usr/bin/env python3
"""Writes a track of N lines of NMEA to standard output: a GGA every second,
with a ZDA every tenth second and an RMC in between; checksums computed.

usage: bench/make_track.py N
"""
import sys


def sentence(body):
    s = 0
    for c in body.encode():
        s ^= c
    return "$%s*%02X\r\n" % (body, s)


def main():
    total = int(sys.argv[1])
    out = []
    n = i = 0
    while n < total:
        t = i % 86400
        hms = "%02d%02d%02d" % (t // 3600, t // 60 % 60, t % 60)
        lat = "48%02d.%04d" % (i // 10000 % 60, i % 10000)
        lon = "011%02d.%04d" % (i // 7000 % 60, i * 7 % 10000)
        out.append(sentence("GPGGA,%s,%s,N,%s,E,1,08,0.9,%d.4,M,46.9,M,," % (hms, lat, lon, i % 900)))
        n += 1
        if i % 10 == 0 and n < total:
            out.append(sentence("GPZDA,%s,15,12,2026,00,00" % hms))
            n += 1
        elif i % 10 == 5 and n < total:
            out.append(sentence("GPRMC,%s,A,%s,N,%s,E,022.4,084.4,151226,003.1,W" % (hms, lat, lon)))
            n += 1
        i += 1
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
