# SPDX-License-Identifier: MIT
"""zqi encode -j over a batch of photo-like pictures: -j 2 (or -j N) against
-j 1, whole processes in interleaved rounds.

Makes COUNT different 640 x 480 JPEGs (the sample scaled up, a gradient and
grain of its own in each, quality 90), then runs `zqi encode --fit 320x240`
over all of them three ways in turn, the order turning round by round so
that load from elsewhere falls on all alike: -j 1, -j N, and N processes of
-j 1 started together, each over its N-th of the files. The last is the
control: it is what the machine gives N independent processes at the time,
so -j N should match it (ratio near 1), whatever else runs. Prints the
median wall and processor times (user + system) of each way, and the median,
smallest and largest of the round-by-round ratios to -j N; checks that -j 1
and -j N write the same bytes and say the same lines.

    python3 bench/jobs_compare.py [BUILD_DIR] [ROUNDS] [COUNT] [JOBS]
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
rounds = int(args[1]) if len(args) > 1 else 10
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


def run(jobs, names, out, parts=1):
    """One whole run into `out` (`parts` processes of -j `jobs`, each over its
    share of `names`); its wall and processor seconds and what it said."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    started = [subprocess.Popen([zqi, "encode", "-j", str(jobs), "-f", "-d", out, "--fit", "320x240",
                                 *names[k::parts]], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
               for k in range(parts)]
    said = [p.communicate()[1] for p in started]
    assert all(p.returncode == 0 for p in started), said
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, b"".join(said)


work = pathlib.Path(tempfile.mkdtemp())
names = make_pictures(work / "in", count)
ways = {"-j 1": (1, 1), f"-j {jobs}": (jobs, 1), f"{jobs} x -j 1": (1, jobs)}
times = {way: [] for way in ways}
said = {}
order = list(ways)
for i in range(rounds):
    for way in order[i % 3:] + order[:i % 3]:
        j, parts = ways[way]
        out = work / f"out{j}-{parts}"
        wall, cpu, stderr = run(j, names, str(out), parts)
        times[way].append((wall, cpu))
        said[way] = stderr.replace(str(out).encode(), b"out")
one, many = work / "out1-1", work / f"out{jobs}-1"
same = filecmp.cmpfiles(one, many, os.listdir(one), shallow=False)
assert not same[1] and not same[2] and len(same[0]) == count, same
assert said["-j 1"] == said[f"-j {jobs}"], "the console lines differ"
print(f"{rounds} rounds of zqi encode --fit 320x240 over {count} 640 x 480 JPEGs; "
      f"{os.cpu_count()} processors")
for way in ways:
    walls, cpus = zip(*times[way])
    ratios = [a[0] / b[0] for a, b in zip(times[way], times[f"-j {jobs}"])]
    print(f"{way:>8}: wall {statistics.median(walls):.3f} s, processor {statistics.median(cpus):.3f} s, "
          f"wall / -j {jobs}: median {statistics.median(ratios):.2f} "
          f"(min {min(ratios):.2f}, max {max(ratios):.2f})")
print(f"-j 1 and -j {jobs}: outputs and lines identical")
