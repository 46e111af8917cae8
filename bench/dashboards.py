#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Word recall on home dashboards: how much of a dashboard's text tesseract
still reads after each method has dithered it to the panel's four greys, as a
fraction of what it reads from the 8-bit render.

    bench/dashboards.py [BUILD_DIR] [--methods a,b,...] [--layouts a,b,...] [--keep DIR]
                        [--eye SIGMA]

Renders the dashboards below (cards of grey text on tinted cards, small and
large type, a chart with a gradient fill, a photo from bench/photos) from HTML
with headless chromium at 800 x 480, converts each with `zqi encode --format
png` for every method, and runs Debian's tesseract-ocr on the 8-bit render and
on every result, line by line as the eye sees the panel (see ocr below). Prints a Markdown table: per method, the recall on the tuned
layouts and on the held-out ones (each as a fraction of the 8-bit render's),
and HVS PSNR (bench/quality, 150 dpi at 12 inches) of the chart's and the
photo's regions. The layouts marked held out were not looked at while the
default method was designed. A second table gives each layout's recall
alone (the figures move by a word a layout from run to run: judge them
together). --layouts runs only the layouts named. --eye 0 reads the dots
themselves. Needs
chromium, tesseract, libvips' vips, Debian's python3-numpy and python3-pil
(hence /usr/bin/python3) and a dev build.
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy
import PIL.Image

os.environ.setdefault("OMP_THREAD_LIMIT", "1")  # one thread for each tesseract: a shared machine

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WIDTH, HEIGHT = 800, 480

# Each layout: its look (page and card colours, text greys, sizes), its photo
# and whether it was held out from tuning; the layouts made later (group
# "later") are reported apart, so that the first held-out figures stay
# comparable.
LAYOUTS = [
    dict(name="home", held_out=False, page="#e6e6e6", card="#f4f4f4", text="#555555",
         label="#777777", big=44, small=13, photo="coffee.png", columns=3),
    dict(name="dark", held_out=False, page="#202020", card="#333333", text="#dddddd",
         label="#aaaaaa", big=40, small=14, photo="astronaut.png", columns=3),
    dict(name="warm", held_out=True, page="#efe6da", card="#faf3ea", text="#5a4a3a",
         label="#8a7a6a", big=48, small=12, photo="chelsea.png", columns=2),
    dict(name="cool", held_out=True, page="#d8e2ea", card="#eef3f7", text="#34495e",
         label="#6b7f91", big=36, small=15, photo="rocket.png", columns=3),
    dict(name="mid", held_out=True, page="#b9b9b9", card="#d0d0d0", text="#3a3a3a",
         label="#5e5e5e", big=42, small=14, photo="coffee.png", columns=2),
    # Made after the default was chosen, to check it against layouts nobody
    # tuned on: other words, four narrow columns or two wide ones, the
    # smallest and the largest type, light text on a mid-dark page.
    dict(name="slate", held_out=True, page="#4a5560", card="#5d6873", text="#f0f0f0",
         label="#c8d0d8", big=30, small=11, photo="astronaut.png", columns=4,
         words="other", group="later"),
    dict(name="sand", held_out=True, page="#f2ede4", card="#e2d9ca", text="#2a241c",
         label="#6e6252", big=58, small=16, photo="chelsea.png", columns=2,
         words="other", group="later"),
    dict(name="pale", held_out=True, page="#ffffff", card="#ececec", text="#6a6a6a",
         label="#8c8c8c", big=36, small=12, photo="rocket.png", columns=4,
         words="other", group="later"),
    # Made while the default's text was reworked, and never tuned on: light
    # labels on a mid-grey card and dark small type on a mid-light tint.
    dict(name="dusk", held_out=True, page="#3c3c44", card="#6a6a72", text="#fafafa",
         label="#d4d4dc", big=34, small=12, photo="rocket.png", columns=3,
         words="other", group="newest"),
    dict(name="clay", held_out=True, page="#c9b8a6", card="#a89684", text="#1e1812",
         label="#3e3428", big=40, small=11, photo="coffee.png", columns=4,
         group="newest"),
]

# The words of the cards: real words, as a dashboard shows them.
CARDS = [
    ("Living room", "21.5", ["Humidity 43 percent", "Heating until 22:00"]),
    ("Kitchen", "19.8", ["Window open", "Oven off since noon"]),
    ("Outside", "7.2", ["Cloudy with light rain", "Wind north east"]),
    ("Energy today", "12.4", ["Solar panels produced 8.1", "Battery charged"]),
    ("Calendar", "14:30", ["Dentist appointment", "Collect parcel at post office"]),
    ("Bedroom", "18.1", ["Humidity 51 percent", "Night mode active"]),
]
# The words of the later held-out layouts.
OTHER_CARDS = [
    ("Garage", "3.9", ["Door closed at 18:40", "Car charging"]),
    ("Office", "23.6", ["Printer needs paper", "Lights dimmed"]),
    ("Garden", "16.0", ["Soil moisture low", "Sprinkler at dawn"]),
    ("Water", "145", ["Litres used today", "Boiler service due"]),
    ("Reminders", "08:15", ["School bus", "Recycling goes out tonight"]),
]
CHART_TITLE = "Power over the last day"


def cards_of(layout):
    """The cards a layout shows: as many as its grid holds above the chart."""
    cards = OTHER_CARDS if layout.get("words") == "other" else CARDS
    return cards[:{2: 3, 3: 4, 4: 4}[layout["columns"]]]


def card_html(layout, title, figure, lines):
    rows = "".join(f'<div class="line">{line}</div>' for line in lines)
    return (f'<div class="card"><div class="label">{title}</div>'
            f'<div class="big">{figure}</div>{rows}</div>')


def page_html(layout, photo_path):
    cards = "".join(card_html(layout, *c) for c in cards_of(layout))
    points = [(i * 20, 80 - 60 * abs(((i * 7) % 23) / 23 - 0.4)) for i in range(21)]
    line = " ".join(f"{x:.0f},{y:.0f}" for x, y in points)
    area = f"0,100 {line} 400,100"
    return f"""<!doctype html><html><head><meta charset="utf-8"><style>
body {{ margin: 0; width: {WIDTH}px; height: {HEIGHT}px; background: {layout['page']};
       font-family: 'DejaVu Sans', sans-serif; overflow: hidden; }}
.grid {{ display: grid; grid-template-columns: repeat({layout['columns']}, 1fr); gap: 10px;
        padding: 10px; }}
.card {{ background: {layout['card']}; border-radius: 8px; padding: 8px 10px; color: {layout['text']}; }}
.label {{ font-size: {layout['small']}px; color: {layout['label']}; }}
.big {{ font-size: {layout['big']}px; font-weight: bold; }}
.line {{ font-size: {layout['small']}px; }}
.chart {{ position: absolute; left: 10px; top: 320px; width: 464px; height: 134px;
          background: {layout['card']}; border-radius: 8px; padding: 8px; color: {layout['text']}; }}
.photo {{ position: absolute; left: 500px; top: 320px; width: 290px; height: 150px;
          border-radius: 8px; overflow: hidden; }}
.photo img {{ width: 100%; height: 100%; object-fit: cover; }}
#rects {{ display: none; }}
</style></head><body>
<div class="grid">{cards}</div>
<div>
 <div class="chart" id="chart"><div class="label">{CHART_TITLE}</div>
  <svg width="400" height="100" viewBox="0 0 400 100">
   <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="{layout['text']}" stop-opacity="0.9"/>
    <stop offset="1" stop-color="{layout['card']}" stop-opacity="0.1"/></linearGradient></defs>
   <polygon points="{area}" fill="url(#g)"/>
   <polyline points="{line}" fill="none" stroke="{layout['text']}" stroke-width="2"/>
  </svg></div>
 <div class="photo" id="photo"><img src="file://{photo_path}"></div>
</div>
<script>
// Where the text lies, for the OCR of each block alone (read by --dump-dom).
window.addEventListener("load", () => {{
  const rects = [...document.querySelectorAll(".label, .big, .line")].map(e => {{
    const b = e.getBoundingClientRect();
    const size = parseFloat(getComputedStyle(e).fontSize);
    return [b.left, b.top, b.right, b.bottom, size].map(Math.round).join(",");
  }});
  const pre = document.createElement("pre");
  pre.id = "rects";
  pre.textContent = rects.join(";");
  document.body.appendChild(pre);
}});
</script></body></html>"""


def words_of(layout):
    text = " ".join(f"{t} {f} {' '.join(lines)}" for t, f, lines in cards_of(layout)) + " " + CHART_TITLE
    return normalise(text)


def normalise(text):
    return [w for w in (re.sub(r"[^0-9a-z.:]", "", w.lower()).strip(".:") for w in text.split()) if w]


def recall(truth, read):
    have = collections.Counter(read)
    found = 0
    for word, count in collections.Counter(truth).items():
        found += min(count, have[word])
    return found / len(truth)


# How the text is read: each line of text alone (tesseract's --psm 7), as the
# eye sees the panel, then scaled up for tesseract. The eye's blur at 150
# dpi from 12 inches (Naesanen's filter in bench/quality, a = 0.97 pixels)
# falls to half at 0.74 pixels from its centre; a Gaussian of the same width at
# half height has sigma 0.63 pixels. The blur is in linear light, as the eye
# averages the light the panel reflects. Tesseract reads best at 20 to 40
# pixels to a capital: each line is scaled (bilinear, after the blur) by the
# whole number that brings its type nearest to 36 pixels (3 for 12 to 14 pixel
# type, none for the large figures) and said to be at 96 dpi times that. Without
# the blur tesseract reads the panel's dots as marks; without the lines its
# page layout analysis drops whole dashboards (recall 0 for a page whose every
# line it reads alone); scaled 3 times, 44 pixel figures fall apart ("2 1 a 5").
EYE_SIGMA = 0.63
TYPE_HEIGHT = 36
MARGIN = 12


def gaussian(light, sigma):
    reach = int(4 * sigma + 1)
    taps = numpy.exp(-0.5 * (numpy.arange(-reach, reach + 1) / sigma) ** 2)
    taps /= taps.sum()
    for axis in (0, 1):
        padded = numpy.pad(light, [(reach, reach) if a == axis else (0, 0) for a in (0, 1)], mode="edge")
        n = light.shape[axis]
        light = sum(t * numpy.take(padded, range(k, k + n), axis=axis) for k, t in enumerate(taps))
    return light


def to_linear(grey):
    c = grey / 255.0
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def to_grey(light):
    c = numpy.clip(light, 0, 1)
    c = numpy.where(c <= 0.0031308, 12.92 * c, 1.055 * c ** (1 / 2.4) - 0.055)
    return numpy.round(c * 255).astype(numpy.uint8)


def ocr(path, rects, work, sigma=EYE_SIGMA):
    light = to_linear(numpy.asarray(PIL.Image.open(path).convert("L"), dtype=numpy.float64))
    if sigma > 0:
        light = gaussian(light, sigma)
    words = []
    for left, top, right, bottom, size in rects:
        scale = max(1, round(TYPE_HEIGHT / size))
        block = PIL.Image.fromarray(light[top:bottom, left:right].astype(numpy.float32), "F")
        block = block.resize((scale * (right - left), scale * (bottom - top)), PIL.Image.BILINEAR)
        # A margin of the block's background: tesseract misses strokes that
        # touch the picture's edge (the bar of a large 7).
        block = numpy.asarray(block)
        block = numpy.pad(block, MARGIN, constant_values=numpy.median(block))
        png = os.path.join(work, "block.png")
        PIL.Image.fromarray(to_grey(block)).save(png)
        out = subprocess.run(["tesseract", png, "stdout", "--psm", "7", "--dpi", str(96 * scale)],
                             capture_output=True, text=True)
        words += normalise(out.stdout)
    return words


def text_blocks(html_path, work):
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                          f"--window-size={WIDTH},{HEIGHT}", "--allow-file-access-from-files",
                          f"--user-data-dir={work}/profile", "--dump-dom", "file://" + html_path],
                         check=True, capture_output=True, text=True, timeout=120).stdout
    found = re.search(r'<pre id="rects">([^<]*)</pre>', dom).group(1)
    return [tuple(int(v) for v in r.split(",")) for r in found.split(";")]


