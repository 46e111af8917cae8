# SPDX-License-Identifier: MIT
"""Reference levels for the pictures of g/, from decoders other than the one
zqi loads BMP files through: netpbm's bmptopnm for palettes, RLE, OS/2
headers and plain 24- and 32-bit pixels, and the few lines below for 16- and
32-bit bitfields (channels widened to 8 bits by repeating their top bits, the
usual rule, which netpbm does not follow and which it misreads for
rgb32bf.bmp).

Each pixel becomes the unweighted mean of its red, green and blue, and that
grey the level of plain quantisation (zqi encode --dither none):
3 - grey // 64. The last (width x height) % 4 pixels, which a .zqi file
cannot hold, are 0.

Run once (python3 tests/data/bmpsuite/make_levels.py); writes levels/NAME.txt:
a line "WIDTH HEIGHT", then one line of digits per row, top row first.
"""
import io
import pathlib
import struct
import subprocess

from PIL import Image  # reads bmptopnm's PBM, PGM or PPM output


def widen(value, bits):
    """A channel of `bits` bits to 8, repeating its top bits below it."""
    if bits >= 8:
        return value >> (bits - 8)
    result, filled = 0, 0
    while filled < 8:
        result = result << bits | value
        filled += bits
    return result >> (filled - 8)


def bitfields(data):
    """16- and 32-bit pixels described by channel masks, or None."""
    offset, header = struct.unpack_from("<II", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (16, 32) or compression not in (0, 3) or (bits, compression) == (32, 0):
        return None
    if compression == 0:
        masks = (0x7C00, 0x03E0, 0x001F)
    else:
        masks = struct.unpack_from("<III", data, 54 if header == 40 else 14 + 40)
    row_bytes = (width * bits + 31) // 32 * 4
    pixels = []
    for row in range(abs(height)):
        y = abs(height) - 1 - row if height > 0 else row
        for x in range(width):
            at = offset + y * row_bytes + x * bits // 8
            (value,) = struct.unpack_from("<H" if bits == 16 else "<I", data, at)
            channels = []
            for mask in masks:
                shift = (mask & -mask).bit_length() - 1
                channels.append(widen((value & mask) >> shift, bin(mask).count("1")))
            pixels.append(tuple(channels))
    return width, abs(height), pixels


def netpbm(path):
    pnm = subprocess.run(["bmptopnm", str(path)], check=True, capture_output=True).stdout
    picture = Image.open(io.BytesIO(pnm)).convert("RGB")
    return picture.width, picture.height, list(picture.getdata())


here = pathlib.Path(__file__).resolve().parent
out = here / "levels"
out.mkdir(exist_ok=True)
for path in sorted((here / "g").glob("*.bmp")):
    width, height, pixels = bitfields(path.read_bytes()) or netpbm(path)
    levels = [3 - ((r + g + b) // 3) // 64 for r, g, b in pixels]
    left = (width * height) % 4
    if left:
        levels[-left:] = [0] * left
    rows = ["".join(map(str, levels[y * width:(y + 1) * width])) for y in range(height)]
    (out / (path.stem + ".txt")).write_text(f"{width} {height}\n" + "\n".join(rows) + "\n")
