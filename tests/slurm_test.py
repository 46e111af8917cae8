#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""docs/SCALING.md's Slurm array, run on a real one-node Slurm cluster that
this test starts on this machine: munged with its own key, slurmctld and
slurmd with their own configuration, all in a temporary folder, stopped at
the end.

    slurm_test.py ZQI SCALING.md

400 pictures go through the recipe's array of 4 tasks with --shard auto;
one task is cancelled midway (scancel), and the array submitted again
(the recipe has --update) converts only what is missing. Exits 77 when
Slurm, munge or Pillow is missing, or when not run as root (slurmd starts
the jobs as their user)."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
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
SCALING = os.path.abspath(sys.argv.pop(1))
PROGRAMS = ["munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scancel", "squeue", "sinfo"]
PICTURES = 400
TASKS = 4
DEADLINE = 240  # seconds for the whole test, cluster included


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def recipe():
    """The first sh block of SCALING.md that holds an sbatch array."""
    with open(SCALING) as f:
        text = f.read()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        if "#SBATCH --array=" in block:
            return block
    raise AssertionError("no Slurm recipe in " + SCALING)


class Cluster:
    """munged, slurmctld and slurmd, as this test's own processes."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        os.mkdir(folder, 0o700)
        host = socket.gethostname().split(".")[0]
        for part in ["munge", "state", "spool"]:
            os.mkdir(os.path.join(folder, part), 0o700)
        key = os.path.join(folder, "munge", "munge.key")
        subprocess.run(["mungekey", "--create", "--keyfile=" + key], check=True, timeout=30)
        self.socket = os.path.join(folder, "munge", "socket")
        self.conf = os.path.join(folder, "slurm.conf")
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=zqitest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/slurmctld.log
SlurmdLogFile={folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
KillWait=5
NodeName=zqinode NodeAddr=127.0.0.1 CPUs={TASKS} RealMemory=1000 State=UNKNOWN
PartitionName=zqi Nodes=zqinode Default=YES MaxTime=10 State=UP
""")
        self.env = dict(os.environ, SLURM_CONF=self.conf,
                        PATH=os.path.dirname(ZQI) + os.pathsep + os.environ["PATH"])
        self.start(["munged", "-F", "-f", "-S", self.socket, "--key-file=" + key,
                    "--pid-file=" + os.path.join(folder, "munge", "pid"),
                    "--log-file=" + os.path.join(folder, "munge", "log"),
                    "--seed-file=" + os.path.join(folder, "munge", "seed")])
        self.wait_for(lambda: os.path.exists(self.socket), "munged's socket")
        self.start(["slurmctld", "-D", "-i", "-f", self.conf])
        self.start(["slurmd", "-D", "-N", "zqinode", "-f", self.conf])
        self.wait_for(lambda: self.run(["sinfo", "-h", "-o", "%T"]).strip() == "idle",
                      "the node to be idle")

    def start(self, argv):
        log = open(os.path.join(self.folder, argv[0] + ".out"), "w")
        # The daemons end with the test even when it is killed (a time-out
        # of ctest) and its own stop never runs: PR_SET_PDEATHSIG.
        libc = ctypes.CDLL(None, use_errno=True)
        self.processes.append(subprocess.Popen(
            argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
            preexec_fn=lambda: libc.prctl(1, signal.SIGTERM)))
        log.close()

    def run(self, argv, cwd=None):
        done = subprocess.run(argv, env=self.env, cwd=cwd, capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"{argv}: {done.stderr}")
        return done.stdout

    def wait_for(self, ready, what, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if ready():
                    return
            except AssertionError:
                pass
            time.sleep(0.1)
        logs = ""
        for name in ["slurmctld.log", "slurmd.log"]:
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                with open(path) as f:
                    logs += f"--- {name}\n" + f.read()[-3000:]
        raise AssertionError(f"waited {seconds} s for {what}\n{logs}")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def results_of(folder):
    """Every line of the results files, with the task that wrote it."""
    lines = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            lines += [(name, json.loads(line)) for line in f]
    return lines


class SlurmArray(unittest.TestCase):
    def test_the_recipe_converts_every_picture_once_through_a_cancelled_task(self):
        started = time.monotonic()
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            cluster = Cluster(os.path.join(folder, "cluster"))
            try:
                self.convert(cluster, os.path.join(folder, "work"), started)
            finally:
                cluster.stop()

    def convert(self, cluster, work, started):
        os.makedirs(os.path.join(work, "photos", "b"))
        inputs = []
        for i in range(PICTURES):
            name = os.path.join("photos", "b" if i % 3 == 0 else "", "p%03d.png" % i)
            inputs.append(name)
            image = Image.effect_noise((320, 240), 40 + i % 50).convert("RGB")
            image.save(os.path.join(work, name))
        script = os.path.join(work, "convert.sh")
        with open(script, "w") as f:
            f.write(recipe())

        def submit():
            job = cluster.run(["sbatch", "--parsable", script], cwd=work).strip().split(";")[0]
            return job

        def running(job):
            return cluster.run(["squeue", "-h", "-j", job, "-o", "%i"]).strip() != ""

        def lines(task):
            path = os.path.join(work, "results", f"{task}.jsonl")
            if not os.path.exists(path):
                return 0
            with open(path) as f:
                return f.read().count("\n")

        # The first run: task 2 is cancelled once it has finished a few.
        first = submit()
        cluster.wait_for(lambda: lines(2) >= 3, "task 2 to start converting")
        cluster.run(["scancel", f"{first}_2"])
        cluster.wait_for(lambda: not running(first), "the first array to end",
                         DEADLINE - (time.monotonic() - started))
        shutil.move(os.path.join(work, "results"), os.path.join(work, "first"))
        before = results_of(os.path.join(work, "first"))
        self.assertTrue(all(line["status"] == "converted" for _, line in before),
                        [line for _, line in before if line["status"] != "converted"])
        converted_first = [line["input"] for _, line in before]
        self.assertEqual(len(converted_first), len(set(converted_first)))

        # Submitted again, as the recipe stands (it has --update).
        second = submit()
        cluster.wait_for(lambda: not running(second), "the second array to end",
                         DEADLINE - (time.monotonic() - started))
        after = results_of(os.path.join(work, "results"))
        names = [line["input"] for _, line in after]
        self.assertEqual(sorted(names), sorted(inputs), "every input once in the results")
        converted_second = {line["input"] for _, line in after if line["status"] == "converted"}
        skipped = {line["input"] for _, line in after if line["status"] == "skipped"}
        self.assertEqual(converted_second, set(inputs) - skipped)
        # A task cancelled after putting an output in place and before writing
        # its line leaves one output that its results do not name: --update
        # rightly skips it. Nothing else is skipped that was not converted.
        share_of_2 = [line["input"] for task, line in after if task == "2.jsonl"]
        self.assertTrue(set(converted_first) <= skipped)
        unnamed = skipped - set(converted_first)
        self.assertLessEqual(len(unnamed), 1, unnamed)
        self.assertTrue(unnamed <= set(share_of_2), unnamed)
        # The cancelled task had left part of its share, and only it had.
        self.assertGreater(len(converted_second), 0)
        self.assertTrue(converted_second <= set(share_of_2))

        panel = os.path.join(work, "panel")
        self.assertEqual(sorted(os.listdir(panel)),
                         sorted(os.path.basename(n)[:-4] + ".zqi" for n in inputs))
        for name in inputs[:: PICTURES // 20]:
            info = subprocess.run([ZQI, "info", os.path.join(panel, os.path.basename(name)[:-4] +
                                                             ".zqi")], capture_output=True)
            self.assertEqual(info.returncode, 0, info.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("not root: slurmd could not start the jobs; skipped")
        sys.exit(77)
    missing = [p for p in PROGRAMS if shutil.which(p) is None]
    if missing:
        print("missing " + ", ".join(missing) + ": skipped")
        sys.exit(77)
    unittest.main()
