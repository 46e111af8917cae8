#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""zqi serve under hostile clients: a real server process on a free port of
the loopback, with the attack running while a normal client is timed. The
attackers speak from other loopback addresses (127.0.0.2 and up), as other
machines would; nothing leaves the loopback and every attack is bounded in
connections and seconds.

    serve_hostile_test.py ZQI

Exits 77 when Pillow is missing or this zqi was built without GNU
libmicrohttpd. Prints the figures it measures."""

import concurrent.futures
import os
import select
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_support as support  # noqa: E402

ZQI = os.path.abspath(sys.argv.pop(1))
request = support.request


def figure(text):
    print("figure:", text, flush=True)


def encode(args, picture, work):
    return support.encode(ZQI, args, picture, work)


class Hostile(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.root = os.path.join(self.work, "root")
        os.makedirs(self.root)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, *args):
        server = support.Server(ZQI, ["--root", self.root] + list(args),
                                os.path.join(self.work, f"log{len(self.servers)}"))
        self.servers.append(server)
        return server

    def timed(self, port, path, source="127.0.0.1", **kwargs):
        began = time.monotonic()
        status, headers, body = request(port, "GET", path, source=source, timeout=30, **kwargs)
        return status, time.monotonic() - began, headers, body

    def test_slow_clients_from_one_address_lock_nobody_out(self):
        # 200 connections from one address, each sending a partial request
        # and one more byte every second (each byte resets the idle timer),
        # against a server that takes 128 connections in all.
        server = self.start("--max-connections", "128", "--max-per-address", "32", "-q")
        attackers = []
        for _ in range(200):
            client = socket.socket()
            client.bind(("127.0.0.2", 0))
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", server.port))
            attackers.append(client)
        opened = time.monotonic()
        closed_at = {}
        latencies = []
        statuses = []
        while time.monotonic() - opened < 12.5:
            for client in attackers:
                if client in closed_at:
                    continue
                try:
                    client.send(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: "
                                if time.monotonic() - opened < 0.5 else b"a")
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    closed_at[client] = time.monotonic() - opened
            readable, _, _ = select.select([c for c in attackers if c not in closed_at], [], [], 0)
            for client in readable:
                try:
                    if not client.recv(4096):
                        closed_at[client] = time.monotonic() - opened
                except BlockingIOError:
                    pass
                except OSError:
                    closed_at[client] = time.monotonic() - opened
            # The normal client, from its own address, meanwhile.
            for _ in range(4):
                try:
                    status, took, _, _ = self.timed(server.port, "/health")
                except OSError as error:
                    status, took = str(error), 30
                statuses.append(status)
                latencies.append(took)
                time.sleep(0.25)
        for client in attackers:
            client.close()
        figure(f"slow clients: /health {len(latencies)} probes during a 200-connection "
               f"slow-header attack: median {statistics.median(latencies) * 1000:.1f} ms, "
               f"max {max(latencies) * 1000:.1f} ms; attack connections closed: "
               f"{len(closed_at)} of 200, the last at {max(closed_at.values()):.1f} s")
        self.assertEqual(set(statuses), {200}, statuses)
        self.assertLess(max(latencies), 2.0)
        # Every attacking connection was turned away or cut at the deadline
        # for its headers (10 s), however often it sent a byte.
        self.assertEqual(len(closed_at), 200)
        self.assertLess(max(closed_at.values()), 12.0)
        self.assertGreater(max(closed_at.values()), 9.0)

    def test_clients_without_the_token_take_no_upload_budget(self):
        token = os.path.join(self.work, "token")
        with open(token, "w") as f:
            f.write("s3cret\n")
        server = self.start("--token", token, "--max-upload", "1", "-q")
        length = 1 << 20
        picture = support.jpeg_bytes(320, 240)
        body = picture + b"\0" * (length - len(picture))
        good = {"Authorization": "Bearer s3cret"}
        # Each is answered from its headers alone, before any body is sent.
        cases = [
            ({}, "/convert", length, 401),
            ({"Authorization": "Bearer wrong"}, "/convert", length, 401),
            ({}, "/elsewhere", length, 401),
            (good, "/elsewhere", length, 404),
            (good, "/convert", length + 1, 413),
        ]
        holders = []
        for headers, path, declared, status in cases:
            with self.subTest(headers=headers, path=path, declared=declared):
                client = socket.create_connection(("127.0.0.1", server.port))
                client.settimeout(5)
                head = "".join(f"{k}: {v}\r\n" for k, v in headers.items())
                client.sendall(f"POST {path} HTTP/1.1\r\nHost: x\r\n{head}Content-Length: "
                               f"{declared}\r\n\r\n".encode() + b"x")
                answer = client.recv(4096)
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % status), answer)
                holders.append(client)
        # Four without the token trickling bodies as large as --max-upload,
        # held open, while authorised uploads go on.
        for _ in range(4):
            client = socket.create_connection(("127.0.0.1", server.port))
            client.sendall(f"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Length: {length}"
                           "\r\n\r\n".encode() + b"x")
            holders.append(client)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            answers = list(pool.map(
                lambda i: request(server.port, "POST", f"/convert?fit={60 + i}x45", body=body,
                                  headers=good)[0], range(8)))
        for client in holders:
            client.close()
        self.assertEqual(answers, [200] * 8)

    def test_searches_do_not_starve_cheap_conversions(self):
        support.photo(os.path.join(self.root, "big.jpg"), 1600, 1200)
        support.photo(os.path.join(self.root, "small.jpg"), 400, 300)
        server = self.start("--jobs", "1", "--timeout", "60", "-q")
        port = server.port
        # Under AddressSanitizer a search takes many times longer: smaller
        # searches keep the test's sharing and refusals, and only the release
        # build's latency is held to its bound.
        sanitized = support.sanitized(server.process.pid)
        side, wide, high = (96, 96, 96) if sanitized else (300, 512, 400)

        def cheap(count, first):
            took = []
            for i in range(count):
                status, seconds, _, _ = self.timed(port, f"/small.zqi?fit={first + i}x90")
                self.assertEqual(status, 200)
                took.append(seconds)
            return statistics.median(took)

        cheap(1, 99)  # the worker's first picture starts libvips
        alone = cheap(5, 100)
        # One address may have two searches under way: a third is a 429.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            answers = list(pool.map(
                lambda i: self.timed(port, f"/big.png?fill={side + i}x{side}&dither=search",
                                     source="127.0.0.9"), range(3)))
        statuses = sorted(a[0] for a in answers)
        self.assertEqual(statuses, [200, 200, 429], statuses)
        refused = [a for a in answers if a[0] == 429][0]
        self.assertEqual(refused[2]["retry-after"], "5")
        self.assertIn(b"searches under way", refused[3])
        # Clients from 4, then 8 addresses each keep a distinct search of
        # 512 x 480 or so (96 x 96 under AddressSanitizer) outstanding while
        # the cheap ones are timed.
        figures = {}
        searches = {}
        for clients in (4, 8):
            stop = threading.Event()
            searched = []

            def searcher(index):
                round_ = 0
                while not stop.is_set():
                    status, seconds, _, _ = self.timed(
                        port, f"/big.png?fill={wide}x{high + clients * 20 + round_}"
                              f"&dither=search", source=f"127.0.0.{10 + index}")
                    searched.append((status, seconds))
                    round_ += 1

            threads = [threading.Thread(target=searcher, args=(i,)) for i in range(clients)]
            for thread in threads:
                thread.start()
            time.sleep(1)
            figures[clients] = cheap(5, 200 + clients * 10)
            stop.set()
            for thread in threads:
                thread.join()
            self.assertTrue(searched)
            self.assertEqual({s for s, _ in searched} - {200, 503}, set(), searched)
            searches[clients] = (len(searched), statistics.median(t for _, t in searched))
        figure(f"search load: an uncached small conversion alone {alone * 1000:.0f} ms (median "
               f"of 5); with 4 search clients {figures[4] * 1000:.0f} ms; with 8 "
               f"{figures[8] * 1000:.0f} ms; searches answered meanwhile: "
               f"{searches[4][0]} (median wait {searches[4][1]:.1f} s) and {searches[8][0]} "
               f"({searches[8][1]:.1f} s)")
        if not sanitized:
            for clients, median in figures.items():
                self.assertLess(median, 2.0, clients)

    def test_a_folder_swapped_for_a_link_serves_nothing_from_outside(self):
        from PIL import Image
        inside = os.path.join(self.root, "d")
        outside = os.path.join(self.work, "outside", "d")
        os.makedirs(inside)
        os.makedirs(outside)
        Image.linear_gradient("L").resize((160, 120)).convert("RGB").save(
            os.path.join(inside, "p.png"))
        Image.linear_gradient("L").rotate(90).resize((160, 120)).convert("RGB").save(
            os.path.join(outside, "p.png"))
        # A picture swapped with a FIFO, too.
        Image.linear_gradient("L").resize((80, 60)).convert("RGB").save(
            os.path.join(self.root, "f.png"))
        os.mkfifo(os.path.join(self.root, ".fifo"))
        os.symlink(outside, os.path.join(self.root, ".absolute"))
        os.symlink("../outside/d", os.path.join(self.root, ".relative"))
        server = self.start("--jobs", "2", "-q")
        sizes = [f"{40 + i}x30" for i in range(8)]
        wanted = {size: encode(["--fit", size], os.path.join(inside, "p.png"), self.work)
                  for size in sizes}
        foreign = {size: encode(["--fit", size], os.path.join(outside, "p.png"), self.work)
                   for size in sizes}
        stop = threading.Event()
        swaps = [0]

        def swapper():
            link = [".absolute", ".relative"]
            while not stop.is_set():
                name = link[swaps[0] % 2]
                os.rename(inside, os.path.join(self.root, ".real"))
                os.rename(os.path.join(self.root, name), inside)
                os.rename(os.path.join(self.root, "f.png"), os.path.join(self.root, ".f"))
                os.rename(os.path.join(self.root, ".fifo"), os.path.join(self.root, "f.png"))
                time.sleep(0.0005)
                os.rename(inside, os.path.join(self.root, name))
                os.rename(os.path.join(self.root, ".real"), inside)
                os.rename(os.path.join(self.root, "f.png"), os.path.join(self.root, ".fifo"))
                os.rename(os.path.join(self.root, ".f"), os.path.join(self.root, "f.png"))
                swaps[0] += 1
                time.sleep(0.0005)

        thread = threading.Thread(target=swapper)
        thread.start()
        try:
            paths = [f"/d/p.zqi?fit={sizes[i % 8]}" for i in range(256)]
            paths += [f"/f.zqi?fit={20 + i % 8}x15" for i in range(64)]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                answers = list(pool.map(
                    lambda path: (path, request(server.port, "GET", path, timeout=20)), paths))
        finally:
            stop.set()
            thread.join()
        served = 0
        for path, (status, _, body) in answers:
            self.assertIn(status, (200, 404), (path, body))
            if status == 200 and path.startswith("/d/"):
                size = path.split("=")[1]
                self.assertNotEqual(body, foreign[size], path)
                self.assertEqual(body, wanted[size], path)
                served += 1
        # What was cached during the race is the inside picture's.
        for size in sizes:
            status, _, body = request(server.port, "GET", f"/d/p.zqi?fit={size}")
            self.assertEqual((status, body), (200, wanted[size]))
        figure(f"swap race: 256 requests of a folder swapped {swaps[0]} times for a link out "
               f"of the root (absolute and relative) and 64 of a file swapped for a FIFO: "
               f"{served} served from inside, 0 from outside, "
               f"{sum(1 for _, a in answers if a[0] == 404)} refused 404")
        # A FIFO never held a thread: the server stops at once.
        began = time.monotonic()
        self.assertEqual(server.stop(), 0)
        self.assertLess(time.monotonic() - began, 10)

    def test_queued_uploads_are_freed_when_their_requests_time_out(self):
        # One worker kept busy; uploads of --max-upload 8 MB queue behind it
        # and time out after 2 s. What they hold must go with them.
        support.photo(os.path.join(self.root, "busy.png"), 3000, 2000)
        server = self.start("--max-upload", "8", "--timeout", "2", "--jobs", "1", "-q")
        if support.sanitized(server.process.pid):
            # AddressSanitizer keeps freed memory in quarantine (256 MB), so
            # RSS says nothing of the server's bound; the release build
            # measures it.
            server.stop()
            self.skipTest("RSS is not the server's own under AddressSanitizer")
        length = 8 << 20
        picture = support.jpeg_bytes(64, 48)
        body = picture + b"\0" * (length - len(picture))
        before = support.rss_mb(server.process.pid)
        stop = threading.Event()
        answered = []

        def busy():
            i = 0
            while not stop.is_set():
                request(server.port, "GET", f"/busy.zqi?fit={100 + i}x100", timeout=30)
                i += 1

        def upload():
            while not stop.is_set():
                try:
                    answered.append(request(server.port, "POST", "/convert?fit=32x24",
                                            body=body, timeout=30)[0])
                except OSError:
                    answered.append("reset")

        def peak_over(seconds):
            peak = 0
            began = time.monotonic()
            while time.monotonic() - began < seconds:
                peak = max(peak, support.rss_mb(server.process.pid))
                time.sleep(0.05)
            return peak

        threads = [threading.Thread(target=busy)] + [threading.Thread(target=upload)
                                                      for _ in range(6)]
        threads[0].start()
        busy_peak = peak_over(3)
        for thread in threads[1:]:
            thread.start()
        peak = peak_over(8)
        stop.set()
        for thread in threads:
            thread.join()
        figure(f"queued uploads: RSS {before:.0f} MB at rest, {busy_peak:.0f} MB at most with "
               f"the worker busy, {peak:.0f} MB at most over 8 s of 8 MB uploads behind it "
               f"({len(answered)} answered: {answered.count(200)} x 200, "
               f"{answered.count(503)} x 503)")
        self.assertIn(503, answered)
        # Four uploads' worth (32 MB) held at once beside the busy worker,
        # give or take what the allocator keeps of the conversions' memory
        # (unbounded, this passed 200 MB in 8 s).
        self.assertLess(peak - busy_peak, 4 * 8 + 32)

    def test_every_stopping_signal_drains_and_the_socket_closes_at_once(self):
        support.photo(os.path.join(self.root, "big.jpg"), 4000, 3000)
        for stopping in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=stopping.name):
                server = self.start("--jobs", "1")
                with concurrent.futures.ThreadPoolExecutor(4) as pool:
                    pending = [pool.submit(request, server.port, "GET",
                                           f"/big.png?fill={1000 + i}x800") for i in range(4)]
                    # Every request taken in before the signal, however busy
                    # the machine: a request that comes after it is refused.
                    began = time.monotonic()
                    while (support.accepted_connections(server.process.pid, server.port) < 4
                           and time.monotonic() - began < 60):
                        time.sleep(0.05)
                    time.sleep(0.3)
                    server.process.send_signal(stopping)
                    time.sleep(0.2)
                    # Refused, not accepted and left hanging: a proxy fails over.
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.0.1", server.port), timeout=2)
                    statuses = [p.result()[0] for p in pending]
                self.assertEqual(statuses, [200] * 4)
                self.assertEqual(server.stop(), 0)
                self.assertIn("zqi: stopped by", server.text())


if __name__ == "__main__":
    support.run_tests(ZQI, ())
