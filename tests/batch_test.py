#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""zqi encode's batch options as a scheduler or a script meets them: real
processes over pictures written by Pillow, --results read back by Python's
json parser.

    batch_test.py ZQI

Exits 77 when Pillow is missing."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from PIL import Image
except ImportError:
    print("Pillow not found: skipped")
    sys.exit(77)

ZQI = os.path.abspath(sys.argv.pop(1))
ENGINE_VARIABLES = ["JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
                    "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX", "SLURM_ARRAY_TASK_STEP",
                    "AWS_BATCH_JOB_ARRAY_INDEX", "AWS_BATCH_JOB_ARRAY_SIZE"]


def picture(path, seed, size=(24, 18)):
    """A small picture whose pixels depend on `seed`."""
    image = Image.new("RGB", size)
    image.putdata([((x * 11 + seed * 37) % 256, (y * 17 + seed * 5) % 256, (x * y + seed) % 256)
                   for y in range(size[1]) for x in range(size[0])])
    with open(path, "wb") as f:
        image.save(f, format="PNG")


def zqi(args, cwd, env=None, stdin=None):
    clean = {k: v for k, v in os.environ.items() if k not in ENGINE_VARIABLES}
    clean.update(env or {})
    return subprocess.run([ZQI] + args, cwd=cwd, env=clean, input=stdin, capture_output=True,
                          timeout=120)


def results(text):
    """The lines of --results, each parsed on its own."""
    return [json.loads(line) for line in text.splitlines()]


def statuses(lines):
    return {line["input"]: line["status"] for line in lines}


