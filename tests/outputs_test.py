#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every output format of `zqi encode --format`, written by the zqi process
and read back to its levels by readers written from docs/OUTPUTS.md alone.

    outputs_test.py ZQI SOURCE_DIR

For each picture size (odd widths, 76,800 pixels, 65535 x 1, and a panel
larger than a .zqi holds), each format is written and read back; the levels
of every format must agree with each other and, where a .zqi is allowed,
with `zqi decode`'s greys. Exits 77 when a tool it needs is missing."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvgl_stub import LVGL_STUB  # noqa: E402
from output_checks import check, run, verdict  # noqa: E402

try:
    from PIL import Image
except ImportError:
    print("Pillow not found: skipped")
    sys.exit(77)

ZQI, SOURCE = os.path.abspath(sys.argv[1]), sys.argv[2]
for tool in ("pngcheck", "convert", "vips", "gcc", "g++", "arm-none-eabi-gcc", "optipng"):
    if shutil.which(tool) is None:
        print(tool + " not found: skipped")
        sys.exit(77)

FORMATS = ["zqi", "png", "c", "c-frame", "raw", "planes", "lvgl", "epdiy", "preview"]
HOLDS_ZQI = {"zqi", "c"}
# (width, height): odd widths, 76,800 pixels, one row as long as a side may
# be, and a panel above the .zqi limit.
SIZES = [(1, 7), (3, 5), (321, 13), (320, 240), (65535, 1), (800, 480)]
LEVEL_GREYS = [255, 171, 85, 0]


