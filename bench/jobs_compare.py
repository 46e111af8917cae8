# SPDX-License-Identifier: MIT
"""zqi encode -j over a batch of photo-like pictures: -j 2 (or -j N) against
-j 1, whole processes in interleaved pairs.

Makes COUNT different 640 x 480 JPEGs (the sample scaled up, a gradient and
grain of its own in each, quality 90), then runs `zqi encode --fit 320x240`
over all of them with -j 1 and with -j N in turn, the order turning pair by
pair so that load from elsewhere falls on both alike. Prints the median wall
and processor times (user + system) of each, and the median, smallest and
largest of the pair-by-pair ratios -j 1 / -j N; checks that both write the
same bytes and say the same lines.

    python3 bench/jobs_compare.py [BUILD_DIR] [PAIRS] [COUNT] [JOBS]
    python3 bench/jobs_compare.py --pictures DIR [COUNT]     only makes the pictures
"""
import filecmp
import os
import pathlib
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

root = pathlib.Path(__file__).resolve().parent.parent
args = sys.argv[1:]
making = args[:1] == ["--pictures"] and len(args) > 1
if making:
    folder, args = pathlib.Path(args[1]), ["", "0", *args[2:3]]
build = pathlib.Path(args[0] if args and args[0] else root / "build/dev").resolve()
pairs = int(args[1]) if len(args) > 1 else 10
count = int(args[2]) if len(args) > 2 else 100
jobs = int(args[3]) if len(args) > 3 else 2
zqi = str(build / "zqi")


def make_pictures(folder, count):
    """COUNT photo-like JPEGs, each with a gradient and grain of its own."""
    folder.mkdir(exist_ok=True)
    sample = Image.open(root / "examples/sample.bmp").convert("RGB").resize((640, 480), Image.BICUBIC)
    names = []
    for i in range(count):
        rng = random.Random(i)
        gradient = Image.linear_gradient("L").rotate(rng.uniform(0, 360)).resize((640, 480))
        tint = Image.merge("RGB", [gradient.point(lambda v, k=rng.uniform(0.3, 1): int(v * k))
                                   for _ in range(3)])
        grain = Image.effect_noise((640, 480), rng.uniform(20, 60)).convert("RGB")
        picture = ImageChops.blend(ImageChops.blend(sample, tint, 0.3), grain, 0.2)
        name = folder / f"photo{i:03}.jpg"
        picture.save(name, quality=90)
        names.append(str(name))
    return names


def run(jobs, names, out):
    """One whole run into `out`; its wall and processor seconds and what it said."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run([zqi, "encode", "-j", str(jobs), "-f", "-d", out, "--fit", "320x240", *names],
                          capture_output=True, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stderr


if making:
    make_pictures(folder, count)
    sys.exit(0)
work = pathlib.Path(tempfile.mkdtemp())
names = make_pictures(work / "in", count)
times = {1: [], jobs: []}
said = {}
for i in range(pairs):
    for j in ((1, jobs) if i % 2 == 0 else (jobs, 1)):
        wall, cpu, stderr = run(j, names, str(work / f"out{j}"))
        times[j].append((wall, cpu))
        said[j] = stderr.replace(f"out{j}".encode(), b"out")
same = filecmp.cmpfiles(work / "out1", work / f"out{jobs}", os.listdir(work / "out1"), shallow=False)
assert not same[1] and not same[2] and len(same[0]) == count, same
assert said[1] == said[jobs], "the console lines differ"
print(f"{pairs} pairs of zqi encode --fit 320x240 over {count} 640 x 480 JPEGs; "
      f"{os.cpu_count()} processors")
for j in (1, jobs):
    walls, cpus = zip(*times[j])
    print(f"-j {j}: wall {statistics.median(walls):.3f} s, processor {statistics.median(cpus):.3f} s")
ratios = [a[0] / b[0] for a, b in zip(times[1], times[jobs])]
print(f"-j 1 / -j {jobs} wall: median {statistics.median(ratios):.2f} "
      f"(min {min(ratios):.2f}, max {max(ratios):.2f}); outputs and lines identical")
