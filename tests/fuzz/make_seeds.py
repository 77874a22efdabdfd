#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/, one file
per seed, in the input layout each target's source describes. The seeds are
the documented examples of the address grammars and the shapes around their
limits. Run it after changing a layout or adding a seed; the files are kept in
the tree so that a run needs no Python."""

import pathlib
import re
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent

BIT, SHORT, WORD, BCD, LONG, FLOAT = 1, 4, 8, 16, 32, 128
FILLS = (0x00, 0xFF, 0x5A)


def i16(v):
    return struct.pack("<h", v)


def i32(v):
    return struct.pack("<i", v)


def name_of(label):
    return re.sub(r"[^A-Za-z0-9_.,+-]", "_", label)[:60] or "empty"


def write(target, seeds):
    folder = HERE / "corpus" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    seen = set()
    for label, data in seeds:
        name = name_of(label)
        while name in seen:
            name += "_"
        seen.add(name)
        (folder / name).write_bytes(data)


# modbus_tag_address: i16 data type, u8 fill, text.
MODBUS_TAGS = [
    ("4x1", SHORT), ("4X100", WORD), ("4x100", WORD), ("0x1", BIT), ("1X7", BIT), ("3x5", FLOAT),
    ("COMMERROR", BIT), ("commerror", BIT), ("COMMERRORS", BIT), ("COMMERROR", SHORT), ("COMMERRO", BIT),
    ("4x0", SHORT), ("4x65537", SHORT), ("4x65536", SHORT), ("4x65536", LONG), ("4x65536", FLOAT),
    ("4x65535", LONG), ("4x65530,32", SHORT), ("4x65505,32", SHORT), ("4x65504,32", LONG), ("0x65409,128", BIT),
    ("0x65410,128", BIT), ("4x", SHORT), ("4x 10", SHORT), ("4x+10", SHORT), ("4x10abc", SHORT),
    ("4x10,5abc", SHORT), ("4x10,32", LONG), ("4x10,33", LONG), ("0x10,128", BIT), ("0x10,129", BIT),
    ("1x10,128", BIT), ("4x10,0", SHORT), ("4x10,-1", SHORT), ("4x10,", SHORT), ("4x10,65537", SHORT),
    ("4x10,5,7", SHORT), ("3x5", BIT), ("0x5", SHORT), ("4x5", 2), ("4x5", SHORT | WORD), ("40001", SHORT),
    ("5x1", SHORT), ("", SHORT), ("4", SHORT), ("4x0000001", SHORT), ("4x00000001", SHORT),
    ("4x10,000000000000000000000000000000000005", SHORT), ("4x10,00000000000000000000000000000000005", SHORT),
    ("4x10,2147483648", SHORT), ("4x10,4294967297", SHORT), ("3x1,10", BCD), ("4x101", FLOAT), ("4x30", LONG),
    ("4x20", SHORT), ("0x5", BIT), ("4x1,1", WORD), ("4x9999999", SHORT), ("1x,5", BIT), ("4xa,5", SHORT),
]

# device_address: u8 driver (0 base, 1 Modbus, 2 Z-ASCII), i32 radix, min, max, u8 fill, text.
DEVICES = [
    (1, 10, 0, 255, "254"), (1, 10, 0, 255, "255"), (1, 10, 0, 255, ""), (1, 10, 0, 255, "0"),
    (1, 10, 0, 255, "007"), (1, 10, 0, 255, "1a"), (2, 10, 0, 255, "1"), (2, 10, 0, 255, "255"),
    (2, 10, 0, 255, "0"), (2, 10, 0, 255, "256"), (2, 10, 0, 255, "1a"), (2, 10, 0, 255, ""),
    (0, 10, 0, 255, ""), (0, 10, 1, 255, ""), (0, 16, 0, 255, "ff"), (0, 16, 0, 255, "FF"), (0, 16, 0, 255, "0fF"),
    (0, 16, 0, 255, "fg"), (0, 8, 0, 511, "777"), (0, 8, 0, 511, "8"), (0, 2, 0, 255, ""), (0, 2, 0, 255, "1"),
    (0, -1, 0, 255, "5"), (0, 10, 9, 3, "5"), (0, 7, 0, 255, "abc"), (0, 10, 0, 2147483647, "2147483647"),
    (0, 10, 0, 2147483647, "2147483648"), (0, 10, -5, 5, "-1"), (0, 16, 0, 2147483647, "7fffffff"),
    (0, 16, 0, 2147483647, "80000000"), (0, 10, 0, 255, " 1"),
]

# area_tag_address, the Z-ASCII table: u8 flags 1, i16 data type, u8 fill, text.
ZASCII_TAGS = [
    ("RPARA12", SHORT), ("rpara12", SHORT), ("WPARA7", FLOAT), ("RPARA007", SHORT), ("RPARA12abc", WORD),
    ("RPARA", SHORT), ("RPARA 12", SHORT), ("RPARA-1", SHORT), ("RPARA+1", SHORT), ("RPARA65535", SHORT),
    ("RPARA65536", SHORT), ("RPARA12", BCD), ("RPARA12", BIT), ("MODE", SHORT), ("mode", SHORT), ("MODE1", SHORT),
    ("MODE 1", SHORT), ("MODE", WORD), ("XPARA1", SHORT), ("WPARA4294967296", WORD), ("RPARA0", FLOAT),
]


def area(name, mask):
    return bytes([len(name)]) + name.encode("latin-1") + i32(mask)


def setting(pick, type_code, fields, radix, separator, mins=None, maxs=None, widths=None):
    nulls = (mins is None) | (maxs is None) << 1 | (widths is None) << 2
    mins, maxs, widths = mins or [0] * 4, maxs or [0] * 4, widths or [0] * 4
    return (bytes([pick]) + i32(type_code) + struct.pack("<bb", fields, radix) + separator.encode("latin-1") +
            bytes([nulls]) + b"".join(i32(v) for v in mins) + b"".join(i32(v) for v in maxs) +
            struct.pack("<4b", *widths))


def table(data_type, areas, settings, text, fill=0x5A):
    return (bytes([0]) + i16(data_type) + bytes([fill, len(areas)]) + b"".join(areas) + bytes([len(settings)]) +
            b"".join(settings) + text.encode("latin-1"))


# The documented area X: two fields, decimal, '.', no bounds, widths {3, 0}.
AREA_X = ([area("X", SHORT)], [setting(0, SHORT, 2, 10, ".", widths=[3, 0, 0, 0])])
AREA_X_TEXTS = ["X001.5", "X01.5", "X001", "X001.5.9", "x123.65535", "X123.65536", "X1234.5"]

TABLES = [
    # Hexadecimal, four fields after ':', with ranges.
    ("hex4", WORD, [area("H", WORD)],
     [setting(0, WORD, 4, 16, ":", [0, 0, 0, 0], [0xFFFF, 0xFF, 0x7FFFFFFF, 15], [4, 2, 0, 1])],
     ["H00fF:1a:7FFFFFFF:f", "H00fF:1a:80000000:f", "H0g00:1a:0:0", "H00ff:1a:0"]),
    ("octal", SHORT, [area("O", SHORT)], [setting(0, SHORT, 1, 8, ".", [0] * 4, [0o777, 0, 0, 0], [0] * 4)],
     ["O777", "O778", "O1000", "O8"]),
    ("radix2", SHORT, [area("B", SHORT)], [setting(0, SHORT, 1, 2, ".")], ["B1", "B0"]),
    ("nul-separator", SHORT, [area("N", SHORT)], [setting(0, SHORT, 2, 10, "\0", widths=[2, 0, 0, 0])],
     ["N12", "N12.3"]),
    ("negative-width", SHORT, [area("W", SHORT)], [setting(0, SHORT, 2, 10, ".", widths=[-1, -3, 0, 0])],
     ["W1.2", "W12"]),
    ("bare-and-long-name", SHORT,
     [area("A" * 45, SHORT), area("", SHORT | BIT)],
     [setting(0, SHORT, 0, 10, "."), setting(1, BIT, 0, 10, "."), setting(2, SHORT, 7, 10, ".")],
     ["A" * 39, "A" * 45, "", "a" * 39]),
    ("first-match-wins", SHORT, [area("AB", SHORT), area("ABC", SHORT)], [], ["ABC1", "AB1", "abc"]),
    ("no-formats", SHORT, [area("Z", 0), area("Z", SHORT | (1 << 12))], [setting(0, SHORT, 1, 10, ".")],
     ["Z1"]),
    ("ranges", SHORT, [area("R", SHORT)],
     [setting(0, SHORT, 3, 10, "-", [-5, 10, 0, 0], [5, 20, -1, 0], [0, 0, 0, 0])],
     ["R0-10-0", "R5-20-0", "R6-10-0", "R1-9-0", "R1-10-5"]),
]


# The I/O targets: the configuration, then operations, with the reply script
# of every request in the order the requests go out (IoFuzzLine.h).
PROPER, MUTATED, REFUSAL, SILENCE, TWICE, NOISE_BEFORE, NOISE_AFTER, RAW, PORT_FAULT, READ_NEVER_ENDS, BABBLE, \
    CUT = range(12)
FAULT_OPS = ("ReadFile", "WriteFile", "WaitForSingleObject", "GetOverlappedResult", "ClearCommError", "PurgeComm",
             "WaitCommEvent", "SetCommMask", "EscapeCommFunction", "CancelIo", "SetEvent", "SetCommTimeouts")


def crc16(frame):
    crc = 0xFFFF
    for b in frame:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes(frame) + struct.pack("<H", crc)


def config(timeout=1, direction=0, frame=0, delay=0, guard=0, age=0, demote=0, demotion=0):
    """Indices into the tables of FuzzLine::Open: time-out 50/100/200/500/1000 ms,
    delay 0/0/5/50, guard T/T/0/30/300, age 10000/10000/0/100/2000,
    demotion 0/100/1000/30000."""
    return bytes([timeout, direction, frame, delay, guard, age, demote, demotion])


def script(kind, delay=20, pace=1, extra=b""):
    return bytes([kind, delay, pace]) + extra


# The script of a kind, with what the kind reads after the answer is built.
def shaped(kind):
    return {
        PROPER: script(PROPER),
        MUTATED: script(MUTATED, extra=bytes([1, 3, 0x10, 4, 0x01, 1])),
        REFUSAL: script(REFUSAL, extra=bytes([2])),
        SILENCE: script(SILENCE),
        TWICE: script(TWICE),
        NOISE_BEFORE: script(NOISE_BEFORE, extra=bytes([2, 0xFF, 0xFE])),
        NOISE_AFTER: script(NOISE_AFTER, extra=bytes([2, 0xFF, 0xFE])),
        RAW: script(RAW, extra=bytes([1, 0x01])),
        PORT_FAULT: script(PORT_FAULT, extra=bytes([0, 0])),
        READ_NEVER_ENDS: script(READ_NEVER_ENDS, extra=bytes([0])),
        BABBLE: script(BABBLE, extra=bytes([7])),
        CUT: script(CUT, extra=bytes([50])),
    }[kind]


def late():
    # A delay byte past 160 is T + (byte - 160) * T / 24: 172 is 1.5 T, whatever T is.
    return script(PROPER, delay=172)


# modbus_io: u8 what (bit 0 write, bits 1-2 station 1/2/0/1, bits 3-7 tag), u8 pause (0/50/1500/11000 ms).
M_TAGS = ("4x1 short", "4x2 word", "4x1 long", "4x2 float", "4x3 short", "3x1 float", "3x2 word", "0x1 bit",
          "0x3 bit", "1x2 bit")


def m_read(tag, station=0, pause=0, replies=b""):
    return bytes([(tag << 3) | (station << 1), pause]) + replies


def m_write(tag, value, station=0, pause=0, replies=b""):
    return bytes([(tag << 3) | (station << 1) | 1, pause]) + i32(value) + replies


def modbus_seeds():
    seeds = []
    # The read of 4x1 after its priming pass asks 01 03 00 00 00 01; a documented-style reply of 42.
    reply42 = crc16([1, 3, 2, 0, 42])
    seeds.append(("example-4x1-reads-42", config() + m_read(0) + m_read(0, replies=script(RAW, extra=bytes(
        [len(reply42)]) + reply42))))
    for frame in (0, 1):
        for kind in range(12):
            name = f"shape-{kind:02d}-{'framed' if frame else 'quiet'}"
            seeds.append((name, config(frame=frame) + m_read(0) + m_read(0, replies=shaped(kind)) +
                          m_write(0, 1234, replies=shaped(kind) + shaped(PROPER) + shaped(PROPER)) +
                          m_read(0, replies=shaped(PROPER)) + m_read(7) + m_read(7, replies=shaped(kind))))
        seeds.append((f"late-then-next-{frame}", config(frame=frame) + m_read(0) + m_read(0, replies=late()) +
                      m_read(0, replies=shaped(PROPER))))
    for op in range(len(FAULT_OPS)):
        seeds.append((f"port-fault-{FAULT_OPS[op]}", config() + m_read(0) + m_read(0, replies=script(
            PORT_FAULT, extra=bytes([op, 0]))) + m_read(0, replies=shaped(PROPER))))
    for code in range(1, 12):
        seeds.append((f"exception-{code:02x}", config() + m_read(1) + m_read(1, replies=script(
            REFUSAL, extra=bytes([code]))) + m_write(1, 7, replies=script(REFUSAL, extra=bytes([code])) * 3)))
    # Every tag primed and read, the cache handing out the block's other values, then expiring.
    tags = b"".join(m_read(t) for t in range(len(M_TAGS)))
    reads = b"".join(m_read(t, replies=shaped(PROPER)) for t in range(len(M_TAGS)))
    seeds.append(("every-tag-from-the-cache", config() + tags + reads + reads + m_read(0, pause=3,
                                                                                        replies=shaped(PROPER))))
    seeds.append(("pair-and-words", config() + m_read(2) + m_read(0) + m_read(2, replies=shaped(PROPER)) +
                  m_write(0, -2, replies=shaped(PROPER)) + m_read(2) + m_read(0) +
                  m_write(2, 0x12345678, replies=shaped(PROPER)) + m_read(0) + m_read(1)))
    seeds.append(("broadcast", config() + m_write(0, 5, station=2) + m_read(0, station=2) +
                  m_write(7, 1, station=2)))
    seeds.append(("demotion", config(demote=1, demotion=2) + m_read(0) + m_read(0, replies=shaped(SILENCE)) +
                  m_read(0) + m_write(0, 3) + m_read(0, pause=2, replies=shaped(PROPER))))
    seeds.append(("slow-device-1000ms", config(timeout=4) + m_read(0) + m_read(0, replies=late()) +
                  m_read(0, replies=late())))
    # The late first byte of an earlier request's answer runs into the rest of a frame sent to the next
    # request: the frame stands only in the bytes of the line as they came in, and there the driver takes it.
    frame = crc16([1, 3, 2, 0x12, 0x34])
    seeds.append(("late-byte-runs-into-the-next-answer", config() + m_read(0) +
                  m_read(0, replies=script(RAW, delay=191, pace=0, extra=bytes([1, 1]))) +
                  m_read(0, replies=script(RAW, delay=25, pace=0, extra=bytes([len(frame) - 1]) + frame[1:]))))
    seeds.append(("options", config(timeout=0, direction=1, frame=1, delay=3, guard=4, age=3) + m_read(4) +
                  m_read(4, replies=shaped(PROPER)) + m_read(4, pause=1, replies=shaped(PROPER))))
    return seeds


# zascii_io: u8 what (bit 0 write, bits 1-2 station 1/2/255/1, bits 3-7 tag: reads RPARA12 short,
# RPARA7 word, RPARA3 float; writes WPARA7 short, WPARA9 word, WPARA3 float, MODE), u8 pause.
# A proper read reply takes one byte more (value text, bit 3: no checksum) after the script's first three.
def z_read(tag, station=0, pause=0, replies=b""):
    return bytes([(tag << 3) | (station << 1), pause]) + replies


def z_write(tag, value, station=0, pause=0, replies=b""):
    return bytes([(tag << 3) | (station << 1) | 1, pause]) + i32(value) + replies


def z_script(kind, value_choice=0, delay=20, pace=1, read=True):
    full = shaped(kind)
    return full[:3] + (bytes([value_choice]) if read else b"") + full[3:]


def zascii_seeds():
    seeds = []
    example = b":001RS00012,345\r\n08"
    stx = b"\x02001RS00012,345\x03F4"
    seeds.append(("example-RPARA12-345", config() + z_read(0, replies=script(RAW, extra=bytes([0, len(example)]) +
                                                                                  example))))
    seeds.append(("example-RPARA12-345-stx", config() + z_write(3, 1) + z_read(0, replies=script(
        RAW, extra=bytes([0, len(stx)]) + stx))))
    seeds.append(("example-WPARA7-ack", config() + z_write(0, 345, replies=z_script(PROPER, read=False))))
    for frame in (0, 1):
        for kind in range(12):
            name = f"shape-{kind:02d}-{'framed' if frame else 'quiet'}"
            seeds.append((name, config(frame=frame) + z_read(0, replies=z_script(kind)) +
                          z_write(0, 77, replies=z_script(kind, read=False) + z_script(PROPER, read=False) * 2) +
                          z_read(1, replies=z_script(PROPER, 1))))
        seeds.append((f"late-then-next-{frame}", config(frame=frame) + z_read(0, replies=late()[:3] + b"\x00") +
                      z_read(0, replies=z_script(PROPER))))
    for fault in range(10):
        seeds.append((f"instrument-fault-{fault}", config() + z_read(0, replies=z_script(REFUSAL)[:4] +
                                                                      bytes([fault])) +
                      z_write(1, 40000, replies=(z_script(REFUSAL, read=False)[:3] + bytes([fault])) * 3)))
    for op in range(len(FAULT_OPS)):
        seeds.append((f"port-fault-{FAULT_OPS[op]}", config() + z_read(2, replies=script(
            PORT_FAULT, extra=bytes([3, op, 0]))) + z_read(2, replies=z_script(PROPER, 3))))
    for choice in range(16):
        seeds.append((f"value-text-{choice:02d}", config() + b"".join(
            z_read(t, replies=z_script(PROPER, choice)) for t in range(3))))
    seeds.append(("mode-stx-and-back", config() + z_write(3, 1) + z_read(0, replies=z_script(PROPER)) +
                  z_write(2, 0x40490FDB, replies=z_script(PROPER, read=False)) + z_write(3, 0) +
                  z_read(1, replies=z_script(PROPER))))
    seeds.append(("stations", config() + z_read(0, station=1, replies=z_script(PROPER)) +
                  z_read(0, station=2, replies=z_script(PROPER))))
    seeds.append(("demotion", config(demote=1, demotion=2) + z_read(0, replies=z_script(SILENCE)) + z_read(0) +
                  z_write(0, 1) + z_read(0, pause=2, replies=z_script(PROPER))))
    return seeds


def main():
    write("modbus_tag_address",
          [(f"{text}-type{t}-fill{fill:02x}", i16(t) + bytes([fill]) + text.encode())
           for fill in (0x5A,) for text, t in MODBUS_TAGS] +
          [(f"4x10,5-fill{fill:02x}", i16(SHORT) + bytes([fill]) + b"4x10,5") for fill in FILLS])
    write("device_address",
          [(f"driver{d}-radix{r}-{lo}..{hi}-{text}", bytes([d]) + i32(r) + i32(lo) + i32(hi) + bytes([0x5A]) +
            text.encode()) for d, r, lo, hi, text in DEVICES])
    seeds = [(f"zascii-{text}-type{t}", bytes([1]) + i16(t) + bytes([0x5A]) + text.encode()) for text, t in ZASCII_TAGS]
    seeds += [(f"area-x-{text}", table(SHORT, AREA_X[0], AREA_X[1], text)) for text in AREA_X_TEXTS]
    for label, data_type, areas, settings, texts in TABLES:
        seeds += [(f"{label}-{text}", table(data_type, areas, settings, text)) for text in texts]
    write("area_tag_address", seeds)
    write("modbus_io", modbus_seeds())
    write("zascii_io", zascii_seeds())


if __name__ == "__main__":
    main()
