#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every recipe of docs/SERVE.md (its `sh` and `nginx` blocks) run as it is
written, over real photos: only the ports, /srv/pictures and nginx's cache
folder are replaced by the test's own, and `zqi` is the zqi under test. A
block that no case here runs fails the test, so that a new recipe gets one.

    serve_recipes_test.py ZQI SERVE.md

Exits 77 when nginx, curl or Pillow is missing, or when this zqi was built
without GNU libmicrohttpd."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_support as support  # noqa: E402

ZQI = os.path.abspath(sys.argv.pop(1))
PAGE = os.path.abspath(sys.argv.pop(1))
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web", "data", "photo.jpg")


def blocks():
    """The page's fenced blocks, as (language, text)."""
    with open(PAGE) as f:
        return re.findall(r"^```(\w+)\n(.*?)^```", f.read(), re.M | re.S)


class Recipes(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp()
        os.chmod(self.work, 0o755)  # for nginx, which runs as nobody
        self.root = os.path.join(self.work, "pictures")
        os.makedirs(self.root)
        # Real photos: one from ImageMagick, one camera-sized.
        shutil.copy(PHOTO, os.path.join(self.root, "photo.jpg"))
        shutil.copy(PHOTO, os.path.join(self.work, "photo.jpg"))
        support.photo(os.path.join(self.root, "kitchen.jpg"), 3000, 2000)
        os.makedirs(os.path.join(self.work, "bin"))
        os.symlink(ZQI, os.path.join(self.work, "bin", "zqi"))
        self.ports = {}
        self.servers = []
        self.nginx = None

    def tearDown(self):
        if self.nginx:
            self.nginx.stop()
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def written(self, text):
        """`text` with the page's ports, folders and port 80 made the test's."""
        for port in sorted(set(re.findall(r"\b80[89]\d\b", text))):
            self.ports.setdefault(port, str(support.free_port()))
            text = re.sub(rf"\b{port}\b", self.ports[port], text)
        self.ports.setdefault("80", str(support.free_port()))
        text = text.replace("listen 80;", f"listen 127.0.0.1:{self.ports['80']};")
        text = text.replace("http://127.0.0.1/", f"http://127.0.0.1:{self.ports['80']}/")
        text = text.replace("/var/cache/nginx/zqi", os.path.join(self.work, "nginx", "cache"))
        return text.replace("/srv/pictures", self.root)

    def run_lines(self, text, servers):
        """The lines of a shell recipe that start a server (`servers`), each
        in the background until it listens, or the others, each run in the
        work folder, where it must succeed."""
        environment = dict(os.environ, PATH=os.path.join(self.work, "bin") + ":" +
                           os.environ["PATH"])
        for line in self.written(text).splitlines():
            words = shlex.split(line)
            if (words[:2] == ["zqi", "serve"]) != servers:
                continue
            if servers:
                self.servers.append(support.Server(
                    ZQI, words[2:], os.path.join(self.work, f"zqi-{len(self.servers)}.log")))
                continue
            done = subprocess.run(line, shell=True, cwd=self.work, env=environment,
                                  capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, (line, done.stderr))

    def info(self, name):
        done = subprocess.run([ZQI, "info", os.path.join(self.work, name)], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, (name, done.stderr))
        return done.stdout

    def test_every_recipe_runs_as_written(self):
        found = blocks()
        shells = [text for language, text in found if language == "sh"]
        configs = [text for language, text in found if language == "nginx"]
        self.assertEqual((len(shells), len(configs)), (2, 1),
                         "a recipe of SERVE.md that this test does not run")
        # The first: one server, GET, a PNG for a larger panel, uploads.
        self.run_lines(shells[0], servers=True)
        self.run_lines(shells[0], servers=False)
        self.assertIn("320 x 213", self.info("panel.zqi"))
        with open(os.path.join(self.work, "panel.png"), "rb") as f:
            from PIL import Image
            self.assertEqual(Image.open(f).size, (800, 480))
        for name in ("photo.zqi", "form.zqi"):
            self.assertIn("320 x 240", self.info(name))
        with open(os.path.join(self.work, "photo.zqi"), "rb") as a, \
                open(os.path.join(self.work, "form.zqi"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        for server in self.servers:
            server.stop()
        self.servers = []
        # The second: two servers behind nginx, as its block configures it.
        if not os.path.exists(NGINX):
            self.skipTest("nginx not found")
        self.run_lines(shells[1], servers=True)
        config = self.written(configs[0])
        nginx_work = os.path.join(self.work, "nginx")
        os.makedirs(nginx_work)
        self.nginx = support.Nginx(NGINX, config, nginx_work, int(self.ports["80"]))
        self.run_lines(shells[1], servers=False)
        self.assertIn("320 x 240", self.info("photo.zqi"))
        with open(os.path.join(self.work, "photo.zqi"), "rb") as f:
            self.assertEqual(f.read(), support.encode(ZQI, ["--fit", "320x240"],
                                                      os.path.join(self.root, "photo.jpg"),
                                                      self.work))


if __name__ == "__main__":
    support.run_tests(ZQI, ["curl"])
