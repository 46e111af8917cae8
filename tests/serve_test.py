#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""zqi serve as its clients meet it: a real server process on a free port of
the loopback, asked by Python's http.client and by curl.

    serve_test.py ZQI

Exits 77 when curl or Pillow is missing, or when this zqi was built without
GNU libmicrohttpd."""

import concurrent.futures
import http.client
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_support as support  # noqa: E402

ZQI = os.path.abspath(sys.argv.pop(1))


request = support.request


def encode(args, picture, work):
    return support.encode(ZQI, args, picture, work)


class Folder(unittest.TestCase):
    """One server over a folder of pictures, for every test that only reads."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.root = os.path.join(cls.work, "root")
        os.makedirs(os.path.join(cls.root, "sub"))
        os.makedirs(os.path.join(cls.root, ".private"))
        support.photo(os.path.join(cls.root, "photo.jpg"), 1600, 1200)
        support.photo(os.path.join(cls.root, "sub", "cat.png"), 300, 200)
        support.photo(os.path.join(cls.root, ".private", "p.jpg"), 64, 48)
        support.photo(os.path.join(cls.root, ".hidden.jpg"), 64, 48)
        support.photo(os.path.join(cls.work, "outside.jpg"), 64, 48)
        os.symlink(os.path.join(cls.work, "outside.jpg"), os.path.join(cls.root, "out.jpg"))
        os.symlink("photo.jpg", os.path.join(cls.root, "alias.jpg"))
        os.symlink(".private/p.jpg", os.path.join(cls.root, "peek.jpg"))
        os.symlink("/", os.path.join(cls.root, "system"))
        with open(os.path.join(cls.root, "notes.png"), "w") as f:
            f.write("no picture at all\n")
        with open(os.path.join(cls.root, "huge.png"), "wb") as f:
            f.write(support.png_claiming(65535, 65535))
        # A long --timeout: these tests compare bytes, and a search under
        # AddressSanitizer on a busy machine can take longer than 30 s.
        cls.server = support.Server(ZQI, ["--root", cls.root, "--max-upload", "1", "--timeout", "300"],
                                    os.path.join(cls.work, "log"))
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def get(self, path, **kwargs):
        return request(self.port, "GET", path, **kwargs)

    def test_bytes_are_those_of_zqi_encode_for_every_format(self):
        photo = os.path.join(self.root, "photo.jpg")
        cases = [
            ("/photo.zqi?fit=320x240", ["--fit", "320x240"]),
            ("/photo.zqi?fit=320x240&dither=atkinson&levels=255,180,90,0",
             ["--fit", "320x240", "--dither", "atkinson", "--levels", "255,180,90,0"]),
            ("/photo.png?fill=800x480&linear", ["--format", "png", "--fill", "800x480", "--linear"]),
            ("/photo.raw?pad=800x480&background=85", ["--format", "raw", "--pad", "800x480",
                                                      "--background", "85"]),
            ("/photo.png?fit=200x100&format=preview&levels=200,150,70,15",
             ["--format", "preview", "--fit", "200x100", "--levels", "200,150,70,15"]),
            ("/photo.zqi?fit=320x240&linear=0&dither=floyd-steinberg",
             ["--fit", "320x240", "--no-linear", "--dither", "floyd-steinberg"]),
            ("/photo.zqi?fit=320x240&linear=false&dither=atkinson",
             ["--fit", "320x240", "--dither", "atkinson", "--no-linear"]),
            ("/photo.zqi?fit=320x240&gamma=1.4&sharpen&contrast=5&normalize=yes",
             ["--fit", "320x240", "--gamma", "1.4", "--sharpen", "--contrast", "5",
              "--normalize"]),
            ("/photo.h?fit=200x100&format=c-frame", ["--format", "c-frame", "--fit", "200x100",
                                                     "--name", "photo"]),
            ("/photo.h?fit=160x120", ["--format", "c", "--fit", "160x120", "--name", "photo"]),
            ("/photo.c?fit=64x64", ["--format", "lvgl-c", "--fit", "64x64",
                                    "--name", "photo"]),
            ("/photo.raw?fit=100x100&dither=none", ["--format", "raw", "--fit", "100x100",
                                                    "--dither", "none"]),
            ("/photo.bin?fit=64x64", ["--format", "lvgl", "--fit", "64x64"]),
            ("/photo.epdiy?fit=64x64", ["--format", "epdiy", "--fit", "64x64"]),
            ("/photo.planes?fit=64x64", ["--format", "planes", "--fit", "64x64"]),
            ("/photo.png?fit=96x64&dither=search", ["--format", "png", "--fit", "96x64",
                                                    "--dither", "search"]),
            # Small: the eye's filter at 200 dpi from 18 inches is wide, and
            # the sanitizers' build searches many times slower.
            ("/photo.zqi?fit=48x32&dither=search&viewing=200,18",
             ["--fit", "48x32", "--dither", "search", "--viewing", "200,18"]),
        ]
        # Every palette, the server's palette= as zqi encode's --palette.
        for palette in ("bw", "grey4", "bwr", "bwy", "bwry", "spectra6", "acep7"):
            cases.append((f"/photo.png?fit=120x80&palette={palette}",
                          ["--format", "png", "--fit", "120x80", "--palette", palette]))
            cases.append((f"/photo.raw?fit=120x80&palette={palette}&dither=bayer",
                          ["--format", "raw", "--fit", "120x80", "--palette", palette,
                           "--dither", "bayer"]))
        cases.append(("/photo.png?fit=120x80&format=preview&palette=%23102030,%23F0E0D0,%23C03040",
                      ["--format", "preview", "--fit", "120x80", "--palette",
                       "#102030,#F0E0D0,#C03040"]))
        types = {".png": "image/png", ".h": "text/x-c", ".c": "text/x-c"}
        for path, args in cases:
            with self.subTest(path=path):
                status, headers, body = self.get(path)
                self.assertEqual(status, 200, body)
                self.assertEqual(body, encode(args, photo, self.work))
                self.assertEqual(int(headers["content-length"]), len(body))
                extension = os.path.splitext(path.split("?")[0])[1]
                self.assertTrue(headers["content-type"].startswith(
                    types.get(extension, "application/octet-stream")), headers)
        # curl too, and a picture in a folder.
        curl = subprocess.run(["curl", "-sS", "--fail", f"http://127.0.0.1:{self.port}"
                               "/sub/cat.zqi?fit=320x240&dither=atkinson"], capture_output=True)
        self.assertEqual(curl.returncode, 0, curl.stderr)
        self.assertEqual(curl.stdout, encode(["--fit", "320x240", "--dither", "atkinson"],
                                             os.path.join(self.root, "sub", "cat.png"),
                                             self.work))

    def test_etag_gives_304_without_conversion_and_head_tells_the_same(self):
        status, headers, body = self.get("/photo.zqi?fit=300x200")
        self.assertEqual(status, 200)
        etag = headers["etag"]
        self.assertRegex(etag, r'^"[0-9a-f]{32}"$')
        self.assertEqual(headers["cache-control"], "no-cache")
        for given in (etag, "W/" + etag, '"other", ' + etag, "*"):
            status, again, rest = self.get("/photo.zqi?fit=300x200",
                                           headers={"If-None-Match": given})
            self.assertEqual((status, rest, again["etag"]), (304, b"", etag), given)
        status, _, _ = self.get("/photo.zqi?fit=300x200", headers={"If-None-Match": '"other"'})
        self.assertEqual(status, 200)
        # The same options written otherwise share the ETag; other options do not.
        self.assertEqual(self.get("/photo.zqi?fit=300X200&dither=tone-dependent")[1]["etag"],
                         etag)
        self.assertNotEqual(self.get("/photo.zqi?fit=300x201")[1]["etag"], etag)
        status, head, nothing = request(self.port, "HEAD", "/photo.zqi?fit=300x200")
        self.assertEqual((status, nothing, head["etag"]), (200, b"", etag))
        self.assertEqual(int(head["content-length"]), len(body))
        # curl's conditional request, as a panel's would be.
        curl = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                               "If-None-Match: " + etag,
                               f"http://127.0.0.1:{self.port}/photo.zqi?fit=300x200"],
                              capture_output=True, text=True)
        self.assertEqual(curl.stdout, "304")
        # One conversion for all of them.
        log = self.server.text()
        self.assertIn('"GET /photo.zqi?fit=300x200" 304 0 304 ', log)
        self.assertEqual(len(re.findall(r'"GET /photo.zqi\?fit=300x200" 200 \d+ converted', log)),
                         1, log)

    def test_a_changed_source_gets_a_new_etag_and_new_bytes(self):
        path = os.path.join(self.root, "changing.jpg")
        support.photo(path, 400, 300)
        _, first, before = self.get("/changing.zqi?fit=100x100")
        stat = os.stat(path)
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))
        status, second, _ = self.get("/changing.zqi?fit=100x100",
                                     headers={"If-None-Match": first["etag"]})
        self.assertEqual(status, 200)
        self.assertNotEqual(second["etag"], first["etag"])
        support.photo(path, 300, 400)
        _, third, after = self.get("/changing.zqi?fit=100x100")
        self.assertNotIn(third["etag"], (first["etag"], second["etag"]))
        self.assertNotEqual(after, before)

    def test_a_file_rewritten_in_place_with_its_old_time_gets_a_new_etag(self):
        # As cp -p or rsync --inplace -t leave it: the same inode, size and
        # modification time, other pixels.
        from PIL import Image
        path = os.path.join(self.root, "inplace.ppm")
        Image.linear_gradient("L").resize((120, 90)).convert("RGB").save(path)
        stat = os.stat(path)
        _, first, before = self.get("/inplace.zqi?fit=60x45")
        rotated = io.BytesIO()
        Image.open(path).rotate(180).save(rotated, "PPM")
        self.assertEqual(len(rotated.getvalue()), stat.st_size)
        with open(path, "r+b") as f:
            f.write(rotated.getvalue())
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        again = os.stat(path)
        self.assertEqual((again.st_ino, again.st_size, again.st_mtime_ns),
                         (stat.st_ino, stat.st_size, stat.st_mtime_ns))
        status, second, after = self.get("/inplace.zqi?fit=60x45",
                                         headers={"If-None-Match": first["etag"]})
        self.assertEqual(status, 200)
        self.assertNotEqual(second["etag"], first["etag"])
        self.assertNotEqual(after, before)

    def test_ambiguous_framing_is_refused_once_and_the_connection_closed(self):
        # Each request could mean another thing to a proxy in front; a second
        # request hidden behind it must never be answered.
        hidden = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        post = b"POST /convert HTTP/1.1\r\nHost: x\r\n"
        cases = [
            ("two Content-Length", post + b"Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc"
             + hidden, 400, b"more than one Content-Length"),
            ("the same Content-Length twice", post + b"Content-Length: 3\r\n"
             b"Content-Length: 3\r\n\r\nabc" + hidden, 400, b"more than one Content-Length"),
            ("Content-Length and chunked", post + b"Content-Length: 30\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 400,
             b"both Content-Length and Transfer-Encoding"),
            ("gzip", post + b"Transfer-Encoding: gzip\r\n\r\nabc", 501, b"only Transfer-Encoding"),
            ("gzip, chunked", post + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
             b"only Transfer-Encoding"),
            ("NUL in the path", b"GET /health\x00.zqi HTTP/1.1\r\nHost: x\r\n\r\n", 400,
             b"holds a NUL"),
            ("NUL in the query", b"GET /photo.zqi?fit=9x9\x00x HTTP/1.1\r\nHost: x\r\n\r\n", 400,
             b"holds a NUL"),
            ("NUL in the method", b"GET\x00X /health HTTP/1.1\r\nHost: x\r\n\r\n", 400,
             b"holds a NUL"),
            ("space in the target", b"GET /he alth HTTP/1.1\r\nHost: x\r\n\r\n", 400,
             b"holds a space"),
            ("no Host", b"GET /health HTTP/1.1\r\n\r\n" + hidden, 400, b"a Host header is required"),
            # libmicrohttpd answers this one itself, before zqi sees it.
            ("bad Content-Length", post + b"Content-Length: 1x\r\n\r\n" + hidden, 400, b""),
        ]
        for name, data, status, reason in cases:
            with self.subTest(name):
                answer, closed = support.raw_exchange(self.port, data)
                self.assertTrue(closed, answer)
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % status), answer)
                self.assertIn(reason, answer)
                self.assertNotIn(b"\r\n\r\nok\n", answer)
                if reason:
                    self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
        # Plain requests on one connection are still answered one by one.
        answer, _ = support.raw_exchange(self.port, hidden + hidden, timeout=1)
        self.assertEqual(answer.count(b"HTTP/1.1 200 "), 2, answer)

    def test_a_fifo_or_folder_in_a_pictures_place_is_no_picture(self):
        os.mkfifo(os.path.join(self.root, "pipe.png"))
        os.makedirs(os.path.join(self.root, "folder.png"), exist_ok=True)
        for path in ("/pipe.zqi?fit=9x9", "/folder.zqi?fit=9x9"):
            with self.subTest(path=path):
                status, _, body = request(self.port, "GET", path, timeout=5)
                self.assertEqual(status, 404, body)
        self.assertEqual(self.get("/health")[0], 200)

    def test_each_refusal_has_its_status_and_one_line(self):
        big_jpeg = support.jpeg_bytes(64, 48)
        cases = [
            ("GET", "/photo.zqi?fit=abc", None, 400, "--fit takes WxH"),
            ("GET", "/photo.zqi?fit=320x240&fill=320x240", None, 400, "only one of fit, fill and pad"),
            ("GET", "/photo.zqi?max-megapixels=1000", None, 400,
             "parameter 'max-megapixels' is the server's own setting"),
            ("GET", "/photo.zqi?fit=9x9&panel=/etc/passwd", None, 400,
             "parameter 'panel' is the server's own setting"),
            ("GET", "/photo.zqi?fit=9x9&gamma=99", None, 400, "--gamma takes"),
            ("GET", "/photo.zqi?fit=99x99&dither=ordered&strength=50", None, 400,
             "--strength does not apply to ordered"),
            ("GET", "/photo.zqi?fit=99x99&levels=1,2,3", None, 400, "--levels takes"),
            ("GET", "/photo.zqi?fit=99x99&palette=spectra6", None, 400,
             "a .zqi holds the four greys"),
            ("GET", "/photo.png?fit=99x99&palette=cmyk", None, 400, "unknown palette 'cmyk'"),
            ("GET", "/photo.zqi?fit=800x480", None, 400, "holds a .zqi"),
            ("GET", "/photo.png?fit=99x99&format=zqi", None, 400, "served as .zqi"),
            ("GET", "/photo.zqi?fit=9x9&linear=maybe", None, 400, "takes yes or no (1 or 0)"),
            ("GET", "/photo.png?dither=search", None, 400, "search takes fit, fill or pad"),
            ("GET", "/photo.zqi?fit=9x9&dither=ordered&linear=0", None, 400,
             "--no-linear does not apply to ordered"),
            ("GET", "/photo.png?dither=search&fill=1025x1024", None, 400, "at most 1048576"),
            ("GET", "/photo.zqi?fit=%zz", None, 400, "bad escape"),
            ("GET", "/photo.zqi", None, 422, "more than 76800 pixels"),
            ("GET", "/huge.zqi?fit=320x240", None, 422, "max-megapixels"),
            ("GET", "/nothing.zqi", None, 404, "no picture"),
            ("GET", "/photo.gif89", None, 404, "no format"),
            ("GET", "/photo", None, 404, "no extension"),
            ("GET", "/sub/", None, 400, "empty part"),
            ("GET", "/", None, 404, "not listed"),
            ("GET", "/notes.zqi?fit=9x9", None, 415, "no picture"),
            ("POST", "/convert", b"just text", 415, "no picture"),
            ("POST", "/convert", b"", 415, "no picture"),
            ("POST", "/convert?fit=nope", big_jpeg, 400, "--fit takes"),
            ("POST", "/convert", support.png_claiming(65535, 65535), 422, "max-megapixels"),
            ("POST", "/convert", b"\xff\xd8\xff" + b"\0" * 100, 422, ""),
            ("POST", "/elsewhere", big_jpeg, 404, "/convert"),
            ("DELETE", "/photo.zqi", None, 405, "only GET"),
        ]
        many = {f"X-Header-{i}": str(i) for i in range(70)}
        cases.append(("GET", "/photo.zqi?fit=9x9", None, 431, "more than 64 headers", many))
        for method, path, body, status, reason, *sent in cases:
            with self.subTest(method=method, path=path):
                got, headers, text = request(self.port, method, path, body=body,
                                             headers=sent[0] if sent else None)
                self.assertEqual(got, status, text)
                self.assertIn(reason, text.decode())
                self.assertEqual(text.count(b"\n"), 1, text)
                self.assertTrue(headers["content-type"].startswith("text/plain"))
        # A body over --max-upload is refused from its Content-Length, unread.
        with socket.create_connection(("127.0.0.1", self.port)) as client:
            client.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n"
                           b"Content-Type: image/jpeg\r\n\r\n")
            answer = client.recv(4096)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer)
        self.assertIn(b"--max-upload 1 MB", answer)
        # So is one sent in chunks, once it passes the limit.
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request("POST", "/convert", body=iter([b"x" * 65536] * 20),
                           encode_chunked=True)
        self.assertEqual(connection.getresponse().status, 413)
        connection.close()
        self.assertEqual(self.server.process.poll(), None)

    def test_paths_that_leave_the_root_or_are_hidden_are_refused(self):
        # http.client sends each path as it is written.
        cases = [
            ("/../photo.zqi?fit=9x9", 400), ("/sub/../photo.zqi?fit=9x9", 400),
            ("/%2e%2e/photo.zqi?fit=9x9", 400), ("/%2E%2E%2Fphoto.zqi?fit=9x9", 400),
            ("/sub/%2e%2e/%2e%2e/outside.zqi?fit=9x9", 400), ("//etc/passwd.zqi", 400),
            ("/./photo.zqi?fit=9x9", 400), ("/photo%00.zqi?fit=9x9", 400),
            ("/photo.zqi%00.png?fit=9x9", 400), ("/sub\\..\\photo.zqi", 400),
            ("/out.zqi?fit=9x9", 404), ("/.hidden.zqi?fit=9x9", 404),
            ("/.private/p.zqi?fit=9x9", 404), ("/%2eprivate/p.zqi?fit=9x9", 404),
            ("/peek.zqi?fit=9x9", 404), (f"/system{self.work}/outside.zqi?fit=9x9", 404),
        ]
        for path, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], status)
        # A link that stays inside the root is followed.
        self.assertEqual(self.get("/alias.zqi?fit=9x9")[0], 200)
        curl = subprocess.run(["curl", "-s", "--path-as-is", "-o", "/dev/null", "-w",
                               "%{http_code}",
                               f"http://127.0.0.1:{self.port}/sub/../../outside.zqi?fit=9x9"],
                              capture_output=True, text=True)
        self.assertEqual(curl.stdout, "400")

    def test_uploads_past_what_memory_holds_get_503_and_the_others_go_on(self):
        # --max-upload 1: four uploads of 1 MB are held at once.
        head = (b"POST /convert?fit=64x48 HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n")
        picture = support.jpeg_bytes(640, 480)
        body = picture + b"\0" * (1048576 - len(picture))
        held = []
        for _ in range(4):
            client = socket.create_connection(("127.0.0.1", self.port))
            client.sendall(head + b"\r\n" + body[:1000])
            held.append(client)
        time.sleep(0.2)
        # One that waits for 100 Continue is told before it sends its body;
        # one that sends at once, once its body is read.
        with socket.create_connection(("127.0.0.1", self.port)) as client:
            client.sendall(head + b"Expect: 100-continue\r\n\r\n")
            answer = client.recv(4096)
        self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
        self.assertIn(b"Retry-After: 1", answer)
        status, headers, _ = request(self.port, "POST", "/convert?fit=64x48", body=body)
        self.assertEqual((status, headers["retry-after"]), (503, "1"))
        self.assertEqual(self.get("/health")[0], 200)
        for client in held:
            client.sendall(body[1000:])
            answer = client.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
            client.close()
        self.assertEqual(request(self.port, "POST", "/convert?fit=64x48", body=body)[0], 200)

    def test_posted_pictures_are_converted_as_encode_would(self):
        photo = os.path.join(self.root, "sub", "cat.png")
        with open(photo, "rb") as f:
            body = f.read()
        status, headers, got = request(self.port, "POST", "/convert?fit=120x80&format=png",
                                       body=body)
        self.assertEqual(status, 200, got)
        self.assertEqual(headers["content-type"], "image/png")
        self.assertEqual(got, encode(["--format", "png", "--fit", "120x80"], photo, self.work))
        curl = subprocess.run(["curl", "-sS", "--fail", "--data-binary", "@" + photo,
                               f"http://127.0.0.1:{self.port}/convert?dither=atkinson"],
                              capture_output=True)
        self.assertEqual(curl.stdout, encode(["--dither", "atkinson"], photo, self.work))

    def test_form_uploads_are_taken_as_a_browser_sends_them(self):
        photo = os.path.join(self.root, "sub", "cat.png")
        expected = encode(["--fit", "120x80"], photo, self.work)
        big = os.path.join(self.work, "big.bin")
        with open(big, "wb") as f:
            f.write(support.jpeg_bytes(64, 48) + b"\0" * (1 << 20))
        notes = os.path.join(self.root, "notes.png")
        url = f"http://127.0.0.1:{self.port}/convert?fit=120x80"
        cases = [
            (["-F", "file=@" + photo], 200, expected),
            # The first file field is the picture, whatever it is named.
            (["-F", "caption=hello", "-F", "upload=@" + photo, "-F", "other=@" + notes], 200,
             expected),
            (["-F", "caption=hello"], 400, b"the form holds no file\n"),
            (["-F", "file=@" + notes], 415, b"the body is no picture that zqi reads\n"),
            (["-F", "file=@" + big], 413, b"the body is larger than --max-upload 1 MB\n"),
        ]
        for args, status, body in cases:
            with self.subTest(args=args):
                done = subprocess.run(["curl", "-sS", "-w", "\n%{http_code}"] + args + [url],
                                      capture_output=True)
                got, _, code = done.stdout.rpartition(b"\n")
                self.assertEqual((int(code), got), (status, body), done.stderr)

    def test_health_answers_and_each_request_has_a_log_line(self):
        status, _, body = self.get("/health")
        self.assertEqual((status, body), (200, b"ok\n"))
        deadline = time.monotonic() + 5
        while '"GET /health" 200' not in self.server.text() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertRegex(self.server.text(), r'\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z '
                         r'127\.0\.0\.1 "GET /health" 200 3 health \d+\.\d ms\n')

    def test_unknown_parameters_are_ignored_and_named(self):
        status, plain, body = self.get("/photo.zqi?fit=310x200")
        self.assertEqual(status, 200)
        self.assertNotIn("x-zqi-ignored", plain)
        for query, named in [("t=123", "t"), ("t=123&utm_source=panel", "t, utm_source"),
                             ("_=1&fit=310x200&cb", "_, cb"),
                             ("a%0D%0ASet-Cookie:%20x=1", "a\\x0d\\x0aSet-Cookie: x")]:
            with self.subTest(query=query):
                status, headers, again = self.get(f"/photo.zqi?fit=310x200&{query}")
                self.assertEqual((status, again, headers["etag"]), (200, body, plain["etag"]))
                self.assertEqual(headers["x-zqi-ignored"], named)
                self.assertNotIn("set-cookie", headers)
        # Taken from the cache: the ignored parameters are not in its key.
        log = self.server.text()
        self.assertEqual(len(re.findall(r'"GET /photo.zqi\?fit=310x200[^"]*" 200 \d+ converted',
                                        log)), 1, log)
        status, headers, text = request(self.port, "POST", "/convert?fit=64x48&t=1",
                                        body=support.jpeg_bytes(64, 48))
        self.assertEqual((status, headers["x-zqi-ignored"]), (200, "t"), text)

    def test_requests_that_wait_on_one_conversion_are_logged_shared(self):
        path = "/photo.zqi?fit=290x190&dither=atkinson"
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda _: self.get(path), range(8)))
        self.assertEqual({a[0] for a in answers}, {200})
        self.assertEqual(len({a[2] for a in answers}), 1)
        deadline = time.monotonic() + 5
        pattern = re.escape(f'"GET {path}" 200 ') + r"\d+ (\w+) "
        while len(re.findall(pattern, self.server.text())) < 8 and time.monotonic() < deadline:
            time.sleep(0.05)
        hows = re.findall(pattern, self.server.text())
        self.assertEqual(hows.count("converted"), 1, hows)
        self.assertIn("shared", hows)
        self.assertEqual(set(hows) - {"converted", "shared", "cached"}, set(), hows)


