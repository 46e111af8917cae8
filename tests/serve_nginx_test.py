#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Two `zqi serve` processes behind a real nginx, as a reverse proxy and a
cache, all on the loopback: requests reach both, ETags and 304s pass
through, and killing one mid-run loses no request that nginx can retry.

    serve_nginx_test.py ZQI

nginx runs unprivileged, with its configuration, pid, logs and temporary
files in a temporary folder. Exits 77 when nginx or Pillow is missing, or
when this zqi was built without GNU libmicrohttpd."""

import concurrent.futures
import http.client
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_support as support  # noqa: E402

ZQI = os.path.abspath(sys.argv.pop(1))
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """
    proxy_cache_path {work}/cache keys_zone=pictures:1m max_size=64m;
    upstream zqi {{
        server 127.0.0.1:{a} max_fails=1 fail_timeout=30s;
        server 127.0.0.1:{b} max_fails=1 fail_timeout=30s;
        keepalive 8;
    }}
    server {{
        listen 127.0.0.1:{port};
        proxy_http_version 1.1;
        proxy_set_header Connection "";
        proxy_next_upstream error timeout http_503;
        # Cached by nginx, which answers If-None-Match itself.
        location / {{
            proxy_pass http://zqi;
            proxy_cache pictures;
            proxy_cache_revalidate on;
            add_header X-Cache $upstream_cache_status;
        }}
        # Passed through as it is, conditional headers included.
        location /direct/ {{
            proxy_pass http://zqi/;
        }}
    }}
"""


def request(port, path, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        return (response.status, {k.lower(): v for k, v in response.getheaders()},
                response.read())
    finally:
        connection.close()


class BehindNginx(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.root = os.path.join(self.work, "root")
        os.mkdir(self.root)
        support.photo(os.path.join(self.root, "photo.jpg"), 1600, 1200)
        self.servers = [support.Server(ZQI, ["--root", self.root, "--jobs", "1",
                                             "--cache-control", "max-age=60"],
                                       os.path.join(self.work, f"zqi-{i}.log"))
                        for i in range(2)]
        self.port = support.free_port()
        self.nginx = support.Nginx(NGINX, CONFIG.format(work=self.work, a=self.servers[0].port,
                                                        b=self.servers[1].port, port=self.port),
                                   self.work, self.port)

    def tearDown(self):
        self.nginx.stop()
        for server in self.servers:
            if server.process.poll() is None:
                server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def logs_when(self, done):
        """Both instances' logs once `done(logs)` holds, or after 10 s: a
        line is written when its answer has gone, so it may lag the client."""
        deadline = time.monotonic() + 10
        while True:
            logs = self.servers[0].text() + self.servers[1].text()
            if done(logs) or time.monotonic() > deadline:
                return logs
            time.sleep(0.05)

    def test_etags_and_304s_pass_through_and_nginx_caches(self):
        path = "/photo.zqi?fit=320x240"
        status, direct, body = request(self.servers[0].port, path)
        self.assertEqual(status, 200)
        # Both instances give one picture one ETag.
        self.assertEqual(request(self.servers[1].port, path)[1]["etag"], direct["etag"])
        status, first, through = request(self.port, path)
        self.assertEqual((status, through, first["etag"]), (200, body, direct["etag"]))
        self.assertEqual(first["x-cache"], "MISS")
        status, second, cached = request(self.port, path)
        self.assertEqual((status, cached, second["x-cache"]), (200, body, "HIT"))
        for route in (path, "/direct" + path):
            status, answer, empty = request(self.port, route,
                                            headers={"If-None-Match": direct["etag"]})
            self.assertEqual((status, empty, answer["etag"]), (304, b"", direct["etag"]), route)
        # The 304 of /direct/ came from zqi itself.
        answered = re.compile(r'"GET /photo.zqi\?fit=320x240" 200 ')
        logs = self.logs_when(lambda logs: '" 304 ' in logs and len(answered.findall(logs)) >= 3)
        self.assertIn('"GET ' + path + '" 304 ', logs)
        # nginx's cache spared zqi the second request.
        self.assertEqual(len(answered.findall(logs)), 3, logs)

    def test_requests_reach_both_and_a_killed_one_loses_none(self):
        paths = [f"/direct/photo.zqi?fit={100 + i}x100" for i in range(80)]
        done = []

        def fetch(path):
            answer = request(self.port, path)
            done.append(path)
            return answer

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            pending = [pool.submit(fetch, path) for path in paths]
            while len(done) < 20:
                time.sleep(0.01)
            self.servers[0].kill()
            answers = [p.result() for p in pending]
        statuses = [a[0] for a in answers]
        self.assertEqual(statuses, [200] * len(paths))
        counts = [len(re.findall(r'"GET /photo.zqi\?fit=\d+x100" 200 ', s.text()))
                  for s in self.servers]
        self.assertGreater(counts[0], 0, counts)
        self.assertGreater(counts[1], 0, counts)
        # Every answer is the picture asked for, whichever instance made it.
        for path, (_, _, body) in zip(paths[::20], answers[::20]):
            self.assertEqual(body, request(self.servers[1].port, path[len("/direct"):])[2])


if __name__ == "__main__":
    support.run_tests(ZQI, [NGINX])
