#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""`zqi encode --palette` as a user meets it: every built-in palette and a
user's #RRGGBB list written by the zqi process as png, raw, c and preview,
and read back by readers written from docs/OUTPUTS.md (the frames), Pillow
and pngcheck (the PNGs) and gcc (the header); the refusals of the .zqi and
the grey-only formats; a panel profile's palette key; zqi show's 24-bit
colours; and the grey palettes, which keep the grey path's bytes.

    colour_outputs_test.py ZQI

Exits 77 when a tool it needs is missing."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_checks import check, run, verdict  # noqa: E402

try:
    from PIL import Image
except ImportError:
    print("Pillow not found: skipped")
    sys.exit(77)

ZQI = os.path.abspath(sys.argv[1])
for tool in ("pngcheck", "gcc"):
    if shutil.which(tool) is None:
        print(tool + " not found: skipped")
        sys.exit(77)

# docs/COLOUR.md's table: each ink's nominal colour and driver code, in index
# order, and the layout its frame takes.
PALETTES = {
    "bwr": ([(0, 0, 0), (255, 255, 255), (255, 0, 0)], [1, 0, 2], "planes"),
    "bwy": ([(0, 0, 0), (255, 255, 255), (255, 255, 0)], [1, 0, 2], "planes"),
    "bwry": ([(0, 0, 0), (255, 255, 255), (255, 255, 0), (255, 0, 0)], [0, 1, 2, 3], "2bit"),
    "spectra6": ([(0, 0, 0), (255, 255, 255), (255, 255, 0), (255, 0, 0), (0, 0, 255),
                  (0, 255, 0)], [0, 1, 2, 3, 5, 6], "4bit"),
    "acep7": ([(0, 0, 0), (255, 255, 255), (0, 255, 0), (0, 0, 255), (255, 0, 0),
               (255, 255, 0), (255, 128, 0)], [0, 1, 2, 3, 4, 5, 6], "4bit"),
    "#102030,#F0E0D0,#30C040,#C03040,#4040C0": (
        [(0x10, 0x20, 0x30), (0xF0, 0xE0, 0xD0), (0x30, 0xC0, 0x40), (0xC0, 0x30, 0x40),
         (0x40, 0x40, 0xC0)], [0, 1, 2, 3, 4], "4bit"),
}
# The measured colours that preview and show draw, where the palette has them.
MEASURED_SPECTRA6 = [(0, 0, 0), (161, 164, 165), (208, 190, 71), (156, 72, 75), (61, 59, 94),
                     (58, 91, 70)]
MEASURED = {"spectra6": MEASURED_SPECTRA6,
            "acep7": [(57, 48, 57), (255, 255, 255), (58, 91, 70), (61, 59, 94), (156, 72, 75),
                      (208, 190, 71), (177, 106, 73)]}


