#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The C that zqi generates (c, c-frame, lvgl-c) compiles whatever the
picture is called: for a table of names that C, C++, <stdint.h>, LVGL or
zqi.h already own, or that C reserves, the output of `zqi encode` (the
name taken from the file) and of `zqi serve` is compiled together with
those headers as C99 and C++17 (gcc and g++, -Wall -Werror, and clang's
-Wreserved-identifier), and --name refuses each such name with the
reason.

    c_names_test.py ZQI SOURCE_DIR

Exits 77 when a tool it needs is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvgl_stub import LVGL_STUB  # noqa: E402
from serve_support import Server, environment_ok, report  # noqa: E402

ZQI, SOURCE = os.path.abspath(sys.argv[1]), sys.argv[2]
missing = environment_ok(["gcc", "g++", "clang"])
if missing:
    print(missing + " not found: skipped")
    sys.exit(77)
try:
    from PIL import Image
except ImportError:
    print("Pillow not found: skipped")
    sys.exit(77)

# File names (without extension) whose name as C once clashed or was reserved.
HOSTILE = ["uint8_t", "size_t", "NULL", "INT8_MAX", "lv_image_dsc_t", "bool", "and", "class",
           "_start", "__x", "1st", "\u00fcber", "int", "zqi_stream", "ZQI_H", "zqi_decode",
           "interior", "PROGMEM", "wchar", "main",
           # An AVR's registers, avr-libc's flash functions and <inttypes.h>'s
           # macros, which its <avr/pgmspace.h> brings in.
           "PORTB", "SREG", "RAMEND", "strlen_P", "PRIu8"]
# (--format arguments, extension): every output that is C.
C_OUTPUTS = [(["--format", "c"], ".h"), (["--format", "c-frame"], ".h"),
             (["--format", "lvgl-c"], ".c")]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def compiles(work, outputs, label):
    """Compiles the generated outputs (C texts, names apart) in one unit after
    every header they could clash with, using the array or descriptor each
    defines, in each language."""
    with open(os.path.join(work, "lvgl.h"), "w") as out:
        out.write(LVGL_STUB)
    includes, uses = "", ""
    for i, generated in enumerate(outputs):
        first = generated.split(b"\n", 1)[0].decode()
        if not check(first.startswith("/* ") and ":" in first, "%s: no name in %r" % (label, first)):
            return
        name = first[3:first.index(":")]
        with open(os.path.join(work, "generated%d.inc" % i), "wb") as out:
            out.write(generated)
        includes += "#include \"generated%d.inc\"\n" % i
        lvgl = b"const lv_image_dsc_t " in generated
        uses += ("    sum += %s.header.w;\n" if lvgl else "    sum += %s[0];\n") % name
    with open(os.path.join(work, "unit.c"), "w") as out:
        out.write("#include <stdbool.h>\n#include <stddef.h>\n#include <stdint.h>\n"
                  "#include \"zqi.h\"\n#include \"lvgl.h\"\n%s"
                  "int main(void) {\n    unsigned sum = 0;\n%s    return sum == 1;\n}\n"
                  % (includes, uses))
    unit = os.path.join(work, "unit.c")
    common = ["-Wall", "-Werror", "-DLV_LVGL_H_INCLUDE_SIMPLE", "-I", work,
              "-I", os.path.join(SOURCE, "src"), "-o", os.path.join(work, "unit")]
    # g++ without -Wextra: LVGL's descriptor gained members across 9.x that
    # no initializer can name for every version.
    for compiler in (["gcc", "-std=c99", "-pedantic", "-Wextra"],
                     ["g++", "-std=c++17", "-x", "c++"],
                     ["clang", "-std=c99", "-Wextra", "-Wreserved-identifier"]):
        built = subprocess.run(compiler + common + [unit], capture_output=True, text=True)
        check(built.returncode == 0, "%s, %s: %s" % (label, compiler[0], built.stderr[-3000:]))
    # The arrays in flash on an AVR, after avr-libc's headers.
    if shutil.which("avr-gcc"):
        built = subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-Os", "-std=c99", "-c"] + common +
                               [unit], capture_output=True, text=True)
        check(built.returncode == 0, "%s, avr-gcc: %s" % (label, built.stderr[-3000:]))


def main():
    with tempfile.TemporaryDirectory() as work:
        pictures = os.path.join(work, "pictures")
        os.mkdir(pictures)
        sources = [os.path.join(pictures, stem + ".png") for stem in HOSTILE]
        for source in sources:
            Image.new("L", (8, 4), 128).save(source)
        # zqi encode, each name from the file's.
        for args, extension in C_OUTPUTS:
            label = "zqi encode " + " ".join(args)
            folder = os.path.join(work, "encode" + "".join(args))
            made = subprocess.run([ZQI, "encode", "-q", *args, "-d", folder, *sources],
                                  capture_output=True, text=True)
            if check(made.returncode == 0, "%s: %s" % (label, made.stderr)):
                compiles(work, [open(os.path.join(folder, stem + extension), "rb").read()
                                for stem in HOSTILE], label)
        # The same names as --name are refused, each with its reason.
        for stem in HOSTILE:
            made = subprocess.run([ZQI, "encode", "--format", "c", "--name", stem, "-o", "-",
                                   sources[0]], capture_output=True, text=True)
            check(made.returncode == 2 and "--name takes a C name" in made.stderr and
                  ": it" in made.stderr, "--name %s: %d %s" % (stem, made.returncode, made.stderr))
        # zqi serve names the outputs from the path it is asked for.
        server = Server(ZQI, ["--root", pictures], os.path.join(work, "serve.log"))
        try:
            for extension, query in ((".h", ""), (".h", "?format=c-frame"), (".c", "")):
                outputs = []
                for stem in HOSTILE:
                    path = "/" + urllib.request.quote(stem) + extension + query
                    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (server.port, path),
                                                timeout=60) as answer:
                        outputs.append(answer.read())
                compiles(work, outputs, "zqi serve GET /NAME" + extension + query)
        finally:
            server.stop()
    return report(failures, "every generated name compiles as C99 and C++17 beside the headers")


if __name__ == "__main__":
    sys.exit(main())
