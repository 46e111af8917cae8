#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The quality table of docs/QUALITY.md: every method of ours (in linear light,
the default, and with --no-linear where it takes it; with --aimed, search also
aimed at 200 dpi from 18 inches, which takes minutes) and ImageMagick's, on the photos of bench/photos
plus a gradient and a ramp, scored by bench/quality.

    bench/quality_table.py [BUILD_DIR] [--readme docs/QUALITY.md] [--aimed]

Prints the tables in Markdown; with --readme, replaces the part of that file
between its "quality table" markers. Needs a dev build (bench/quality) and
ImageMagick's convert for its rows.
"""
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PANEL = (255, 171, 85, 0)
BEGIN, END = "<!-- quality table begin -->", "<!-- quality table end -->"


def png(path, width, height, grey_of):
    """A grey PNG of grey_of(x, y)."""
    rows = b"".join(b"\0" + bytes(grey_of(x, y) for x in range(width)) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The viewings bench/quality reports, as dpi/inches.
VIEWINGS = ("100/12", "150/12", "200/18")


def viewed(named, f):
    """A row of the viewing table: HVS PSNR and RMS Delta L* after the eye's
    filter at each viewing, and the share of smooth-area pixels that skip a
    level, in percent."""
    keys = [v.replace("/", "_") for v in VIEWINGS]
    return (*named, *(f[f"hvs_psnr_{k}"] for k in keys), *(f"{float(f[f'delta_l_{k}']):.2f}" for k in keys),
            f"{float(f['skips']) * 100:.2f}")


def figures(text):
    return {line.split()[0]: line.split()[1] for line in text.splitlines() if line.strip()}


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def timed(command, rounds=5):
    """The median processor time (user and system) of the command's process."""
    times = []
    for _ in range(rounds):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, capture_output=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(times)


def main():
    args = sys.argv[1:]
    readme = None
    if "--aimed" in args:
        args.remove("--aimed")
    if "--readme" in args:
        readme = args[args.index("--readme") + 1]
        del args[args.index("--readme"):args.index("--readme") + 2]
    build = args[0] if args else os.path.join(ROOT, "build/dev")
    quality = os.path.join(build, "bench/quality")
    convert = shutil.which("convert")
    # ImageMagick on one thread, as ours runs: processor time then compares
    # like for like.
    os.environ["MAGICK_THREAD_LIMIT"] = "1"
    work = tempfile.mkdtemp()
    try:
        pictures = [(name[:-4], os.path.join(HERE, "photos", name))
                    for name in sorted(os.listdir(os.path.join(HERE, "photos"))) if name.endswith(".png")]
        gradient, ramp = os.path.join(work, "gradient.png"), os.path.join(work, "ramp.png")
        png(gradient, 320, 240, lambda x, y: round(x * 255 / 319))
        png(ramp, 320, 240, lambda x, y: 17 * (x // 20))
        pictures += [("gradient", gradient), ("ramp", ramp)]

        methods = []
        for line in run([quality, "--methods"]).splitlines():
            name, *linear = line.split()
            methods.append((name, []))
            if linear:
                methods.append((name, ["--no-linear"]))
            if name == "search" and "--aimed" in sys.argv:
                methods.append((name, ["--viewing", "200,18"]))

        im = []
        if convert:
            palette = os.path.join(work, "palette.png")
            png(palette, 4, 1, lambda x, y: PANEL[x])
            im = [("ImageMagick -dither FloydSteinberg -remap", ["-dither", "FloydSteinberg", "-remap", palette]),
                  ("ImageMagick -dither Riemersma -remap", ["-dither", "Riemersma", "-remap", palette]),
                  ("ImageMagick -ordered-dither o8x8,4", ["-ordered-dither", "o8x8,4"])]

        rows = []  # picture, method, hvs, gaussian, ssim, ms
        views = []  # picture, method, HVS PSNR and Delta L* at each viewing, skips
        for picture, path in pictures:
            for name, extra in methods:
                f = figures(run([quality, "--dither", name, *extra, path]))
                rows.append((picture, f"`{' '.join([name, *extra])}`", f["hvs_psnr"],
                             f["gaussian_psnr"], f["ssim"], f"{float(f['seconds']) * 1000:.1f}"))
                views.append(viewed(rows[-1][:2], f))
            for label, options in im:
                out = os.path.join(work, "im.png")
                command = [convert, path, "-colorspace", "Gray", *options, "PNG24:" + out]
                run(command)
                f = figures(run([quality, path, out]))
                # The process less the same process without dithering.
                base = timed([convert, path, "-colorspace", "Gray", "PNG24:" + out])
                took = max(timed(command) - base, 0)
                rows.append((picture, label, f["hvs_psnr"], f["gaussian_psnr"], f["ssim"],
                             f"{took * 1000:.1f}*"))
                views.append(viewed(rows[-1][:2], f))

        tones = []
        for name, extra in methods:
            f = figures(run([quality, "--tone", "--dither", name, *extra]))
            tones.append((f"`{' '.join([name, *extra])}`", f["tone_light"], f["tone_grey"]))
        for label, options in im:
            worst_light = worst_grey = 0.0
            for grey in range(256):
                source, out = os.path.join(work, "flat.png"), os.path.join(work, "flat-out.png")
                png(source, 64, 64, lambda x, y: grey)
                run([convert, source, "-colorspace", "Gray", *options, "PNG24:" + out])
                f = figures(run([quality, source, out]))
                worst_light = max(worst_light, float(f["mean_error"]))
                worst_grey = max(worst_grey, float(f["mean_grey_error"]))
            tones.append((label, f"{worst_light:.2f}", f"{worst_grey:.2f}"))
    finally:
        shutil.rmtree(work)

    lines = ["| picture | method | HVS PSNR (dB) | Gaussian PSNR (dB) | SSIM | processor time (ms) |",
             "|---|---|---:|---:|---:|---:|"]
    lines += [f"| {' | '.join(row)} |" for row in rows]
    lines += ["", "| picture | method | " + " | ".join(f"HVS PSNR {v}" for v in VIEWINGS) + " | " +
              " | ".join(f"ΔL* {v}" for v in VIEWINGS) + " | skips (%) |",
              "|---|---|" + "---:|" * (2 * len(VIEWINGS) + 1)]
    lines += [f"| {' | '.join(row)} |" for row in views]
    lines += ["", "| method | tone, light | tone, grey |", "|---|---:|---:|"]
    lines += [f"| {' | '.join(row)} |" for row in tones]
    table = "\n".join(lines)
    print(table)
    if readme:
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        start, end = text.index(BEGIN) + len(BEGIN), text.index(END)
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text[:start] + "\n" + table + "\n" + text[end:])


if __name__ == "__main__":
    main()
