#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What zqi says when a picture, an output or a panel file is wrong, through
the real program and the real server: each reason in zqi's words and the
one that applies (a side's limit, a loop of links, a cut or damaged picture
by its format), and a panel file that an editor started with a UTF-8 byte
order mark read as any other.

    messages_test.py ZQI

Exits 77 when Pillow is missing."""

import os
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server, report  # noqa: E402
from PIL import Image  # noqa: E402
import subprocess  # noqa: E402

ZQI = os.path.abspath(sys.argv[1])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def make_files(folder):
    photo = Image.radial_gradient("L").resize((300, 200)).convert("RGB")
    for extension in ("png", "jpg", "gif", "webp", "tif", "ppm"):
        photo.save(os.path.join(folder, "photo." + extension))
        whole = open(os.path.join(folder, "photo." + extension), "rb").read()
        open(os.path.join(folder, "cut." + extension), "wb").write(whole[:len(whole) // 3])
        open(os.path.join(folder, "head." + extension), "wb").write(whole[:40])
        if extension == "ppm":
            open(os.path.join(folder, "short.ppm"), "wb").write(whole[:len(whole) // 3])
    with open(os.path.join(folder, "wide.pgm"), "wb") as out:
        out.write(b"P5\n65536 1\n255\n" + b"\x80" * 65536)
    os.symlink("loop2.png", os.path.join(folder, "loop1.png"))
    os.symlink("loop1.png", os.path.join(folder, "loop2.png"))
    with open(os.path.join(folder, "bom.txt"), "wb") as out:
        out.write(b"\xef\xbb\xbflevels = 255,170,85,0\r\ndither = atkinson\r\n")


# (zqi encode's arguments, exit status, standard error)
CASES = [
    (["--format", "png", "wide.pgm"], 1,
     "zqi: wide.pgm: 65536 x 1 has a side longer than 65535 pixels\n"),
    (["-o", "loop1.png", "photo.png"], 1,
     "zqi: loop1.png: is a loop of links that leads to no file; not writing through it\n"),
    (["-q", "--panel", "bom.txt", "--fit", "32x32", "-o", "bom.zqi", "photo.png"], 0, ""),
    (["--fit", "320x240", "cut.ppm"], 1, "zqi: cut.ppm: the PNM file ends before its picture does: it is cut short\n"),
    (["--fit", "320x240", "cut.jpg"], 1, "zqi: cut.jpg: the JPEG file ends before its picture does: it is cut short\n"),
    (["--fit", "320x240", "cut.gif"], 1, "zqi: cut.gif: the GIF file ends before its picture does: it is cut short\n"),
    (["--fit", "320x240", "cut.png"], 1, "zqi: cut.png: the PNG file is damaged: its picture data cannot be decoded\n"),
    (["--fit", "320x240", "head.tif"], 1, "zqi: head.tif: the TIFF file's header is damaged or incomplete\n"),
    (["--fit", "320x240", "head.webp"], 1, "zqi: head.webp: the WebP file's header is damaged or incomplete\n"),
]


def main():
    with tempfile.TemporaryDirectory() as work:
        make_files(work)
        for args, status, err in CASES:
            made = subprocess.run([ZQI, "encode", *args], cwd=work,
                                  capture_output=True, text=True)
            check(made.returncode == status and made.stderr == err,
                  "zqi encode %s: %d %r, not %d %r" % (" ".join(args), made.returncode,
                                                       made.stderr, status, err))
        # The server's 422 says the same.
        server = Server(ZQI, ["--root", work, "--fit", "320x240"], os.path.join(work, "serve.log"))
        try:
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/short.zqi" % server.port, timeout=60)
                check(False, "GET /short.zqi (a cut PPM) answered 200")
            except urllib.error.HTTPError as answer:
                body = answer.read().decode()
                check(answer.code == 422 and "the PNM file ends before its picture does" in body
                      and "memory area" not in body, "GET /short.zqi: %d %r" % (answer.code, body))
        finally:
            server.stop()
    return report(failures, "every message says what is wrong in zqi's words")


if __name__ == "__main__":
    sys.exit(main())
