# SPDX-License-Identifier: MIT
"""Writes a 24-bit BMP as a grey PNG (the mean of each pixel's three bytes),
with nothing beyond Python's standard library: bmp2png.py INPUT.bmp OUTPUT.png"""
import struct
import sys
import zlib


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def bmp_to_png(source, target):
    data = open(source, 'rb').read()
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height = struct.unpack_from('<ii', data, 18)
    stride = (3 * width + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):  # BMP rows are stored bottom-up
        row = data[offset + y * stride:offset + y * stride + 3 * width]
        rows.append(b'\0' + bytes(sum(row[3 * x:3 * x + 3]) // 3 for x in range(width)))
    header = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    with open(target, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
                  chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))


if __name__ == '__main__':
    bmp_to_png(sys.argv[1], sys.argv[2])
