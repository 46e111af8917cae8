# SPDX-License-Identifier: MIT
"""zqi encode --fit 320x240 on a 12-megapixel JPEG against the two-step way
with other tools: a thumbnailer writing a 24-bit BMP, then bmp2zqi.

Runs are paired: each round runs every way once, in an order that turns
round by round, so that load from elsewhere on the machine falls on all of
them alike. Prints, per way, the median wall time and the median processor
time (user + system, children included) of a whole run, and the median of
the round-by-round ratios to zqi.

    python3 bench/zqi_compare.py [BUILD_DIR] [ROUNDS]
"""
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root / "build/default").resolve()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
zqi, converter = str(build / "zqi"), str(build / "bmp2zqi")

work = pathlib.Path(tempfile.mkdtemp())
os.chdir(work)
# A photo-like 4000 x 3000 picture: the sample scaled up, with grain.
from PIL import Image  # noqa: E402

sample = Image.open(root / "examples/sample.bmp").convert("RGB").resize((4000, 3000), Image.BICUBIC)
grain = Image.effect_noise((4000, 3000), 40).convert("RGB")
Image.blend(sample, grain, 0.25).save("photo.jpg", quality=90)

ways = {"zqi encode --fit 320x240": [[zqi, "encode", "-q", "-f", "--fit", "320x240", "photo.jpg"]]}
if shutil.which("vipsthumbnail"):
    for linear in ([], ["--linear"]):
        ways[" ".join(["vipsthumbnail"] + linear) + " + bmp2zqi"] = [
            ["vipsthumbnail", "photo.jpg", "--size", "320x240", *linear, "-o", "thumb.bmp"],
            [converter, "thumb.bmp"],
        ]
magick = shutil.which("convert-im6.q16") or shutil.which("magick")
if magick:
    ways["ImageMagick -thumbnail + bmp2zqi"] = [
        [magick, "photo.jpg", "-thumbnail", "320x240", "-type", "TrueColor", "BMP3:im.bmp"],
        [converter, "im.bmp"],
    ]


def run(commands):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


names = list(ways)
for name in names:  # warm the file cache and the libraries
    run(ways[name])
    run(ways[name])
walls = {name: [] for name in names}
cpus = {name: [] for name in names}
for round_ in range(rounds):
    order = names[round_ % len(names):] + names[:round_ % len(names)]
    for name in order:
        wall, cpu = run(ways[name])
        walls[name].append(wall)
        cpus[name].append(cpu)

print(f"{rounds} paired rounds on a {Image.open('photo.jpg').size} JPEG of "
      f"{os.path.getsize('photo.jpg')} bytes")
print(f"{'way':<40} {'wall ms':>9} {'cpu ms':>9} {'wall / zqi':>11} {'cpu / zqi':>10}")
base = names[0]
for name in names:
    wall_ratio = statistics.median(a / b for a, b in zip(walls[name], walls[base]))
    cpu_ratio = statistics.median(a / max(b, 1e-6) for a, b in zip(cpus[name], cpus[base]))
    print(f"{name:<40} {statistics.median(walls[name]) * 1000:9.1f} "
          f"{statistics.median(cpus[name]) * 1000:9.1f} {wall_ratio:11.2f} {cpu_ratio:10.2f}")
shutil.rmtree(work)
