#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Load on `zqi serve`, with wrk and Python clients on the loopback, side by
side with nginx in one run (not in CI: it takes a few minutes and both
cores).

    bench/serve_load.py [ZQI] [SECONDS]

1. A cached GET of a 320 x 240 .zqi at 64 connections, and nginx serving the
   same bytes as a static file.
2. Uncached conversions of a 12-megapixel JPEG at 16 connections (each
   request asks for another size, and the cache is off), against
   cores / the time of one conversion.
3. 200 uploads of 20 MB at once and 1,000 idle connections, while another
   client asks for /health and a cached picture: are they still served,
   are the refusals only 503 and 413, and how large does the server grow?

Prints a table of figures for bench/README.md."""

import concurrent.futures
import http.client
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import serve_support as support  # noqa: E402

ZQI = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev/zqi")
SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
CORES = os.cpu_count()
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) / 1024


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wrk(port, path, connections, script=None):
    command = ["wrk", "-t2", f"-c{connections}", f"-d{SECONDS}s", "--latency",
               f"http://127.0.0.1:{port}{path}"]
    if script:
        command[1:1] = ["-s", script]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    total = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+\w+)", out).group(1)
    return {"rate": rate, "total": total, "p99": p99,
            "errors": (errors.group(1) if errors else "none"),
            "non2xx": int(non2xx.group(1)) if non2xx else 0}


def get(port, path, body=None, method="GET", timeout=120):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body)
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


def main():
    work = tempfile.mkdtemp()
    os.chmod(work, 0o777)
    root = os.path.join(work, "root")
    static = os.path.join(work, "static")
    os.makedirs(root)
    os.makedirs(static)
    support.photo(os.path.join(root, "photo.jpg"), 1600, 1200)
    support.photo(os.path.join(root, "big.jpg"), 4000, 3000)
    print(f"machine: {CORES} cores; wrk {SECONDS} s a run")

    # ---- 1. cached GET, zqi serve against nginx's static file ----
    server = support.Server(ZQI, ["--root", root, "-q"], os.path.join(work, "zqi.log"))
    path = "/photo.zqi?fit=320x240"
    subprocess.run(["curl", "-sS", "-o", os.path.join(static, "photo.zqi"),
                    f"http://127.0.0.1:{server.port}{path}"], check=True)
    nginx_port = support.free_port()
    config = os.path.join(work, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""worker_processes {CORES};
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{nginx_port};
        location / {{ root {static}; }}
    }}
}}
""")
    command = [NGINX, "-p", work, "-c", config, "-e", os.path.join(work, "error.log"),
               "-g", "daemon off;"]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    nginx = subprocess.Popen(command)
    time.sleep(0.5)
    zqi_cached = wrk(server.port, path, 64)
    nginx_static = wrk(nginx_port, "/photo.zqi", 64)
    nginx.terminate()
    nginx.wait()
    cached_rss = peak_rss_mb(server.process.pid)
    server.stop()
    print(f"\n1. cached GET of a 320 x 240 .zqi ({os.path.getsize(os.path.join(static, 'photo.zqi'))}"
          " bytes), 64 connections")
    print(f"   zqi serve: {zqi_cached['rate']:.0f} requests/s, p99 {zqi_cached['p99']}, "
          f"errors {zqi_cached['errors']}, non-2xx {zqi_cached['non2xx']}, peak RSS "
          f"{cached_rss:.0f} MB")
    print(f"   nginx static: {nginx_static['rate']:.0f} requests/s, p99 {nginx_static['p99']}, "
          f"errors {nginx_static['errors']}, non-2xx {nginx_static['non2xx']}")
    print(f"   ratio: {zqi_cached['rate'] / nginx_static['rate']:.2f} (goal: at least 0.5)")

    # ---- 2. uncached conversions of a 12-megapixel JPEG ----
    server = support.Server(ZQI, ["--root", root, "-q", "--cache-mb", "0"],
                            os.path.join(work, "zqi2.log"))
    # One at a time, after three to warm up: the time of one conversion.
    times = []
    for i in range(3):
        get(server.port, f"/big.zqi?fit={310 + i}x240")
    cpu = cpu_seconds(server.process.pid)
    for i in range(12):
        start = time.monotonic()
        assert get(server.port, f"/big.zqi?fit={300 + i}x220") == 200
        times.append(time.monotonic() - start)
    cpu_one = (cpu_seconds(server.process.pid) - cpu) / len(times)
    one = sorted(times)[len(times) // 2]
    script = os.path.join(work, "sizes.lua")
    with open(script, "w") as f:
        f.write("""
local threads = 0
function setup(thread) thread:set("id", threads); threads = threads + 1 end
function init(args) n = id * 100000 end
function request()
  n = n + 1
  return wrk.format("GET", "/big.zqi?fit=" .. (300 + n % 21) .. "x" .. (220 + math.floor(n / 21) % 21))
end
""")
    cpu = cpu_seconds(server.process.pid)
    uncached = wrk(server.port, "/", 16, script)
    cpu_each = (cpu_seconds(server.process.pid) - cpu) / max(1, uncached["total"])
    uncached_rss = peak_rss_mb(server.process.pid)
    server.stop()
    goal = 0.8 * CORES / one
    print("\n2. uncached conversions of a 4000 x 3000 JPEG (fit to a new size near 320 x 240 each), "
          "16 connections")
    print(f"   one conversion alone: {one * 1000:.0f} ms; goal 0.8 x {CORES} / that = "
          f"{goal:.1f} requests/s")
    print(f"   processor time of a conversion: {cpu_one * 1000:.0f} ms alone, "
          f"{cpu_each * 1000:.0f} ms under load; 0.8 x {CORES} / the former = "
          f"{0.8 * CORES / cpu_one:.1f} requests/s")
    print(f"   load average before: {os.getloadavg()[0]:.1f}")
    print(f"   zqi serve: {uncached['rate']:.1f} requests/s, p99 {uncached['p99']}, "
          f"errors {uncached['errors']}, non-2xx {uncached['non2xx']}, peak RSS "
          f"{uncached_rss:.0f} MB")

    # ---- 3. 200 uploads of 20 MB and 1,000 idle connections ----
    server = support.Server(ZQI, ["--root", root, "-q"], os.path.join(work, "zqi3.log"))
    get(server.port, path)
    # A 12-megapixel JPEG, padded to 20 MB after its end, as a camera's
    # file with a large preview would be.
    with open(os.path.join(root, "big.jpg"), "rb") as f:
        body = f.read()
    body += b"\0" * ((20 << 20) - len(body))
    idle = []
    for i in range(1000):
        # From four other addresses, as other machines: the server takes at
        # most 256 connections from one (--max-per-address), and closes
        # these 10 s after they opened, their headers unfinished.
        s = socket.create_connection(("127.0.0.1", server.port),
                                     source_address=(f"127.0.0.{2 + i % 4}", 0))
        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")  # and never more
        idle.append(s)
    statuses = {}
    lock = threading.Lock()
    stop = threading.Event()
    served = {"ok": 0, "failed": 0, "worst": 0.0}

    def upload(_):
        try:
            status = get(server.port, "/convert?fit=320x240", body=body, method="POST")
        except OSError as error:
            status = type(error).__name__
        with lock:
            statuses[status] = statuses.get(status, 0) + 1

    def other_client():
        while not stop.is_set():
            start = time.monotonic()
            try:
                good = get(server.port, "/health", timeout=30) == 200 and \
                    get(server.port, path, timeout=30) == 200
            except OSError:
                good = False
            served["ok" if good else "failed"] += 1
            served["worst"] = max(served["worst"], time.monotonic() - start)
            time.sleep(0.05)

    watcher = threading.Thread(target=other_client)
    watcher.start()
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(200) as pool:
        list(pool.map(upload, range(200)))
    storm = time.monotonic() - start
    stop.set()
    watcher.join()
    for s in idle:
        s.close()
    storm_rss = peak_rss_mb(server.process.pid)
    server.stop()
    print("\n3. 200 uploads of 20 MB at once, 1,000 idle connections")
    print(f"   uploads' answers: {dict(sorted(statuses.items(), key=str))} in {storm:.1f} s")
    print(f"   the other client: {served['ok']} pairs served, {served['failed']} failed, "
          f"slowest {served['worst'] * 1000:.0f} ms")
    print(f"   peak RSS {storm_rss:.0f} MB (goal: under 400)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
