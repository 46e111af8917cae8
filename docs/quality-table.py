# SPDX-License-Identifier: MIT
"""Measures every dithering method of zqi on three pictures and prints the
first table of docs/QUALITY.md; writes the photo as each method shows it to
docs/.

    python3 docs/quality-table.py [BUILD_DIR]

Needs Debian's python3-numpy, python3-scipy, python3-pil and, for the photo,
python3-skimage. The pictures:
  photo     coffee.png of python3-skimage (CC0, by Rachel Michetti), made grey
            with Rec. 709 luminance and scaled to 320 x 213
  gradient  a smooth ramp from black to white across 320 x 240
  ramp      16 flat patches, grey 0, 17, ..., 255, each 20 x 240

The photo is made grey first, so that every method, designed or new, starts
from the same greys whatever its own colour-to-grey rule.

For each picture and method:
  tone     the largest difference between the source's and the decoded mean
           grey over 16 vertical stripes (the ramp's patches)
  blurred  RMS difference between source and decoded grey after a Gaussian
           blur of sigma 1.5 pixels, a stand-in for how the eye averages dots
  bytes    size of the .zqi file
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/coffee.png"
METHODS = ["ordered", "diffuse", "none", "floyd-steinberg", "atkinson", "bayer", "blue-noise"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def to_srgb(v):
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(v, 1 / 2.4) - 0.055)


def photo():
    rgb = np.asarray(Image.open(PHOTO).convert("RGB"), dtype=np.float64) / 255
    light = to_linear(rgb) @ np.array([0.2126, 0.7152, 0.0722])
    grey = Image.fromarray(np.round(to_srgb(light) * 255).astype(np.uint8))
    grey.thumbnail((320, 240), Image.LANCZOS)
    return np.asarray(grey)


def gradient():
    row = np.round(np.linspace(0, 255, 320))
    return np.tile(row, (240, 1)).astype(np.uint8)


def ramp():
    row = np.repeat(np.arange(16) * 17, 20)
    return np.tile(row, (240, 1)).astype(np.uint8)


def run(zqi, *args):
    subprocess.run([zqi, *args], check=True, stderr=subprocess.DEVNULL)


def measure(zqi, work, name, source, method):
    png = os.path.join(work, name + ".png")
    coded = os.path.join(work, f"{name}-{method}.zqi")
    shown = os.path.join(work, f"{name}-{method}.png")
    Image.fromarray(source).save(png)
    run(zqi, "encode", "-q", "-f", "--dither", method, "-o", coded, png)
    run(zqi, "decode", "-q", "-f", "-o", shown, coded)
    decoded = np.asarray(Image.open(shown).convert("L"), dtype=np.float64)
    src = source.astype(np.float64)
    stripes = np.array_split(np.arange(src.shape[1]), 16)
    tone = max(abs(src[:, s].mean() - decoded[:, s].mean()) for s in stripes)
    blurred = np.sqrt(np.mean((gaussian_filter(src, 1.5) - gaussian_filter(decoded, 1.5)) ** 2))
    return tone, blurred, os.path.getsize(coded), shown


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
    zqi = os.path.join(build, "zqi")
    pictures = [("photo", photo()), ("gradient", gradient()), ("ramp", ramp())]
    docs = os.path.join(ROOT, "docs")
    with tempfile.TemporaryDirectory() as work:
        print("| picture | method | tone | blurred | bytes |")
        print("|---|---|---:|---:|---:|")
        for name, source in pictures:
            if name == "photo":
                Image.fromarray(source).save(os.path.join(docs, "quality-photo.png"), optimize=True)
            for method in METHODS:
                tone, blurred, size, shown = measure(zqi, work, name, source, method)
                print(f"| {name} | {method} | {tone:.1f} | {blurred:.1f} | {size} |")
                if name == "photo":
                    Image.open(shown).save(os.path.join(docs, f"quality-{method}.png"), optimize=True)


if __name__ == "__main__":
    main()