def render(html_path, png_path, work):
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1", f"--window-size={WIDTH},{HEIGHT}",
                    "--allow-file-access-from-files", f"--user-data-dir={work}/profile",
                    f"--screenshot={png_path}", "file://" + html_path],
                   check=True, capture_output=True, timeout=120)


# Where the chart's gradient and the photo lie: the page places them so.
BOXES = {"chart": (18, 352, 418, 446), "photo": (500, 320, 790, 470)}


def region(png_path, element, out_path):
    left, top, right, bottom = BOXES[element]
    subprocess.run(["vips", "crop", png_path, out_path, str(left), str(top), str(right - left),
                    str(bottom - top)], check=True, capture_output=True)


def main():
    args = sys.argv[1:]
    keep = None
    methods = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if "--methods" in args:
        methods = args[args.index("--methods") + 1].split(",")
        del args[args.index("--methods"):args.index("--methods") + 2]
    sigma = EYE_SIGMA
    if "--eye" in args:
        sigma = float(args[args.index("--eye") + 1])
        del args[args.index("--eye"):args.index("--eye") + 2]
    only = None
    if "--layouts" in args:
        only = args[args.index("--layouts") + 1].split(",")
        del args[args.index("--layouts"):args.index("--layouts") + 2]
    build = args[0] if args else os.path.join(ROOT, "build/dev")
    zqi = os.path.join(build, "zqi")
    quality = os.path.join(build, "bench/quality")
    if methods is None:
        methods = [line.split()[0] for line in subprocess.run(
            [quality, "--methods"], capture_output=True, text=True, check=True).stdout.splitlines()]
        methods = [m for m in methods if m != "search"] + ["floyd-steinberg --no-linear"]
    work = keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        results = collections.defaultdict(lambda: collections.defaultdict(list))
        per_layout = collections.defaultdict(dict)
        for layout in [l for l in LAYOUTS if only is None or l["name"] in only]:
            html = os.path.join(work, layout["name"] + ".html")
            with open(html, "w") as f:
                f.write(page_html(layout, os.path.join(HERE, "photos", layout["photo"])))
            source = os.path.join(work, layout["name"] + ".png")
            render(html, source, work)
            rects = text_blocks(html, work)
            truth = words_of(layout)
            base = recall(truth, ocr(source, rects, work, sigma))
            group = layout.get("group", "held out" if layout["held_out"] else "tuned")
            results["8-bit"][group].append(base)
            crops = {}
            for element in ("chart", "photo"):
                crops[element] = os.path.join(work, f"{layout['name']}-{element}.png")
                region(source, element, crops[element])
            for method in methods:
                name, *extra = method.split()
                out = os.path.join(work, f"{layout['name']}-{name}{''.join(extra)}.png")
                subprocess.run([zqi, "encode", "-q", "-f", "--format", "png", "--dither", name, *extra,
                                "-o", out, source], check=True)
                results[method][group].append(
                    recall(truth, ocr(out, rects, work, sigma)) / base if base else 0)
                per_layout[method][layout["name"]] = results[method][group][-1]
                for element in ("chart", "photo"):
                    crop = out[:-4] + f"-{element}.png"
                    region(out, element, crop)
                    f = dict(line.split()[:2] for line in subprocess.run(
                        [quality, crops[element], crop], capture_output=True, text=True,
                        check=True).stdout.splitlines() if line.strip())
                    results[method][element].append(float(f["hvs_psnr"]))
        mean = lambda xs: sum(xs) / len(xs) if xs else float("nan")
        print(f"8-bit render's own recall: tuned {mean(results['8-bit']['tuned']):.3f}, "
              f"held out {mean(results['8-bit']['held out']):.3f}, "
              f"made later {mean(results['8-bit']['later']):.3f}, "
              f"newest {mean(results['8-bit']['newest']):.3f}\n")
        print("| method | recall, tuned | recall, held out | recall, made later | worst layout "
              "| chart HVS PSNR | photo HVS PSNR |")
        print("|---|---|---|---|---|---|---|")
        for method in methods:
            r = results[method]
            print(f"| `{method}` | {mean(r['tuned']):.3f} | {mean(r['held out']):.3f} | "
                  f"{mean(r['later']):.3f} | {min(r['tuned'] + r['held out'] + r['later']):.3f} | "
                  f"{mean(r['chart']):.2f} | {mean(r['photo']):.2f} |")
        print("\n| method | " + " | ".join(per_layout[methods[0]]) + " | all |")
        print("|---|" + "---|" * (len(per_layout[methods[0]]) + 1))
        for method in methods:
            r = per_layout[method]
            print(f"| `{method}` | " + " | ".join(f"{v:.3f}" for v in r.values())
                  + f" | {mean(list(r.values())):.3f} |")
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