class Update(unittest.TestCase):
    """--update leaves exactly the outputs that the same source bytes and
    options would make again, and makes the others."""

    NAMES = ["a.png", "b.png", "c.png", "d.png"]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        for i, name in enumerate(self.NAMES):
            picture(os.path.join(self.work, name), i)
        self.run_update([])

    def tearDown(self):
        self.dir.cleanup()

    def run_update(self, extra, options=("--fit", "16x16"), names=None, status=0):
        done = zqi(["encode", "-u", "-q", "-j", "2", "--results", "-", "-d", "out"] +
                   list(options) + extra + (names or self.NAMES), self.work)
        self.assertEqual(done.returncode, status, done.stderr)
        return statuses(results(done.stdout.decode()))

    def output(self, name):
        return os.path.join(self.work, "out", name[:-4] + ".zqi")

    def fresh_bytes(self, name, options=("--fit", "16x16")):
        target = os.path.join(self.work, "fresh.zqi")
        done = zqi(["encode", "-q", "-f", "-o", target] + list(options) + [name], self.work)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(target, "rb") as f:
            return f.read()

    def test_changes_remake_what_they_touch(self):
        def change_source():
            picture(os.path.join(self.work, "b.png"), 99)

        def same_source_bytes_new_time():
            os.utime(os.path.join(self.work, "b.png"), (1, 1))

        def damage_output():
            with open(self.output("c.png"), "r+b") as f:
                f.seek(20)
                f.write(b"\xff\x00")

        def cut_output():
            os.truncate(self.output("c.png"), 10)

        def remove_output():
            os.remove(self.output("d.png"))

        def add_picture():
            picture(os.path.join(self.work, "e.png"), 4)

        converted = "converted"
        skipped = "skipped"
        cases = [
            ("nothing changed", lambda: None, {}, None),
            ("a source's bytes", change_source, {"b.png": converted}, None),
            ("a source's time only", same_source_bytes_new_time, {}, None),
            ("an output's bytes", damage_output, {"c.png": converted}, None),
            ("an output cut short", cut_output, {"c.png": converted}, None),
            ("an output removed", remove_output, {"d.png": converted}, None),
            ("a picture added", add_picture, {"e.png": converted}, self.NAMES + ["e.png"]),
        ]
        for label, change, expected, names in cases:
            with self.subTest(label):
                self.run_update([])  # back to all current
                change()
                got = self.run_update([], names=names)
                want = {name: expected.get(name, skipped) for name in (names or self.NAMES)}
                self.assertEqual(got, want)
                for name in want:
                    with open(self.output(name), "rb") as f:
                        self.assertEqual(f.read(), self.fresh_bytes(name), name)

    def test_changed_options_remake_everything_and_spelling_does_not(self):
        cases = [
            ("another size", ["--fit", "12x12"], "converted"),
            ("another method", ["--fit", "16x16", "--dither", "atkinson"], "converted"),
            ("the same, spelled otherwise", ["--fit=16X16"], "skipped"),
            ("the default method named", ["--fit", "16x16", "--dither", "tone-dependent"],
             "skipped"),
        ]
        for label, options, status in cases:
            with self.subTest(label):
                self.run_update([])
                self.assertEqual(set(self.run_update([], options=options).values()), {status})
                # And back: the outputs of the other options are stale again.
                back = self.run_update([])
                self.assertEqual(set(back.values()),
                                 {"skipped" if status == "skipped" else "converted"})

    def test_an_output_made_by_something_else_is_left_unless_forced(self):
        target = self.output("a.png")
        os.remove(target)
        with open(target, "wb") as f:
            f.write(b"not made by zqi")
        got = zqi(["encode", "-u", "--results", "-", "--fit", "16x16", "-d", "out", "a.png"],
                  self.work)
        self.assertEqual(got.returncode, 1)
        line, = results(got.stdout.decode())
        self.assertEqual(line["status"], "failed")
        self.assertIn("nothing says what it was made from; --force replaces it", line["reason"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"not made by zqi")
        self.assertEqual(self.run_update(["-f"], names=["a.png"]), {"a.png": "converted"})

    def test_runs_at_once_on_one_folder_leave_every_output_current(self):
        for i in range(24):
            picture(os.path.join(self.work, "many%02d.png" % i), 10 + i)
        names = sorted(n for n in os.listdir(self.work) if n.startswith("many"))
        argv = [ZQI, "encode", "-u", "-q", "-j", "2", "--fit", "16x16", "-d", "together"]
        runs = [subprocess.Popen(argv + ["--results", "r%d.jsonl" % k] + names, cwd=self.work,
                                 stderr=subprocess.PIPE) for k in range(3)]
        for run in runs:
            _, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, err)
        for k in range(3):
            with open(os.path.join(self.work, "r%d.jsonl" % k)) as f:
                self.assertEqual([line["input"] for line in results(f.read())], names)
        for name in names:
            with open(os.path.join(self.work, "together", name[:-4] + ".zqi"), "rb") as f:
                self.assertEqual(f.read(), self.fresh_bytes(name), name)
        self.assertEqual([n for n in os.listdir(os.path.join(self.work, "together"))
                          if not n.endswith(".zqi")], [])
        # Each output is now current for all of them.
        again = zqi(argv[1:] + ["--results", "-"] + names, self.work)
        self.assertEqual(set(statuses(results(again.stdout.decode())).values()), {"skipped"})

    def test_a_run_stopped_by_a_signal_is_finished_by_the_next(self):
        names = []
        for i in range(80):
            names.append("stop%02d.png" % i)
            picture(os.path.join(self.work, names[-1]), 50 + i, size=(120, 90))
        record = os.path.join(self.work, "stopped.jsonl")
        argv = ["encode", "-u", "-q", "-j", "1", "--fit", "16x16", "-d", "stopped"]
        run = subprocess.Popen([ZQI] + argv + ["--results", record] + names, cwd=self.work,
                               stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(record):
                with open(record) as f:
                    if f.read().count("\n") >= 5:
                        break
            time.sleep(0.005)
        run.send_signal(signal.SIGTERM)
        run.communicate(timeout=60)
        self.assertEqual(run.returncode, -signal.SIGTERM)
        with open(record) as f:
            first = results(f.read())
        self.assertLess(len(first), len(names), "the run ended before the signal")
        self.assertTrue(all(line["status"] == "converted" for line in first))
        folder = os.path.join(self.work, "stopped")
        left = sorted(os.listdir(folder))
        # No temporary file is left, and every output there is whole.
        self.assertTrue(all(n.endswith(".zqi") for n in left), left)
        for name in left:
            info = zqi(["info", os.path.join(folder, name)], self.work)
            self.assertEqual(info.returncode, 0, info.stderr)
        again = zqi(argv + ["--results", "-"] + names, self.work)
        self.assertEqual(again.returncode, 0, again.stderr)
        second = statuses(results(again.stdout.decode()))
        self.assertEqual({n for n, s in second.items() if s == "skipped"},
                         {n[:-4] + ".png" for n in left})
        self.assertEqual({n for n, s in second.items() if s == "converted"},
                         set(names) - {n[:-4] + ".png" for n in left})


class Durable(unittest.TestCase):
    """A batch writes each output on a worker thread, flushed to disk before
    it has a name, and flushes the folder after the names, once for many
    files: strace shows the order of the system calls."""

    @staticmethod
    def calls(path):
        """The traced calls in the order they returned, each "name(args) = result"."""
        pending = {}
        done = []
        with open(path) as f:
            for line in f:
                # strace pads the process ids to a width: "812   linkat(...".
                pid, call = line.rstrip("\n").split(None, 1)
                if call.endswith("<unfinished ...>"):
                    pending[pid] = call[:-len("<unfinished ...>")].rstrip()
                    continue
                if call.startswith("<..."):
                    call = pending.pop(pid) + call.partition("resumed>")[2]
                done.append(call)
        return done

    def test_outputs_are_on_disk_before_their_names_and_the_folder_after(self):
        if not os.path.exists("/usr/bin/strace"):
            self.skipTest("strace is missing")
        with tempfile.TemporaryDirectory() as work:
            names = ["p%d.png" % i for i in range(6)]
            for i, name in enumerate(names):
                picture(os.path.join(work, name), i)
            # New names first, then the same outputs replaced with -f.
            for extra in [[], ["-f"]]:
                traced = subprocess.run(
                    ["/usr/bin/strace", "-f", "-o", "calls.txt", "-e",
                     "trace=openat,fsync,close,linkat,rename,renameat,renameat2",
                     # The leak checker cannot run under a tracer.
                     "-E", "ASAN_OPTIONS=detect_leaks=0", ZQI, "encode", "-q", "-j", "2", "--fit", "16x16", "-d", "out"] + extra +
                    names, cwd=work, capture_output=True, timeout=120)
                self.assertEqual(traced.returncode, 0, traced.stderr[-2000:])
                unnamed = {}  # descriptor of an unnamed output: flushed yet
                folders = set()
                temporary = {}  # a temporary name: its file was flushed
                named = {}  # output: the call's place in the trace
                flushes = []
                calls = self.calls(os.path.join(work, "calls.txt"))
                for at, call in enumerate(calls):
                    head, _, result = call.rpartition(" = ")
                    result = result.split(" ")[0]
                    args = [a.strip().strip('"')
                            for a in head.rstrip().partition("(")[2][:-1].split(",")]
                    if call.startswith("openat(") and "O_TMPFILE" in call:
                        unnamed[result] = False
                    elif call.startswith("openat(") and "O_DIRECTORY" in call and \
                            args[1] == "out/":
                        folders.add(result)
                    elif call.startswith("fsync("):
                        if args[0] in unnamed:
                            unnamed[args[0]] = True
                        if args[0] in folders:
                            flushes.append(at)
                    elif call.startswith("close("):
                        unnamed.pop(args[0], None)
                        folders.discard(args[0])
                    elif call.startswith("linkat(") and result == "0":
                        fd = args[1].rpartition("/")[2]
                        self.assertTrue(unnamed.get(fd), call)
                        if os.path.basename(args[3]).startswith(".zqi-"):
                            temporary[args[3]] = True
                        else:
                            named[args[3]] = at
                    elif call.startswith("rename") and result == "0":
                        # rename(from, to) or renameat(dir, from, dir, to...)
                        source, target = args[0:2] if call.startswith("rename(") else args[1:4:2]
                        self.assertIn(source, temporary, call)
                        named[target] = at
                outputs = {"out/" + n[:-4] + ".zqi" for n in names}
                self.assertEqual(set(named), outputs, extra)
                self.assertTrue(flushes, extra)
                self.assertGreater(flushes[-1], max(named.values()), extra)
                self.assertLess(len(flushes), len(names), extra)
                self.assertEqual(sorted(os.listdir(os.path.join(work, "out"))),
                                 sorted(os.path.basename(o) for o in outputs))


class Results(unittest.TestCase):
    """--results: a line per input in the arguments' order, whatever -j."""

    def test_lines_name_every_input_in_order_with_their_outcome(self):
        with tempfile.TemporaryDirectory() as work:
            names = ["good.png", "spaced name.png", "quote\"back\\slash.png", "new\nline.png",
                     "naïve.png"]
            for i, name in enumerate(names):
                picture(os.path.join(work, name), i)
            with open(os.path.join(work, "text.png"), "w") as f:
                f.write("not a picture\n")
            os.mkdir(os.path.join(work, "out"))
            with open(os.path.join(work, "out", "good.zqi"), "w") as f:
                f.write("in the way\n")
            order = names + ["text.png", "missing.png"]
            for jobs in ["1", "4"]:
                done = zqi(["encode", "-q", "-j", jobs, "--fit", "16x16", "-d", "out",
                            "--results", "r.jsonl"] + order, work)
                self.assertEqual(done.returncode, 1)
                with open(os.path.join(work, "r.jsonl"), "rb") as f:
                    lines = results(f.read().decode())
                self.assertEqual([line["input"] for line in lines], order)
                for line in lines:
                    self.assertEqual(list(line), ["input", "output", "status", "reason", "bytes",
                                                  "milliseconds"])
                    self.assertIsInstance(line["milliseconds"], int)
                    self.assertGreaterEqual(line["milliseconds"], 0)
                    self.assertEqual(line["output"], "out/" + line["input"][:-4] + ".zqi")
                by = {line["input"]: line for line in lines}
                self.assertEqual(by["good.png"]["status"], "failed")
                self.assertIn("File exists", by["good.png"]["reason"])
                self.assertIsNone(by["good.png"]["bytes"])
                self.assertEqual(by["missing.png"]["reason"], "No such file or directory")
                self.assertEqual(by["text.png"]["status"], "failed")
                self.assertTrue(by["text.png"]["reason"])
                for name in names[1:]:
                    self.assertEqual(by[name]["status"], "converted", by[name])
                    self.assertIsNone(by[name]["reason"])
                    self.assertEqual(by[name]["bytes"],
                                     os.path.getsize(os.path.join(work, by[name]["output"])))
                    os.remove(os.path.join(work, by[name]["output"]))

    def test_names_that_are_not_utf8_come_back_as_their_bytes(self):
        with tempfile.TemporaryDirectory() as work:
            raw = b"caf\xe9 \xff.png"
            picture(os.path.join(os.fsencode(work), raw), 1)
            done = subprocess.run([ZQI.encode(), b"encode", b"-q", b"--results", b"-", raw],
                                  cwd=work, capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            line, = results(done.stdout.decode("ascii"))
            self.assertEqual(os.fsencode(line["input"]), raw)
            self.assertEqual(os.fsencode(line["output"]), b"caf\xe9 \xff.zqi")

    def test_a_results_file_that_cannot_be_written_fails_the_run(self):
        with tempfile.TemporaryDirectory() as work:
            picture(os.path.join(work, "a.png"), 0)
            done = zqi(["encode", "-q", "--results", "/dev/full", "a.png"], work)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.decode(), "zqi: /dev/full: No space left on device\n")
            missing = zqi(["encode", "-q", "-f", "--results", "no/such/folder.jsonl", "a.png"],
                          work)
            self.assertEqual(missing.returncode, 1)
            self.assertEqual(missing.stderr.decode(),
                             "zqi: no/such/folder.jsonl: No such file or directory\n")

    def test_failures_are_retried_from_the_lines_as_the_manual_says(self):
        with tempfile.TemporaryDirectory() as work:
            names = ["one.png", "two\n.png", "thr\xe9e.png", "four.png"]
            for i, name in enumerate(names[:2]):
                picture(os.path.join(work, name), i)
            args = ["encode", "-q", "--fit", "16x16", "-d", "out"]
            first = zqi(args + ["--results", "first.jsonl"] + names, work)
            self.assertEqual(first.returncode, 1)
            for i, name in enumerate(names[2:]):
                picture(os.path.join(work, name), 5 + i)
            # The recipe of docs/SCALING.md: the failed inputs, NUL-ended.
            retry = ("python3 -c 'import json, os, sys\n"
                     "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                     "    r = json.loads(line)\n"
                     "    if r[\"status\"] == \"failed\":\n"
                     "        sys.stdout.buffer.write(os.fsencode(r[\"input\"]) + b\"\\0\")\n"
                     "' first.jsonl | \"$ZQI\" encode -q --fit 16x16 -d out -0 --files-from - "
                     "--results second.jsonl")
            done = subprocess.run(["sh", "-c", retry], cwd=work, capture_output=True,
                                  env=dict(os.environ, ZQI=ZQI), timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(work, "second.jsonl")) as f:
                self.assertEqual(statuses(results(f.read())),
                                 {name: "converted" for name in names[2:]})


class FilesFrom(unittest.TestCase):
    """--files-from: names one a line, or NUL-ended with -0, from a file or
    standard input, after those on the command line."""

    def test_odd_names_are_read_as_they_are(self):
        with tempfile.TemporaryDirectory() as work:
            bwork = os.fsencode(work)
            names = [b"plain.png", b"with space.png", b" leading.png", b"tab\there.png",
                     b"new\nline.png", b"latin \xe9\xff.png", b"-dash.png", b"sub/inner.png"]
            os.mkdir(os.path.join(work, "sub"))
            for i, name in enumerate(names + [b"-"]):
                picture(os.path.join(bwork, name), i)
            lines = [n for n in names if b"\n" not in n]
            cases = [
                ("lines from a file", ["--files-from", "list"], b"\n".join(lines) + b"\n\n",
                 None, lines),
                ("lines, last unended", ["--files-from", "list"], b"\n".join(lines), None, lines),
                ("NUL-ended from standard input", ["-0", "--files-from", "-"],
                 b"\0".join(names) + b"\0", "stdin", names),
                ("NUL-ended with names given first", ["--null", "--files-from=list", "plain.png"],
                 b"\0".join(names[1:]), None, names),
                # A listed name is a file's, never standard input.
                ("a file named -", ["--files-from", "list"], b"-\nplain.png\n", None,
                 [b"./-", b"plain.png"]),
            ]
            for label, args, listed, where, expected in cases:
                with self.subTest(label):
                    out = label.replace(" ", "_").replace(",", "")
                    if where is None:
                        with open(os.path.join(work, "list"), "wb") as f:
                            f.write(listed)
                    done = subprocess.run(
                        [ZQI, "encode", "-q", "-d", out, "--results", "-"] + args, cwd=work,
                        input=listed if where else None, capture_output=True, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    got = [os.fsencode(line["input"]) for line in results(done.stdout.decode())]
                    self.assertEqual(got, expected)
                    made = sorted(os.listdir(os.path.join(bwork, os.fsencode(out))))
                    self.assertEqual(made, sorted(os.path.splitext(os.path.basename(n))[0] +
                                                  b".zqi" for n in expected))

    def test_lists_that_cannot_be_used_are_refused(self):
        with tempfile.TemporaryDirectory() as work:
            picture(os.path.join(work, "a.png"), 0)
            cases = [
                (["--files-from", "absent"], "zqi: absent: No such file or directory\n"),
                (["--files-from", "-", "-"], "zqi: standard input holds the list of "
                 "--files-from -; it cannot be a picture too\n"),
                (["-0", "a.png"], "zqi: -0 applies to --files-from\n"),
                (["--files-from", "-", "-o", "x.zqi"],
                 "zqi: -o names the output of a single file; use -d with --files-from\n"),
            ]
            for args, message in cases:
                with self.subTest(" ".join(args)):
                    done = zqi(["encode"] + args, work, stdin=b"a.png\n")
                    self.assertEqual(done.returncode, 2)
                    self.assertTrue(done.stderr.decode().startswith(message), done.stderr)
                    self.assertFalse(os.path.exists(os.path.join(work, "a.zqi")))


class ShardAuto(unittest.TestCase):
    """--shard auto takes the share from the engine's own variables, the same
    share that --shard K/N names."""

    NAMES = ["n%03d.png" % i for i in range(60)]

    def share(self, shard, env):
        """The names of the share: each is missing, so each is named once on
        standard error and nothing needs converting."""
        with tempfile.TemporaryDirectory() as work:
            done = zqi(["encode", "-q", "--results", "-", "--shard", shard] + self.NAMES, work,
                       env=env)
            self.assertIn(done.returncode, (0, 1), done.stderr)
            return [line["input"] for line in results(done.stdout.decode())]

    def test_each_engine_gives_the_share_of_its_index(self):
        cases = [
            ("Kubernetes", "auto/4", {"JOB_COMPLETION_INDEX": "2"}, "2/4"),
            ("Slurm from 0", "auto", {"SLURM_ARRAY_TASK_ID": "3", "SLURM_ARRAY_TASK_COUNT": "4",
                                      "SLURM_ARRAY_TASK_MIN": "0", "SLURM_ARRAY_TASK_MAX": "3"},
             "3/4"),
            ("Slurm from 1", "auto", {"SLURM_ARRAY_TASK_ID": "1", "SLURM_ARRAY_TASK_COUNT": "3",
                                      "SLURM_ARRAY_TASK_MIN": "1", "SLURM_ARRAY_TASK_MAX": "3"},
             "0/3"),
            ("Slurm in steps", "auto/4", {"SLURM_ARRAY_TASK_ID": "9",
                                          "SLURM_ARRAY_TASK_COUNT": "4",
                                          "SLURM_ARRAY_TASK_MIN": "3",
                                          "SLURM_ARRAY_TASK_STEP": "2"}, "3/4"),
            ("AWS Batch", "auto", {"AWS_BATCH_JOB_ARRAY_INDEX": "1",
                                   "AWS_BATCH_JOB_ARRAY_SIZE": "5"}, "1/5"),
            ("AWS Batch, count agreed", "auto/5", {"AWS_BATCH_JOB_ARRAY_INDEX": "4",
                                                   "AWS_BATCH_JOB_ARRAY_SIZE": "5"}, "4/5"),
        ]
        for label, shard, env, same in cases:
            with self.subTest(label):
                got = self.share(shard, env)
                self.assertTrue(got)
                self.assertEqual(got, self.share(same, {}))

    def test_missing_or_contradicting_variables_are_usage_errors(self):
        cases = [
            ({}, "auto", "none of JOB_COMPLETION_INDEX (Kubernetes), SLURM_ARRAY_TASK_ID (Slurm) "
             "and AWS_BATCH_JOB_ARRAY_INDEX (AWS Batch) is set; give --shard K/N"),
            ({"JOB_COMPLETION_INDEX": "1"}, "auto",
             "JOB_COMPLETION_INDEX comes without a count; give --shard auto/N"),
            ({"JOB_COMPLETION_INDEX": "4"}, "auto/4",
             "JOB_COMPLETION_INDEX 4 is not one of 4 indices from 0 in steps of 1"),
            ({"SLURM_ARRAY_TASK_ID": "2"}, "auto", "no SLURM_ARRAY_TASK_COUNT"),
            ({"SLURM_ARRAY_TASK_ID": "2", "SLURM_ARRAY_TASK_COUNT": "4"}, "auto/3",
             "SLURM_ARRAY_TASK_COUNT is 4, not 3 as --shard auto/3 says"),
            ({"SLURM_ARRAY_TASK_ID": "x1", "SLURM_ARRAY_TASK_COUNT": "4"}, "auto",
             "SLURM_ARRAY_TASK_ID is 'x1', not a whole number"),
            ({"AWS_BATCH_JOB_ARRAY_INDEX": "0", "JOB_COMPLETION_INDEX": "0"}, "auto/2",
             "both JOB_COMPLETION_INDEX and AWS_BATCH_JOB_ARRAY_INDEX are set"),
            ({"AWS_BATCH_JOB_ARRAY_INDEX": "0"}, "auto/0", "--shard takes K/N"),
        ]
        for env, shard, message in cases:
            with self.subTest(message):
                with tempfile.TemporaryDirectory() as work:
                    picture(os.path.join(work, "a.png"), 0)
                    done = zqi(["encode", "--shard", shard, "a.png"], work, env=env)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(message, done.stderr.decode())
                    self.assertFalse(os.path.exists(os.path.join(work, "a.zqi")))


if __name__ == "__main__":
    unittest.main()
