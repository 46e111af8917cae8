# SPDX-License-Identifier: MIT
"""What the tests of zqi serve share: pictures made for them, and a real
`zqi serve` process on a free port of the loopback, stopped with SIGTERM."""

import http.client
import io
import os
import re
import signal
import struct
import subprocess
import sys
import time
import zlib

# Every test that imports this needs Pillow: without it they are skipped.
try:
    from PIL import Image
except ImportError:
    print("Pillow not found: skipped")
    sys.exit(77)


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


def sanitized(pid):
    """Whether the process runs under AddressSanitizer, whose build is many
    times slower and keeps freed memory: timings and RSS say little there."""
    with open(f"/proc/{pid}/maps") as maps:
        return "libasan" in maps.read()


def request(port, method, path, body=None, headers=None, source=None, timeout=60):
    """(status, headers as a dict with lower-case names, body); from the
    loopback address `source` (such as 127.0.0.2) when given, so that a test
    can be several clients."""
    connection = http.client.HTTPConnection(
        "127.0.0.1", port, timeout=timeout,
        source_address=(source, 0) if source else None)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return (response.status, {k.lower(): v for k, v in response.getheaders()},
                response.read())
    finally:
        connection.close()


def raw_exchange(port, data, timeout=5):
    """Sends the bytes `data` on a new connection; everything answered until
    the server closes it, and whether it did within `timeout` seconds."""
    import socket
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.settimeout(timeout)
        client.sendall(data)
        answer = b""
        try:
            while True:
                part = client.recv(65536)
                if not part:
                    return answer, True
                answer += part
        except socket.timeout:
            return answer, False
        except ConnectionResetError:
            return answer, True


def rss_mb(pid):
    """The resident memory of process `pid`, in megabytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def accepted_connections(pid, port):
    """How many TCP connections to `port` process `pid` has accepted (those
    still in the listening socket's backlog are not yet its own)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    local_port = int(fields[1].rsplit(":", 1)[1], 16)
                    # State 01 is ESTABLISHED; the listening socket is 0A.
                    if local_port == port and fields[3] == "01" and fields[9] in inodes:
                        count += 1
        except FileNotFoundError:
            pass
    return count


def encode(zqi, args, picture, work):
    """What `zqi encode ARGS PICTURE` writes, to compare a server's bytes with."""
    out = os.path.join(work, "expected")  # no extension: the format is --format's, else zqi
    done = subprocess.run([zqi, "encode", "-q", "-f", "-o", out] + args + [picture],
                          capture_output=True)
    assert done.returncode == 0, done.stderr
    with open(out, "rb") as f:
        return f.read()


def skip_without_server(zqi):
    """Exits 77 when this zqi was built without GNU libmicrohttpd."""
    import sys
    built = subprocess.run([zqi, "serve", "--root", "/nonexistent/folder"],
                           capture_output=True, text=True)
    if "built without" in built.stderr:
        print("zqi was built without GNU libmicrohttpd: skipped")
        sys.exit(77)


NGINX_MAIN = """
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 512; }}
http {{
    access_log {work}/access.log;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
{http}
}}
"""


class Nginx:
    """A real nginx with `http` as its http block's own lines, listening on
    `port` of the loopback, unprivileged, everything it writes in `work`."""

    def __init__(self, nginx, http, work, port):
        import urllib.request
        self.work = work
        os.chmod(work, 0o777)
        config = os.path.join(work, "nginx.conf")
        with open(config, "w") as f:
            f.write(NGINX_MAIN.format(work=work, http=http))
        command = [nginx, "-p", work, "-c", config, "-e", os.path.join(work, "error.log"),
                   "-g", "daemon off;"]
        # Unprivileged, as nginx should be run: nobody, if this runs as root.
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5)
                break
            except urllib.error.HTTPError:
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("nginx did not start: " + self.log("error.log"))
                time.sleep(0.05)

    def log(self, name):
        try:
            with open(os.path.join(self.work, name), errors="replace") as f:
                return f.read()
        except OSError as error:
            return str(error)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def run_tests(zqi, tools=()):
    """unittest's main, or exit 77 when this zqi has no server or one of
    `tools` is missing."""
    import unittest
    skip_without_server(zqi)
    missing = environment_ok(tools)
    if missing:
        print(missing + " not found: skipped")
        sys.exit(77)
    unittest.main(verbosity=2)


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


def report(failures, success):
    """Prints each failure, or `success` when there is none; the exit status."""
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(success)
    return 1 if failures else 0
