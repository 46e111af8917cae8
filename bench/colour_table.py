#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The colour table: S-CIELAB (mean and 95th percentile Delta E, 150 dpi from
12 in) of every built-in colour palette and method on the photos of
bench/photos, against ImageMagick's -dither FloydSteinberg -remap and
-dither Riemersma -remap with the same inks.

    bench/colour_table.py BUILD_DIR [--measured]

BUILD_DIR holds bench/colour_quality. ImageMagick's `convert` must be on PATH.
Prints a Markdown table; "ratio" is our Floyd-Steinberg's mean over
ImageMagick's Floyd-Steinberg's, "search/fs" our search's over our
Floyd-Steinberg's.
"""
import pathlib
import subprocess
import sys
import tempfile

PALETTES = {
    "bwr": ["#000000", "#FFFFFF", "#FF0000"],
    "bwy": ["#000000", "#FFFFFF", "#FFFF00"],
    "bwry": ["#000000", "#FFFFFF", "#FFFF00", "#FF0000"],
    "spectra6": ["#000000", "#FFFFFF", "#FFFF00", "#FF0000", "#0000FF", "#00FF00"],
    "acep7": ["#000000", "#FFFFFF", "#00FF00", "#0000FF", "#FF0000", "#FFFF00", "#FF8000"],
}
MEASURED = {
    "spectra6": ["#000000", "#A1A4A5", "#D0BE47", "#9C484B", "#3D3B5E", "#3A5B46"],
    "acep7": ["#393039", "#FFFFFF", "#3A5B46", "#3D3B5E", "#9C484B", "#D0BE47", "#B16A49"],
}
METHODS = ["floyd-steinberg", "search", "bayer", "blue-noise"]


def scores(tool, args):
    out = subprocess.run([str(tool)] + args, check=True, capture_output=True, text=True).stdout
    values = dict(line.split() for line in out.splitlines())
    return float(values["scielab_mean"]), float(values["scielab_p95"])


def main():
    build = pathlib.Path(sys.argv[1])
    measured = "--measured" in sys.argv
    tool = build / "bench" / "colour_quality"
    photos = sorted((pathlib.Path(__file__).parent / "photos").glob("*.png"))
    palettes = MEASURED if measured else PALETTES
    print("| palette | photo | IM Floyd-Steinberg | IM Riemersma | "
          + " | ".join(METHODS) + " | ratio | search/fs |")
    print("|---" * (6 + len(METHODS)) + "|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, colours in palettes.items():
            inks = pathlib.Path(tmp) / f"{name}.png"
            subprocess.run(["convert"] + [f"xc:{c}" for c in colours] + ["+append", str(inks)],
                           check=True)
            for photo in photos:
                row = []
                for dither in ["FloydSteinberg", "Riemersma"]:
                    out = pathlib.Path(tmp) / f"{name}-{photo.stem}-{dither}.png"
                    subprocess.run(["convert", str(photo), "-dither", dither, "-remap", str(inks),
                                    f"PNG24:{out}"], check=True)
                    row.append(scores(tool, ["--colours", ",".join(colours), str(photo),
                                             str(out)]))
                for method in METHODS:
                    row.append(scores(tool, ["--colours", ",".join(colours), "--method", method,
                                             str(photo)]))
                cells = " | ".join(f"{mean:.1f} ({p95:.0f})" for mean, p95 in row)
                print(f"| {name} | {photo.stem} | {cells} | {row[2][0] / row[0][0]:.2f} "
                      f"| {row[3][0] / row[2][0]:.2f} |")


if __name__ == "__main__":
    main()
