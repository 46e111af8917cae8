# SPDX-License-Identifier: MIT
"""zqi encode over many small pictures, whole processes in interleaved
rounds, the order turning round by round so that load from elsewhere falls
on all alike.

    python3 bench/batch_compare.py update [BUILD_DIR] [ROUNDS] [COUNT]
    python3 bench/batch_compare.py list [BUILD_DIR] [ROUNDS] [COUNT]
    python3 bench/batch_compare.py jobs [BUILD_DIR] [ROUNDS] [COUNT]

update: converting COUNT pictures (-j 2, --files-from) into an empty folder
against running the same call again with --update over the converted
folder; the goal is a re-run under 2% of converting.

list: COUNT pictures through --files-from with -j 2, with -j 1, and through
GNU parallel running one `zqi encode -j 1` per file, two at a time; the
goals are -j 2 at least as fast as GNU parallel and 1.7 times -j 1.

jobs: as list without GNU parallel, whose process a file makes a list of
10,000 take many minutes.

Prints the median wall and processor times (user + system of the children)
of each way and the medians, smallest and largest of the round-by-round
ratios; checks that every way wrote the same bytes.
"""
import filecmp
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

root = pathlib.Path(__file__).resolve().parent.parent
mode = sys.argv[1]
args = sys.argv[2:]
build = pathlib.Path(args[0] if args and args[0] else root / "build/dev").resolve()
rounds = int(args[1]) if len(args) > 1 else 3
count = int(args[2]) if len(args) > 2 else (10000 if mode == "update" else 1000)
zqi = str(build / "zqi")


def make_pictures(folder):
    """COUNT small pictures (48 x 36, a gradient of their own), as PNG."""
    folder.mkdir()
    names = []
    for i in range(count):
        image = Image.new("RGB", (48, 36))
        image.putdata([((x * 5 + i) % 256, (y * 7 + i // 3) % 256, (x + y + i // 7) % 256)
                       for y in range(36) for x in range(48)])
        name = folder / f"p{i:05d}.png"
        image.save(name)
        names.append(str(name))
    return names


def timed(argv, cwd, stdin=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(argv, cwd=cwd, stdin=stdin, capture_output=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise SystemExit(f"{argv[:6]}...: {done.returncode} {done.stderr[:500]!r}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def report(times, base):
    for way, pairs in times.items():
        walls = [w for w, _ in pairs]
        cpus = [c for _, c in pairs]
        line = f"{way:28} wall {statistics.median(walls):8.3f} s  cpu {statistics.median(cpus):8.3f} s"
        if way != base:
            ratios = [w / b for (w, _), (b, _) in zip(pairs, times[base])]
            cpu_ratios = [c / b for (_, c), (_, b) in zip(pairs, times[base])]
            line += (f"  wall/{base}: median {statistics.median(ratios):.4f} "
                     f"({min(ratios):.4f} to {max(ratios):.4f})"
                     f"  cpu/{base}: median {statistics.median(cpu_ratios):.4f}")
        print(line)


def main():
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        names = make_pictures(work / "pictures")
        listing = work / "list"
        listing.write_bytes(b"".join(os.fsencode(n) + b"\0" for n in names))
        common = [zqi, "encode", "-q", "--fit", "32x24"]

        def fresh(folder):
            shutil.rmtree(work / folder, ignore_errors=True)
            (work / folder).mkdir()

        if mode == "update":
            ways = {
                "convert -j 2": lambda: (fresh("convert"), timed(
                    common + ["-j", "2", "-d", "convert", "-0", "--files-from", str(listing)],
                    work))[1],
                "re-run -u -j 2": lambda: timed(
                    common + ["-u", "-j", "2", "-d", "kept", "-0", "--files-from", str(listing)],
                    work),
            }
            fresh("kept")
            timed(common + ["-j", "2", "-d", "kept", "-0", "--files-from", str(listing)], work)
            base = "convert -j 2"
        else:
            if mode == "list" and shutil.which("parallel") is None:
                raise SystemExit("GNU parallel not found")
            ways = {
                "-j 2 --files-from": lambda: (fresh("j2"), timed(
                    common + ["-j", "2", "-d", "j2", "-0", "--files-from", str(listing)],
                    work))[1],
                "-j 1 --files-from": lambda: (fresh("j1"), timed(
                    common + ["-j", "1", "-d", "j1", "-0", "--files-from", str(listing)],
                    work))[1],
                "parallel -j 2, zqi -j 1 each": lambda: (fresh("par"), timed(
                    ["parallel", "-0", "-j", "2", "-a", str(listing), "--"] + common +
                    ["-j", "1", "-d", "par", "{}"], work))[1],
            }
            if mode == "jobs":
                del ways["parallel -j 2, zqi -j 1 each"]
            base = "-j 2 --files-from"
        times = {way: [] for way in ways}
        order = list(ways)
        for r in range(rounds):
            for way in order[r % len(order):] + order[:r % len(order)]:
                times[way].append(ways[way]())
        print(f"{count} pictures of 48 x 36 to 32 x 24, {rounds} rounds, "
              f"load average {os.getloadavg()[0]:.1f} at the end")
        report(times, base)
        folders = {"update": ["convert", "kept"], "list": ["j2", "j1", "par"],
                   "jobs": ["j2", "j1"]}[mode]
        first = work / folders[0]
        for other in folders[1:]:
            match, mismatch, errors = filecmp.cmpfiles(first, work / other,
                                                       os.listdir(first), shallow=False)
            assert len(match) == count and not mismatch and not errors, other


main()