class Limits(unittest.TestCase):
    """Servers started with their own settings."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        support.photo(os.path.join(cls.work, "big.jpg"), 4000, 3000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def start(self, *args):
        return support.Server(ZQI, ["--root", self.work] + list(args),
                              os.path.join(self.work, "log"))

    def test_a_full_queue_gives_503_with_retry_after_and_the_rest_are_served(self):
        server = self.start("--jobs", "1", "--queue", "1", "-q")
        try:
            paths = [f"/big.zqi?fit={200 + i}x200" for i in range(8)]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                answers = list(pool.map(lambda p: request(server.port, "GET", p), paths))
            statuses = sorted(a[0] for a in answers)
            self.assertIn(503, statuses)
            self.assertGreaterEqual(statuses.count(200), 2, statuses)
            self.assertEqual(set(statuses), {200, 503})
            for status, headers, _ in answers:
                if status == 503:
                    self.assertEqual(headers["retry-after"], "1")
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertNotIn('"GET', server.text())

    def test_a_request_that_waits_past_the_timeout_gets_503(self):
        # A PNG is decoded whole before it is scaled: slow enough that
        # sixteen of them on one worker pass one second.
        support.photo(os.path.join(self.work, "slow.png"), 3000, 2000)
        # A small one alone, which the worker finishes well within the
        # second however busy the machine is: the bound is on waiting, not
        # on every request. (Sent with the others, it could reach the queue
        # behind them on a loaded machine.)
        support.photo(os.path.join(self.work, "quick.jpg"), 160, 120)
        server = self.start("--jobs", "1", "--timeout", "1")
        try:
            self.assertEqual(request(server.port, "GET", "/quick.zqi?fit=80x60")[0], 200)
            paths = [f"/slow.zqi?fit={200 + i}x200" for i in range(16)]
            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                answers = list(pool.map(lambda p: request(server.port, "GET", p), paths))
            statuses = [a[0] for a in answers]
            self.assertIn(503, statuses)
            self.assertLessEqual(set(statuses), {200, 503})
            for status, headers, body in answers:
                if status == 503:
                    self.assertIn(b"longer than --timeout 1 s", body)
                    self.assertEqual(headers["retry-after"], "1")
            self.assertEqual(request(server.port, "GET", "/health")[0], 200)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_panel_profile_sets_the_defaults_that_requests_override(self):
        profile = os.path.join(self.work, "panel.txt")
        with open(profile, "w") as f:
            f.write("levels = 200,150,70,15\ngamma = 1.4\ndither = atkinson\n")
        server = self.start("--panel", profile, "--fit", "200x150")
        big = os.path.join(self.work, "big.jpg")
        try:
            for path, args in [("/big.zqi", []), ("/big.zqi?dither=bayer&fit=160x120",
                                                  ["--dither", "bayer", "--fit", "160x120"])]:
                status, _, body = request(server.port, "GET", path)
                self.assertEqual(status, 200, body)
                expected = encode(["--panel", profile, "--fit", "200x150"] + args, big, self.work)
                self.assertEqual(body, expected, path)
        finally:
            server.stop()

    def test_token_is_required_on_every_request(self):
        token = os.path.join(self.work, "token")
        with open(token, "w") as f:
            f.write("s3cret\n")
        server = self.start("--token", token)
        try:
            for headers, status in [({}, 401), ({"Authorization": "Bearer wrong"}, 401),
                                    ({"Authorization": "Bearer s3cre"}, 401),
                                    ({"Authorization": "Bearer s3cret"}, 200),
                                    ({"Authorization": "bearer s3cret"}, 200),
                                    ({"Authorization": "BEARER  s3cret"}, 200),
                                    ({"Authorization": "Basic s3cret"}, 401),
                                    ({"Authorization": "s3cret"}, 401)]:
                got, answer, _ = request(server.port, "GET", "/big.zqi?fit=64x48", headers=headers)
                self.assertEqual(got, status, headers)
                if got == 401:
                    self.assertEqual(answer["www-authenticate"], "Bearer")
            self.assertEqual(request(server.port, "GET", "/health")[0], 401)
        finally:
            server.stop()

    def test_sigterm_lets_the_requests_under_way_finish_then_exits_0(self):
        server = self.start("--jobs", "1")

        def timed(path):
            answer = request(server.port, "GET", path)
            return answer[0], time.monotonic()

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            pending = [pool.submit(timed, f"/big.png?fill={1000 + i}x800") for i in range(4)]
            time.sleep(0.3)
            stopped = time.monotonic()
            status = server.stop()
            answers = [p.result() for p in pending]
        self.assertEqual(status, 0)
        self.assertEqual([a[0] for a in answers], [200] * 4)
        # Some were still converting when the signal came.
        self.assertGreater(max(a[1] for a in answers), stopped)
        self.assertIn("zqi: stopped by", server.text())
        with self.assertRaises(OSError):
            request(server.port, "GET", "/health")

    def test_json_log_lines_for_log_collectors(self):
        server = self.start("--log-format", "json")
        try:
            for path in ("/health", "/big.zqi?fit=64x48", "/big.zqi?fit=64x48", "/nothing.zqi"):
                request(server.port, "GET", path)
        finally:
            server.stop()
        lines = [json.loads(line) for line in server.text().splitlines()
                 if line.startswith("{")]
        # A line is written once its answer has gone: two quick ones may
        # swap places.
        self.assertEqual(sorted((e["target"], e["status"], e["how"]) for e in lines),
                         [("/big.zqi?fit=64x48", 200, "cached"),
                          ("/big.zqi?fit=64x48", 200, "converted"), ("/health", 200, "health"),
                          ("/nothing.zqi", 404, "refused")])
        for entry in lines:
            self.assertEqual(list(entry), ["time", "address", "method", "target", "status",
                                           "bytes", "how", "ms"])
            self.assertRegex(entry["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual((entry["address"], entry["method"]), ("127.0.0.1", "GET"))
            self.assertGreaterEqual(entry["ms"], 0)

    def test_a_bad_setting_is_a_usage_error(self):
        long_token = os.path.join(self.work, "long-token")
        with open(long_token, "w") as f:
            f.write("x" * 5000 + "\n")
        spaced_token = os.path.join(self.work, "spaced-token")
        with open(spaced_token, "w") as f:
            f.write("two words\n")
        for args, message in [(["--port", "70000"], "--port takes"),
                              (["--bind", "localhost"], "--bind takes an IP address"),
                              (["--log-format", "xml"], "--log-format takes text or json"),
                              (["--fit", "800x480"], "holds a .zqi"),
                              (["a.jpg"], "serve takes no file"),
                              (["--token", "/nonexistent"], "no token read"),
                              (["--token", "/dev/zero"], "one line of at most 4096 bytes"),
                              (["--token", long_token], "one line of at most 4096 bytes"),
                              (["--token", spaced_token], "a space or a control character"),
                              (["--root", "/nonexistent"], "/nonexistent")]:
            done = subprocess.run([ZQI, "serve"] + args, capture_output=True, text=True,
                                  timeout=10)
            self.assertNotEqual(done.returncode, 0, args)
            self.assertIn(message, done.stderr)


if __name__ == "__main__":
    support.run_tests(ZQI, ["curl"])