def picture(path, width, height):
    """Every grey along the pixels, with a ripple so that no level is lost."""
    grey = Image.new("L", (width, height))
    n = width * height
    grey.putdata([(i * 255 // max(n - 1, 1) + (i * 37 % 23)) % 256 for i in range(n)])
    grey.save(path)


# ---- Readers, from docs/OUTPUTS.md ----


def read_packed(data, width, height):
    """The packed frame: four pixels a byte, leftmost in bits 7-6."""
    n = width * height
    levels = []
    for byte in data[: n // 4]:
        levels += [byte >> 6 & 3, byte >> 4 & 3, byte >> 2 & 3, byte & 3]
    return levels


def read_planes(data, width, height):
    row = (width + 7) // 8
    check(len(data) == 2 * row * height, "planes: size")
    levels = []
    for y in range(height):
        for x in range(width):
            bit = 7 - x % 8
            high = 1 - (data[y * row + x // 8] >> bit & 1)
            low = 1 - (data[row * height + y * row + x // 8] >> bit & 1)
            levels.append(high << 1 | low)
        pad = width % 8
        if pad:
            for plane in (0, row * height):
                check(data[plane + y * row + row - 1] & ((1 << (8 - pad)) - 1)
                      == (1 << (8 - pad)) - 1, "planes: padding is white")
    return levels


def read_epdiy(data, width, height):
    row = (width + 1) // 2
    check(len(data) == row * height, "epdiy: size")
    levels = []
    for y in range(height):
        for x in range(width):
            byte = data[y * row + x // 2]
            value = byte >> 4 if x % 2 else byte & 15
            check(value in (15, 10, 5, 0), "epdiy: value %d" % value)
            levels.append((15 - value) // 5)
        if width % 2:
            check(data[y * row + row - 1] >> 4 == 15, "epdiy: padding nibble is white")
    return levels


def read_lvgl(data, width, height):
    magic, cf, flags, w, h, stride, reserved = struct.unpack_from("<BBHHHHH", data)
    check((magic, cf, flags, reserved) == (0x19, 0x08, 0, 0), "lvgl: header")
    check((w, h, stride) == (width, height, (width + 3) // 4), "lvgl: size and stride")
    palette = [struct.unpack_from("<BBBB", data, 12 + 4 * i) for i in range(4)]
    check(palette == [(g, g, g, 255) for g in LEVEL_GREYS], "lvgl: palette")
    check(len(data) == 28 + stride * height, "lvgl: length")
    levels = []
    for y in range(height):
        for x in range(width):
            byte = data[28 + y * stride + x // 4]
            index = byte >> (6 - 2 * (x & 3)) & 3
            levels.append(LEVEL_GREYS.index(palette[index][0]))
    return levels


def greys_to_levels(greys, shown):
    levels = []
    for g in greys:
        if not check(g in shown, "a grey %d that is no level" % g):
            return []
        levels.append(shown.index(g))
    return levels


def read_preview(path, width, height):
    """An 8-bit grey PNG whose greys are the levels' (the default ones here)."""
    verdict = run(["pngcheck", "-v", path], text=True).stdout
    check("%d x %d image, 8-bit grayscale" % (width, height) in verdict, "pngcheck: " + verdict)
    return greys_to_levels(list(Image.open(path).getdata()), LEVEL_GREYS)


def read_png(path, width, height):
    """Through pngcheck, Pillow, ImageMagick and libvips: each must agree."""
    verdict = run(["pngcheck", "-v", path], text=True).stdout
    check("%d x %d image, 2-bit grayscale" % (width, height) in verdict, "pngcheck: " + verdict)
    shown = [255, 170, 85, 0]  # 2-bit samples 3, 2, 1, 0 scaled to 8 bits
    pillow = greys_to_levels(list(Image.open(path).convert("L").getdata()), shown)
    magick = run(["convert", path, "-depth", "8", "gray:-"]).stdout
    raw = os.path.join(os.path.dirname(path), "vips.raw")
    vips_run = run(["vips", "rawsave", path, raw])
    vips_greys = open(raw, "rb").read() if vips_run.returncode == 0 else b""
    # Debian's ImageMagick policy refuses sides above 16K pixels whatever the file.
    if width <= 16384:
        check(greys_to_levels(list(magick), shown) == pillow,
              "png %d x %d: ImageMagick differs from Pillow" % (width, height))
    check(greys_to_levels(list(vips_greys), shown) == pillow,
          "png %d x %d: libvips differs from Pillow" % (width, height))
    return pillow


def c_program(work, header, name, zqi_file):
    """A program that includes the header and prints the frame it holds,
    decoded with zqi.h for a .zqi."""
    upper = name.upper()
    body = ("#include <stdio.h>\n#include <stdlib.h>\n#include \"%s\"\n" % header)
    if zqi_file:
        body += ("#define ZQI_IMPLEMENTATION\n#include \"zqi.h\"\n"
                 "int main(void) {\n"
                 "    size_t capacity = (size_t)%s_WIDTH * %s_HEIGHT / 4 + 1, at = 0;\n"
                 "    uint8_t* frame = malloc(capacity);\n"
                 "    zqi_info info;\n"
                 "    if (!frame || zqi_decode(%s, %s_BYTES, &info, frame, capacity, &at) < 0)\n"
                 "        return 1;\n"
                 "    if (info.width != %s_WIDTH || info.height != %s_HEIGHT) return 2;\n"
                 "    fwrite(frame, 1, (size_t)%s_WIDTH * %s_HEIGHT / 4, stdout);\n"
                 "    free(frame);\n    return 0;\n}\n") % (upper, upper, name, upper, upper,
                                                        upper, upper, upper)
    else:
        body += ("int main(void) {\n"
                 "    if ((size_t)%s_WIDTH * %s_HEIGHT / 4 != %s_BYTES) return 2;\n"
                 "    fwrite(%s, 1, %s_BYTES, stdout);\n    return 0;\n}\n") % (
                     upper, upper, upper, name, upper)
    source = os.path.join(work, "main.c")
    with open(source, "w") as out:
        out.write(body)
    flags = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-I", work, "-I",
             os.path.join(SOURCE, "src")]
    built = run(["gcc", *flags, source, "-o", os.path.join(work, "main")], text=True)
    if not check(built.returncode == 0, "gcc: " + built.stderr):
        return b""
    arm = run(["arm-none-eabi-gcc", *flags, "-mcpu=cortex-m0", "-mthumb", "-Os", "-c", source,
               "-o", os.path.join(work, "main.o")], text=True)
    check(arm.returncode == 0, "arm-none-eabi-gcc: " + arm.stderr)
    ran = run([os.path.join(work, "main")])
    check(ran.returncode == 0, "the header's program failed with %d" % ran.returncode)
    return ran.stdout


def lvgl_source_as_binary(work, source, name):
    """Compiles lvgl-c's source against the documented descriptor and
    prints the header's 12 bytes and the data: the .bin's bytes."""
    with open(os.path.join(work, "lvgl.h"), "w") as out:
        out.write(LVGL_STUB)
    main = os.path.join(work, "lvgl_main.c")
    with open(main, "w") as out:
        out.write('#include <stdio.h>\n#include <string.h>\n#include "%s"\n'
                  "int main(void) {\n"
                  "    uint8_t header[12];\n"
                  "    memcpy(header, &%s.header, sizeof header);\n"
                  "    fwrite(header, 1, sizeof header, stdout);\n"
                  "    fwrite(%s.data, 1, %s.data_size, stdout);\n"
                  "    return sizeof %s.header != 12;\n}\n" % (source, name, name, name, name))
    flags = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-DLV_LVGL_H_INCLUDE_SIMPLE", "-I", work]
    built = run(["gcc", *flags, main, "-o", os.path.join(work, "lvgl_main")], text=True)
    if not check(built.returncode == 0, "gcc, lvgl-c: " + built.stderr):
        return b""
    arm = run(["arm-none-eabi-gcc", *flags, "-mcpu=cortex-m0", "-mthumb", "-Os", "-c", main,
               "-o", os.path.join(work, "lvgl_main.o")], text=True)
    check(arm.returncode == 0, "arm-none-eabi-gcc, lvgl-c: " + arm.stderr)
    ran = run([os.path.join(work, "lvgl_main")])
    check(ran.returncode == 0, "lvgl-c: the header is not 12 bytes")
    # Arduino sketches are C++: the same source, built by g++, gives the same bytes.
    cxx = run(["g++", "-std=c++17", "-Wall", "-Werror", "-DLV_LVGL_H_INCLUDE_SIMPLE", "-I", work,
               "-x", "c++", main, "-o", os.path.join(work, "lvgl_main_cxx")], text=True)
    if check(cxx.returncode == 0, "g++, lvgl-c: " + cxx.stderr):
        check(run([os.path.join(work, "lvgl_main_cxx")]).stdout == ran.stdout,
              "lvgl-c: g++'s build gives other bytes than gcc's")
    return ran.stdout


def zqi_decode_levels(work, zqi_path, width, height):
    out = os.path.join(work, "decoded.png")
    decoded = run([ZQI, "decode", "-q", "-f", "-o", out, zqi_path], text=True)
    if not check(decoded.returncode == 0, "zqi decode: " + decoded.stderr):
        return []
    return greys_to_levels(list(Image.open(out).convert("L").getdata()), LEVEL_GREYS)


def one_size(work, width, height):
    label = "%d x %d" % (width, height)
    source = os.path.join(work, "picture.png")
    picture(source, width, height)
    n = width * height
    held = n - n % 4  # the pixels a packed frame holds
    read = {}
    # Diffusing the sRGB values spreads even 7 pixels of the ramp over all
    # four levels, which the readers are checked on.
    method = ["--dither", "floyd-steinberg", "--no-linear"]
    for fmt in FORMATS:
        name = "out_" + fmt.replace("-", "_")
        path = os.path.join(work, name + (".h" if fmt.startswith("c") else ".out"))
        made = run([ZQI, "encode", "-f", *method, "--format", fmt, "-o", path, source],
                   text=True)
        allowed = fmt not in HOLDS_ZQI or n <= 76800
        if not allowed:
            check(made.returncode == 1 and "try --fit 320x240, or --format png" in made.stderr,
                  "%s %s: not refused with the hint: %s" % (label, fmt, made.stderr))
            continue
        if not check(made.returncode == 0, "%s %s: %s" % (label, fmt, made.stderr)):
            continue
        check(", " + fmt in made.stderr or fmt == "zqi", "%s %s: the line names the format: %s"
              % (label, fmt, made.stderr))
        data = open(path, "rb").read()
        if fmt == "zqi":
            read[fmt] = zqi_decode_levels(work, path, width, height)[:held]
        elif fmt == "png":
            read[fmt] = read_png(path, width, height)
        elif fmt in ("c", "c-frame"):
            read[fmt] = read_packed(c_program(work, os.path.basename(path), name, fmt == "c"),
                                    width, height)
        elif fmt == "raw":
            check(len(data) == n // 4, "raw: size")
            read[fmt] = read_packed(data, width, height)
        elif fmt == "planes":
            read[fmt] = read_planes(data, width, height)
        elif fmt == "lvgl":
            read[fmt] = read_lvgl(data, width, height)
            made = run([ZQI, "encode", "-f", *method, "--format", "lvgl-c", "-o",
                        os.path.join(work, "out_lvgl.c"), source], text=True)
            check(made.returncode == 0, "%s lvgl-c: %s" % (label, made.stderr))
            check(lvgl_source_as_binary(work, "out_lvgl.c", "out_lvgl") == data,
                  "%s: lvgl-c's descriptor and data differ from the .bin" % label)
        elif fmt == "preview":
            read[fmt] = read_preview(path, width, height)
        else:
            read[fmt] = read_epdiy(data, width, height)
    # Every pixel from the formats that hold them all, the frame's from the rest.
    whole = read["png"]
    check(len(whole) == n, "%s: png holds %d of %d pixels" % (label, len(whole), n))
    check(len(set(whole)) == 4, "%s: the picture does not use all four levels" % label)
    for fmt, levels in read.items():
        expected = whole if fmt in ("png", "planes", "lvgl", "epdiy", "preview") else whole[:held]
        check(levels == expected, "%s: %s reads back other levels than png" % (label, fmt))


# (arguments after "zqi encode", exit status, what standard error holds, the
# file written and its first bytes), in a folder holding "my photo-1.png",
# "1st.png" and "big.png" (800 x 480).
OPTION_CASES = [
    (["-o", "x.png", "big.png"], 0, "big.png -> x.png: 800 x 480", "x.png", b"\x89PNG"),
    (["-o", "x.H", "1st.png"], 0, ", c (", "x.H", b"/* x: 4 x 3, a .zqi"),
    (["-o", "x.bin", "1st.png"], 0, ", lvgl,", "x.bin", b"\x19\x08"),
    (["-o", "x.Raw", "1st.png"], 0, ", raw,", "x.Raw", None),
    (["-o", "x.c", "1st.png"], 0, ", lvgl-c,", "x.c", b"/* x: "),
    (["-o", "x", "1st.png"], 0, ", RAW,", "x", b"zqim"),
    (["-o", "x.jpg", "1st.png"], 2, "-o 'x.jpg': no format is written as '.jpg' (.zqi, .png,", None,
     None),
    (["--format", "raw", "-o", "x.jpg", "1st.png"], 0, ", raw,", "x.jpg", None),
    (["--format", "c", "my photo-1.png"], 0, "", "my photo-1.h", b"/* my_photo_1: "),
    (["--format", "c-frame", "1st.png"], 0, "", "1st.h", b"/* image_1st: "),
    (["--format", "c", "--name", "logo", "1st.png"], 0, "", "1st.h", b"/* logo: "),
    (["--format", "lvgl-c", "1st.png"], 0, "lvgl-c", "1st.c", b"/* image_1st: "),
    (["--format", "raw", "1st.png"], 0, "1st.png -> 1st.raw", "1st.raw", None),
    (["--format", "planes", "1st.png"], 0, "", "1st.planes", None),
    (["--format", "lvgl", "1st.png"], 0, "", "1st.bin", b"\x19\x08"),
    (["--format", "epdiy", "1st.png"], 0, "", "1st.epdiy", None),
    (["--format", "raw", "--fit", "4096x4096", "big.png"], 0, "800 x 480", "big.raw", None),
    (["--format", "bmp", "1st.png"], 2, "unknown format 'bmp' (choose from zqi, png, c,", None,
     None),
    (["--format", "lvgl", "--lvgl-c", "1st.png"], 2, "unknown option '--lvgl-c'", None, None),
    (["--name", "logo", "1st.png"], 2, "--name applies to c, c-frame and lvgl-c, not zqi", None,
     None),
    (["--format", "c", "--name", "int", "1st.png"], 2, "--name takes a C name", None, None),
    (["--format", "c", "--fill", "800x480", "1st.png"], 2,
     "--fill takes WxH of at most 76800 pixels", None, None),
    (["--format", "png", "--fit", "4097x4096", "1st.png"], 2,
     "--fit takes WxH of at most 16777216 pixels", None, None),
    (["--format", "c", "big.png"], 1, "is more than 76800 pixels; try --fit 320x240, or --format",
     None, None),
]


def option_cases(work):
    for args, status, err, written, head in OPTION_CASES:
        folder = os.path.join(work, "options")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        picture(os.path.join(folder, "my photo-1.png"), 4, 3)
        picture(os.path.join(folder, "1st.png"), 4, 3)
        picture(os.path.join(folder, "big.png"), 800, 480)
        made = run([ZQI, "encode", *args], cwd=folder, text=True)
        what = " ".join(args)
        check(made.returncode == status, "%s: status %d: %s" % (what, made.returncode, made.stderr))
        check(err in made.stderr, "%s: %r not in %r" % (what, err, made.stderr))
        made_files = set(os.listdir(folder)) - {"my photo-1.png", "1st.png", "big.png"}
        check(made_files == ({written} if written else set()), "%s: wrote %s" % (what, made_files))
        if written and head is not None:
            data = open(os.path.join(folder, written), "rb").read()
            check(data.startswith(head), "%s: starts %r" % (what, data[:24]))


def preview_in_panel_greys(work):
    """preview draws png's levels in the panel's greys, from --levels or a
    profile, and in the default greys for the designed methods."""
    source = os.path.join(work, "panel.png")
    picture(source, 321, 13)
    with open(os.path.join(work, "panel.txt"), "w") as profile:
        profile.write("levels = 200,150,70,15\n")
    for options, greys in [(["--levels", "200,150,70,15"], [200, 150, 70, 15]),
                           (["--panel", os.path.join(work, "panel.txt")], [200, 150, 70, 15]),
                           (["--levels", "10,90,160,240"], [10, 90, 160, 240]),
                           (["--dither", "ordered"], LEVEL_GREYS)]:
        made = {}
        for fmt in ("png", "preview"):
            path = os.path.join(work, "panel-" + fmt + ".out")
            done = run([ZQI, "encode", "-f", "--format", fmt, *options, "-o", path, source],
                       text=True)
            if not check(done.returncode == 0, "%s %s: %s" % (options, fmt, done.stderr)):
                return
            made[fmt] = path
        levels = greys_to_levels(list(Image.open(made["png"]).convert("L").getdata()),
                                 [255, 170, 85, 0])
        shown = greys_to_levels(list(Image.open(made["preview"]).getdata()), greys)
        check(len(set(levels)) == 4 and shown == levels,
              "preview %s: not png's levels in the greys %s" % (options, greys))


def png_density(work):
    """A pHYs chunk only where the panel's dots per inch are given (a
    profile's dpi, --viewing), in pixels a metre rounded; none otherwise."""
    source = os.path.join(work, "density.png")
    picture(source, 37, 11)
    profiles = {"dpi.txt": "dpi = 300\n", "distance.txt": "distance = 20\n"}
    for name, text in profiles.items():
        with open(os.path.join(work, name), "w") as profile:
            profile.write(text)
    # (options, pixels a metre or None, what Pillow reads as dots per inch)
    cases = [([], None, None),
             (["--panel", os.path.join(work, "distance.txt")], None, None),
             (["--panel", os.path.join(work, "dpi.txt")], 11811, 300),
             (["--viewing", "96.5,12"], 3799, 96.5)]
    for options, metre, dpi in cases:
        for fmt in ("png", "preview"):
            path = os.path.join(work, "density-" + fmt + ".png")
            done = run([ZQI, "encode", "-f", "--format", fmt, *options, "-o", path, source],
                       text=True)
            if not check(done.returncode == 0, "%s %s: %s" % (options, fmt, done.stderr)):
                continue
            verdict = run(["pngcheck", "-v", path], text=True).stdout
            what = "%s %s" % (fmt, options)
            if metre is None:
                check("pHYs" not in verdict, what + ": a pHYs chunk: " + verdict)
                check("dpi" not in Image.open(path).info, what + ": Pillow reads a density")
            else:
                check("pHYs" in verdict and "%dx%d pixels/meter" % (metre, metre) in verdict,
                      what + ": pHYs: " + verdict)
                read = Image.open(path).info.get("dpi", (0, 0))
                check(all(abs(d - dpi) < 0.01 for d in read), what + ": Pillow's dpi %s" % (read,))


def png_against_optipng(work):
    """The 2-bit PNG of a photo is no larger than optipng -o7 makes of it,
    and optipng's file holds the same pixels (so both are read alike)."""
    source = os.path.join(SOURCE, "bench", "photos", "rocket.png")
    for method in ("floyd-steinberg", "bayer"):
        ours = os.path.join(work, "ours-%s.png" % method)
        theirs = os.path.join(work, "optipng-%s.png" % method)
        done = run([ZQI, "encode", "-f", "--format", "png", "--dither", method, "-o", ours,
                    source], text=True)
        if not check(done.returncode == 0, "%s: %s" % (method, done.stderr)):
            continue
        optimised = run(["optipng", "-quiet", "-o7", "-out", theirs, ours], text=True)
        if not check(optimised.returncode == 0, "optipng: " + optimised.stderr):
            continue
        check(Image.open(ours).convert("L").tobytes() == Image.open(theirs).convert("L").tobytes(),
              "%s: optipng's pixels differ" % method)
        check(os.path.getsize(ours) <= os.path.getsize(theirs),
              "%s: %d bytes, optipng -o7 %d" % (method, os.path.getsize(ours),
                                                 os.path.getsize(theirs)))


def main():
    with tempfile.TemporaryDirectory() as work:
        for width, height in SIZES:
            one_size(work, width, height)
        option_cases(work)
        preview_in_panel_greys(work)
        png_density(work)
        png_against_optipng(work)
    return verdict()


sys.exit(main())