def photo(path, width, height):
    """Hues round the circle across, light to dark down: every ink is used."""
    im = Image.new("HSV", (width, height))
    im.putdata([(x * 255 // width, 200, 255 - y * 200 // height)
                for y in range(height) for x in range(width)])
    im.convert("RGB").save(path)


def read_frame(data, width, height, layout, codes):
    """Ink indices from a driver's frame, as docs/OUTPUTS.md lays it out."""
    index_of = {code: i for i, code in enumerate(codes)}
    inks = []
    if layout == "planes":
        row = (width + 7) // 8
        check(len(data) == 2 * row * height, "two planes of %d bytes" % (row * height))
        black, colour = data[:row * height], data[row * height:]
        for y in range(height):
            for x in range(width):
                bit = 7 - x % 8
                b = black[y * row + x // 8] >> bit & 1
                c = colour[y * row + x // 8] >> bit & 1
                check(not (b == 0 and c == 0), "a pixel both black and the colour")
                inks.append(index_of[1 if b == 0 else 2 if c == 0 else 0])
        return inks
    bits = 4 if layout == "4bit" else 2
    per = 8 // bits
    row = (width + per - 1) // per
    check(len(data) == row * height, "%d rows of %d bytes" % (height, row))
    for y in range(height):
        for x in range(width):
            byte = data[y * row + x // per]
            code = byte >> (8 - bits * (x % per + 1)) & ((1 << bits) - 1)
            if check(code in index_of, "code %d is an ink's" % code):
                inks.append(index_of[code])
        # Padding is white's code.
        for x in range(width, row * per):
            byte = data[y * row + x // per]
            check(byte >> (8 - bits * (x % per + 1)) & ((1 << bits) - 1) == codes[1],
                  "padding is white")
    return inks


def png_inks(path, colours, what):
    """A PNG's indices, checked to be colour type 3 with `colours` as PLTE at
    the smallest depth."""
    check(run(["pngcheck", "-q", path]).returncode == 0, what + ": pngcheck")
    with open(path, "rb") as f:
        head = f.read(33)
    depth, colour_type = head[24], head[25]
    want = 1 if len(colours) <= 2 else 2 if len(colours) <= 4 else 4
    check(colour_type == 3, what + ": colour type 3, not %d" % colour_type)
    check(depth == want, what + ": bit depth %d, not %d" % (want, depth))
    im = Image.open(path)
    plte = im.getpalette()[:3 * len(colours)]
    check([tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)] == colours,
          what + ": PLTE is the inks in index order")
    return list(im.getdata())


def c_bytes(header, work):
    """The array of a header, printed by a C program that includes it."""
    name = "colour_image"
    main = os.path.join(work, "main.c")
    with open(main, "w") as f:
        f.write('#include <stdio.h>\n#include "%s"\nint main(void) {\n'
                '  for (unsigned i = 0; i < sizeof %s; ++i) printf("%%02x", %s[i]);\n'
                '  return COLOUR_IMAGE_BYTES == sizeof %s ? 0 : 1;\n}\n'
                % (header, name, name, name))
    exe = os.path.join(work, "main")
    built = run(["gcc", "-std=c99", "-Wall", "-Wextra", "-Werror", main, "-o", exe])
    if not check(built.returncode == 0, "header compiles: " + built.stderr.decode()):
        return b""
    out = run([exe])
    check(out.returncode == 0, "NAME_BYTES is the array's size")
    return bytes.fromhex(out.stdout.decode())


with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "photo.png")
    width, height = 37, 23
    photo(source, width, height)
    for name, (colours, codes, layout) in PALETTES.items():
        what = name
        outs = {}
        for fmt, ext in (("png", "png"), ("raw", "raw"), ("c", "h"), ("preview", "pv.png")):
            target = os.path.join(work, "colour_image." + ext)
            done = run([ZQI, "encode", "--palette", name, "--format", fmt, "-o", target, "-f",
                        source])
            if not check(done.returncode == 0, "%s %s: %s" % (what, fmt, done.stderr.decode())):
                continue
            check(b"in " + (b"custom" if name.startswith("#") else name.encode()) in done.stderr
                  + done.stdout, "%s %s: the line names the palette" % (what, fmt))
            with open(target, "rb") as f:
                outs[fmt] = (target, f.read())
        if len(outs) < 4:
            continue
        inks = png_inks(outs["png"][0], colours, what + " png")
        check(len(set(inks)) == len(colours), what + ": every ink is used")
        preview_colours = MEASURED.get(name, colours)
        check(png_inks(outs["preview"][0], preview_colours, what + " preview") == inks,
              what + ": preview has the png's inks")
        check(read_frame(outs["raw"][1], width, height, layout, codes) == inks,
              what + ": raw holds the png's inks")
        check(c_bytes(outs["c"][0], work) == outs["raw"][1], what + ": c holds raw's bytes")

    # Deterministic: the same bytes twice.
    a, b = (run([ZQI, "encode", "--palette", "acep7", "--format", "raw", "-o", "-", source])
            for _ in range(2))
    check(a.stdout == b.stdout and len(a.stdout) > 0, "the same frame twice")

    # The .zqi and the grey-only formats refuse a colour palette, saying why.
    for fmt, reason in (("zqi", b"a .zqi holds the four greys of its level table"),
                        ("planes", b"holds four greys"), ("lvgl", b"holds four greys")):
        refused = run([ZQI, "encode", "--palette", "spectra6", "--format", fmt, "-o",
                       os.path.join(work, "no"), source])
        check(refused.returncode == 2 and reason in refused.stderr,
              "%s refused: %s" % (fmt, refused.stderr.decode()))
        check(not os.path.exists(os.path.join(work, "no")), fmt + ": nothing written")
    for args, reason in ((["--dither", "atkinson"], b"floyd-steinberg, search, bayer, blue-noise or none"),
                         (["--gamma", "1.8"], b"--gamma is for the grey panels"),
                         (["--palette", "#12"], b"is not a colour #RRGGBB")):
        refused = run([ZQI, "encode", "--palette", "bwr", "--format", "png"] + args + [source])
        check(refused.returncode == 2 and reason in refused.stderr,
              " ".join(args) + ": " + refused.stderr.decode())

    # A panel profile's palette: the colours a user measured, '#' not a comment.
    profile = os.path.join(work, "panel.txt")
    with open(profile, "w") as f:
        f.write("# my panel, measured\npalette = #1A1A1A, #B0B0A8,#A04040  # red is dull\n"
                "format = png\n")
    target = os.path.join(work, "profiled.png")
    done = run([ZQI, "encode", "--panel", profile, "-o", target, source])
    if check(done.returncode == 0, "profile: " + done.stderr.decode()):
        png_inks(target, [(0x1A, 0x1A, 0x1A), (0xB0, 0xB0, 0xA8), (0xA0, 0x40, 0x40)],
                 "profile's palette")

    # zqi show draws the inks in 24-bit colour: only the measured Spectra 6 colours.
    shown = run([ZQI, "show", "--palette", "spectra6", "--color", "always", source],
                env=dict(os.environ, COLORTERM="truecolor", TERM="xterm"))
    drawn = set(tuple(map(int, m)) for m in
                re.findall(rb"\x1b\[[34]8;2;(\d+);(\d+);(\d+)m", shown.stdout))
    check(shown.returncode == 0 and drawn and drawn <= set(MEASURED_SPECTRA6)
          and len(drawn) > 3, "show draws the measured inks: %s" % sorted(drawn))

    # zqi chart --palette: a band an ink, the ink alone, then its checkerboards
    # with each other ink in order.
    chart = os.path.join(work, "chart.png")
    done = run([ZQI, "chart", "--palette", "spectra6", "--size", "360x240", "-o", chart])
    if check(done.returncode == 0, "chart: " + done.stderr.decode()):
        ink = png_inks(chart, PALETTES["spectra6"][0], "chart")
        for band in range(6):
            y = band * 40 + 20
            check(ink[y * 360 + 30] == band, "chart: ink %d alone in its band" % band)
            others = [i for i in range(6) if i != band]
            for patch, other in enumerate(others, 1):
                x = patch * 60 + 30
                pair = {ink[y * 360 + x], ink[y * 360 + x + 1]}
                check(pair == {band, other}, "chart: ink %d beside ink %d" % (band, other))

    # The grey palettes: grey4 is the grey path, byte for byte; bw's .zqi
    # holds levels 0 and 3 only, the same pixels as its png.
    for fmt in ("zqi", "png", "raw", "planes"):
        plain = run([ZQI, "encode", "--format", fmt, "-o", "-", source])
        grey4 = run([ZQI, "encode", "--palette", "grey4", "--format", fmt, "-o", "-", source])
        check(plain.returncode == 0 and plain.stdout == grey4.stdout,
              fmt + ": --palette grey4 gives the grey bytes")
    bw = os.path.join(work, "bw.zqi")
    bw_png = os.path.join(work, "bw.png")
    check(run([ZQI, "encode", "--palette", "bw", "-o", bw, source]).returncode == 0, "bw zqi")
    check(run([ZQI, "encode", "--palette", "bw", "-o", bw_png, source]).returncode == 0, "bw png")
    decoded = os.path.join(work, "bw_decoded.png")
    check(run([ZQI, "decode", "-o", decoded, bw]).returncode == 0, "bw decodes")
    greys = list(Image.open(decoded).convert("L").getdata())
    check(set(greys) == {0, 255}, "bw: white and black only, not %s" % sorted(set(greys)))
    png_greys = list(Image.open(bw_png).convert("L").getdata())
    # The .zqi's frame has no room for the last (W x H) mod 4 pixels.
    kept = width * height // 4 * 4
    check(png_greys[:kept] == greys[:kept],
          "bw: the .zqi is the png's pixels")

sys.exit(verdict())
