# SPDX-License-Identifier: MIT
"""What the tests of zqi serve share: pictures made for them, and a real
`zqi serve` process on a free port of the loopback, stopped with SIGTERM."""

import io
import os
import re
import signal
import struct
import subprocess
import time
import zlib

from PIL import Image


def photo(path, width, height, quality=90):
    """A smooth picture with some detail, as a camera would give."""
    image = Image.radial_gradient("L").resize((width, height)).convert("RGB")
    stripes = Image.linear_gradient("L").resize((width, height))
    image = Image.merge("RGB", (image.getchannel(0), stripes, image.getchannel(2)))
    image.save(path, quality=quality)


def jpeg_bytes(width, height):
    out = io.BytesIO()
    Image.linear_gradient("L").resize((width, height)).convert("RGB").save(out, "JPEG")
    return out.getvalue()


def png_claiming(width, height):
    """A PNG of a few bytes whose header claims width x height pixels."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


class Server:
    """zqi serve ARGS, on a port the system picks, its log kept in a file."""

    def __init__(self, zqi, args, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([zqi, "serve", "--port", "0"] + args,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 10
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("zqi serve did not start: " + self.text())
            found = re.search(r"on http://[^ ]*:(\d+)/", self.text())
            if found:
                self.port = int(found.group(1))
            else:
                time.sleep(0.02)

    def text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def stop(self):
        """SIGTERM; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        finally:
            self.log.close()
        return status

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.log.close()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def environment_ok(tools):
    """The first of `tools` that is missing, or None."""
    import shutil
    for tool in tools:
        if shutil.which(tool) is None and not os.path.exists(tool):
            return tool
    return None
