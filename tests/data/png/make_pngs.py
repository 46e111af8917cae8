# SPDX-License-Identifier: MIT
"""PNGs written chunk by chunk with Python's zlib and struct, not by libpng,
for the check that zqi's two PNG readers (libpng alone for small plain
files, libvips for the rest) give the same pixels: chunks where libpng's
writer would not put them, and rows filtered as libpng's writer does not.

Run once (python3 tests/data/png/make_pngs.py); writes the files beside it:
- exif-after-pixels.png: 8 x 4 colour, an eXIf chunk (orientation 6, turned
  a quarter) after IDAT, where the PNG extensions allow it and where a
  reader that stops at the pixels never sees it;
- exif-before-pixels.png: the same with eXIf before IDAT;
- text-after-pixels.png: 7 x 5, a 4-bit palette, rows filtered with Paeth
  and a tEXt chunk after IDAT: nothing that changes pixels.
"""
import pathlib
import struct
import zlib

here = pathlib.Path(__file__).resolve().parent


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, before=(), after=()):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(before) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + b"".join(after) +
            chunk(b"IEND", b""))


# Big-endian TIFF, one entry: Orientation (0x0112), SHORT, 1, value 6.
exif = chunk(b"eXIf", bytes([0x4D, 0x4D, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                             0, 6, 0, 0, 0, 0, 0, 0]))
colour_rows = [b"\0" + bytes(v for x in range(8) for v in ((x * 31 + y * 50) % 256,
                                                            (x * 7 + 200 - y * 40) % 256,
                                                            (x * y * 9) % 256))
               for y in range(4)]
(here / "exif-after-pixels.png").write_bytes(png(8, 4, 8, 2, colour_rows, after=[exif]))
(here / "exif-before-pixels.png").write_bytes(png(8, 4, 8, 2, colour_rows, before=[exif]))


def paeth_rows(indices, width):
    """Rows of 4-bit indices, each filtered with Paeth (type 4) over packed bytes."""
    packed = [bytes((row[i] << 4) | (row[i + 1] if i + 1 < width else 0)
                    for i in range(0, width, 2)) for row in indices]
    out = []
    previous = bytes(len(packed[0]))
    for row in packed:
        filtered = bytearray()
        for i, value in enumerate(row):
            a = row[i - 1] if i > 0 else 0
            b = previous[i]
            c = previous[i - 1] if i > 0 else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            filtered.append((value - predictor) % 256)
        out.append(b"\4" + bytes(filtered))
        previous = row
    return out


palette = chunk(b"PLTE", bytes(v for i in range(16) for v in (i * 17, 255 - i * 13, (i * 40) % 256)))
indices = [[(x * 3 + y * 5) % 16 for x in range(7)] for y in range(5)]
(here / "text-after-pixels.png").write_bytes(
    png(7, 5, 4, 3, paeth_rows(indices, 7), before=[palette],
        after=[chunk(b"tEXt", b"Comment\0written after the pixels")]))
