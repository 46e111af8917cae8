# SPDX-License-Identifier: MIT
"""What the output tests share: each check's failure kept rather than
stopping at the first, zqi and the readers run as processes, and the
verdict at the end."""
import subprocess

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


def verdict():
    """Prints each failure and how many there were; the exit status."""
    for failure in failures:
        print("FAIL: " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0
