#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The repository taken as a PlatformIO library, as PlatformIO builds one
# ("library.json", https://docs.platformio.org/en/latest/manifests/library-json/:
# build.srcDir holds the library's sources, compiled with build.includeDir and
# srcDir on the include path, which is also all a project sees; "export"
# names what a package of it holds): the manifest is valid and of this
# version, the include path holds zqi.h alone and it is src/zqi.h, and a
# project that includes <zqi.h> and links the library's sources decodes the
# device example's picture into its text.
#   platformio_check.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
command -v gcc >/dev/null || { echo "gcc not found: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r src include < <(python3 - "$source/library.json" "$version" "$source" <<'PY'
import json, os, re, sys
manifest = json.load(open(sys.argv[1]))
problems = []
name = manifest.get("name", "")
if not (0 < len(name) <= 50 and re.fullmatch(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?", name)):
    problems.append("name %r" % name)
if manifest.get("version") != sys.argv[2]:
    problems.append("version %r, not the project's %s" % (manifest.get("version"), sys.argv[2]))
if not 0 < len(manifest.get("description", "")) <= 255:
    problems.append("description missing or longer than 255 characters")
build = manifest.get("build", {})
for field in ("srcDir", "includeDir"):
    if not os.path.isdir(os.path.join(sys.argv[3], build.get(field, "-"))):
        problems.append("build.%s names no folder" % field)
exported = manifest.get("export", {}).get("include", [])
if "src/zqi.h" not in exported or not all(os.path.exists(os.path.join(sys.argv[3], e)) for e in exported):
    problems.append("export.include %r" % exported)
for problem in problems:
    print("library.json:", problem, file=sys.stderr)
print(build.get("srcDir", "-"), build.get("includeDir", "-"))
sys.exit(1 if problems else 0)
PY
)
status=0
headers=$( (cd "$source/$src" && ls ./*.h) ; (cd "$source/$include" && ls ./*.h) )
[[ $(sort -u <<<"$headers") == "./zqi.h" ]] ||
  { echo "the library's include path holds $(sort -u <<<"$headers" | tr '\n' ' '), not zqi.h alone"; status=1; }
cat >"$work/main.c" <<'C'
#include <stdio.h>
#include <zqi.h>
static void row(void* user, unsigned y, unsigned width, const uint8_t* bytes, size_t size) {
    unsigned x;
    (void)user; (void)y; (void)size;
    for (x = 0; x < width; ++x) putchar(" .+#"[bytes[x / 4] >> (6 - 2 * (x % 4)) & 3]);
    putchar('\n');
}
int main(void) {
    static uint8_t file[4096], buffer[80];
    zqi_stream stream;
    zqi_rows rows;
    size_t size = fread(file, 1, sizeof file, stdin), offset;
    zqi_stream_init(&stream, zqi_rows_sink, &rows);
    zqi_rows_init(&rows, &stream, ZQI_PACKED, NULL, buffer, sizeof buffer, row, NULL);
    zqi_stream_push(&stream, file, size);
    return zqi_stream_end(&stream, NULL, &offset) != 0;
}
C
gcc -std=c99 -Wall -Wextra -Werror -I"$source/$include" -I"$source/$src" "$work/main.c" \
  "$source/$src"/*.c -o "$work/project"
"$work/project" <"$source/examples/device/picture.zqi" >"$work/printed.txt"
cmp -s "$work/printed.txt" "$source/examples/device/picture.txt" ||
  { echo "the project printed:"; cat "$work/printed.txt"; status=1; }
((status == 0)) && echo "the repository is a PlatformIO library exporting zqi.h alone, and a project decodes with it"
exit $status
