// SPDX-License-Identifier: MIT
// The page as a user meets it: the built page in headless chromium, files
// chosen through its file input, settings changed through its controls, and
// every download compared with what the converter writes when run as a
// process on the same pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { copyFile, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';

import { decode as decodePng, encode as encodePng } from 'fast-png';

import { openPage, settle, upload } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const data = path.join(here, 'data');
const sample = path.join(root, 'examples/sample.bmp');
const pageDir = process.env.PAGE_DIR || path.join(root, 'build/wasm/web');
const nativeDir = process.env.BMP2ZQI_NATIVE_DIR || path.join(root, 'build/dev');
const bmp2zqi = path.join(nativeDir, 'bmp2zqi');
const zqi = path.join(nativeDir, 'zqi');

// The converter's option for each designed method, by the library's name.
const DESIGNED = { ordered: '-ordered', diffuse: '-diffuse', none: '-nodither' };

let work;
let chromium; // what openPage gives: the browser, its page, downloads, problems
let page;
let download;

before(async () => {
  assert.ok(existsSync(bmp2zqi), `${bmp2zqi} is missing: build the default preset first`);
  work = await mkdtemp(path.join(tmpdir(), 'zqi-page-test-'));
  chromium = await openPage(pageDir);
  ({ page, download } = chromium);
});

after(async () => {
  await chromium?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

let runs = 0;

// What the converter (or `zqi encode`, for the methods beyond the designed
// three) writes for `bmpBytes` with `method`; undefined when no program here
// writes that method.
async function reference(bmpBytes, method, extra = []) {
  const input = path.join(work, `input${++runs}.bmp`);
  await writeFile(input, bmpBytes);
  if (DESIGNED[method]) {
    execFileSync(bmp2zqi, [DESIGNED[method], input], { stdio: 'pipe' });
    return readFile(`${input}.zqi`);
  }
  if (!existsSync(zqi)) return undefined;
  const output = path.join(work, `output${runs}.zqi`);
  execFileSync(zqi, ['encode', '--dither', method, ...extra, '-o', output, input], { stdio: 'pipe' });
  return readFile(output);
}

const pageState = () => page.evaluate(() => document.body.dataset.state);
const methods = () =>
  page.$$eval('#previews input[name="method"]', (inputs) => inputs.map((input) => input.value));
const chooseMethod = (method) => page.click(`.preview[data-method="${method}"]`);
const saveZqi = () => download(() => page.click('#save-zqi'));
const saveBmp = () => download(() => page.click('#save-bmp'));
const message = () => page.$eval('#message', (element) => (element.hidden ? '' : element.textContent));

async function setSize(value, fit = 'fit', custom = [0, 0]) {
  await settle(page, () =>
    page.evaluate(
      (size, mode, [width, height]) => {
        document.querySelector(`input[name="fit"][value="${mode}"]`).checked = true;
        document.getElementById('custom-width').value = width;
        document.getElementById('custom-height').value = height;
        const select = document.getElementById('size');
        select.value = size;
        select.dispatchEvent(new Event('change'));
      },
      value,
      fit,
      custom,
    ),
  );
}

// Opens or closes the section of the palette previews, which are worked out
// only while it is open.
async function openInks(open) {
  if ((await page.$eval('#inks', (details) => details.open)) === open) return;
  await settle(page, () => page.click('#inks summary'));
}

async function setOption(name, value) {
  await settle(page, async () => {
    await page.$eval(`#option-${name}`, (input) => input.select());
    await page.type(`#option-${name}`, String(value));
  });
}

// A grey PNG of `depth` bits whose rows `row(y)` gives, filter byte first:
// large pictures cost little, since equal bytes deflate to almost nothing.
function greyPng(width, height, depth, row) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth; // colour type 0: grey; the rest 0
  const rowBytes = Math.ceil((width * depth) / 8) + 1;
  const raw = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; ++y) row(y).copy(raw, y * rowBytes);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A diagonal gradient of any size: every row is "Sub" filtered, starting
// from its own grey and adding 1 to each next pixel.
function gradientPng(width, height) {
  const row = Buffer.alloc(width + 1, 1);
  return greyPng(width, height, 8, (y) => {
    row[1] = y & 255;
    return row;
  });
}

// The width and height in a .zqi file's header.
const zqiSize = (bytes) => [bytes.readUInt16BE(4), bytes.readUInt16BE(6)];

// Width, height and the grey of the pixel at (x, y), top row first, of an
// uncompressed 24-bit bottom-up BMP.
function bmpInfo(bytes) {
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  const rowBytes = (3 * width + 3) & ~3;
  const grey = (x, y) => {
    const at = bytes.readUInt32LE(10) + (height - 1 - y) * rowBytes + 3 * x;
    return Math.floor((bytes[at] + bytes[at + 1] + bytes[at + 2]) / 3);
  };
  return { width, height, bits: bytes.readUInt16LE(28), grey };
}

// Every hue across, dark to light down, as a PNG in the work folder: small
// enough that neither the page nor zqi scales it, so that both place inks on
// the same pixels.
async function huesPng() {
  const [width, height] = [96, 64];
  const colours = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let c = 0; c < 3; ++c) {
        const wave = 0.5 + 0.5 * Math.cos(2 * Math.PI * (x / width - c / 3));
        colours[3 * (y * width + x) + c] = Math.round(255 * wave * ((y + 1) / height));
      }
    }
  }
  const hues = path.join(work, 'hues.png');
  await writeFile(hues, encodePng({ width, height, data: colours, channels: 3, depth: 8 }));
  return hues;
}

describe('the page in chromium', () => {
  // Each test starts from a fresh tab with no picture (see freshTab).
  beforeEach(async () => {
    page = await chromium.freshTab();
  });

  test('the sample BMP gives the converter’s bytes for every method', async (t) => {
    await upload(page, sample);
    assert.equal(await pageState(), 'ready');
    assert.equal(await page.$eval('#size', (select) => select.value), 'own');
    const sampleBytes = await readFile(sample);
    const names = await methods();
    for (const name of Object.keys(DESIGNED)) assert.ok(names.includes(name), `${name} is offered`);
    for (const method of names) {
      await chooseMethod(method);
      const saved = await saveZqi();
      const expected = await reference(sampleBytes, method);
      if (!expected) {
        t.diagnostic(`${method}: no zqi program in ${nativeDir}, so its bytes are not compared`);
        continue;
      }
      assert.equal(saved.name, `sample-${method}.zqi`);
      assert.ok(saved.bytes.equals(expected), `${method}: the page's .zqi differs from the reference`);
      const card = await page.$eval(`.preview[data-method="${method}"]`, (element) => ({
        bytes: element.dataset.bytes,
        caption: element.querySelector('.caption').textContent,
      }));
      assert.equal(Number(card.bytes), expected.length, `${method}: the label's size`);
      const coding = ['RAW', 'RLE', 'Delta 1', 'Delta 2'][expected.readUInt16BE(12)];
      assert.match(card.caption, new RegExp(`${coding}, ${expected.length} bytes`));
    }
  });

  test('each palette chosen shows its previews side by side, zqi encode --palette’s pixel for pixel', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi in ${nativeDir}`);
      return;
    }
    await page.setViewport({ width: 1280, height: 900 });
    const hues = await huesPng();
    await upload(page, hues);
    await openInks(true);
    const palettes = await page.$$eval('#palette option', (options) => options.map((option) => option.value));
    assert.deepEqual(palettes, ['bw', 'grey4', 'bwr', 'bwy', 'bwry', 'spectra6', 'acep7']);
    // What zqi encode writes as the preview, as RGBA rows.
    const zqiPreview = (palette, method) => {
      const out = path.join(work, `${palette}-${method}.png`);
      execFileSync(zqi, ['encode', '--palette', palette, '--dither', method, '--format', 'preview', '-f', '-o', out, hues], { stdio: 'pipe' });
      return readFile(out).then((bytes) => {
        const png = decodePng(bytes);
        const rowBytes = Math.ceil((png.width * png.depth * png.channels) / 8);
        const rgba = [];
        for (let y = 0; y < png.height; ++y) {
          for (let x = 0; x < png.width; ++x) {
            if (png.channels === 3) {
              rgba.push(...png.data.subarray(y * rowBytes + 3 * x, y * rowBytes + 3 * x + 3), 255);
              continue;
            }
            const bit = x * png.depth;
            const value = (png.data[y * rowBytes + (bit >> 3)] >> (8 - png.depth - (bit % 8))) & ((1 << png.depth) - 1);
            const rgb = png.palette ? png.palette[value] : [value, value, value];
            rgba.push(rgb[0], rgb[1], rgb[2], 255);
          }
        }
        return rgba;
      });
    };
    const firsts = [];
    for (const palette of palettes) {
      await settle(page, () =>
        page.$eval('#palette', (select, value) => {
          select.value = value;
          select.dispatchEvent(new Event('change'));
        }, palette));
      const shown = await page.$$eval('#ink-previews figure', (figures) => figures.map((figure) => {
        const canvas = figure.querySelector('canvas');
        return {
          method: figure.dataset.method,
          top: Math.round(figure.getBoundingClientRect().top),
          frameBytes: Number(figure.dataset.frameBytes),
          rgba: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data),
        };
      }));
      assert.deepEqual(shown.map((figure) => figure.method).sort(), ['bayer', 'blue-noise', 'floyd-steinberg', 'none', 'search']);
      // Wrapping as the methods' previews do, at 1x three to a row here.
      assert.equal(shown[1].top, shown[0].top, `${palette}: the previews side by side`);
      for (const figure of shown) {
        const expected = await zqiPreview(palette, figure.method);
        assert.equal(figure.rgba.length, expected.length, `${palette} ${figure.method}: the preview's size`);
        const differ = figure.rgba.findIndex((value, i) => value !== expected[i]);
        assert.equal(differ, -1, `${palette} ${figure.method}: the page's inks differ from zqi's at byte ${differ}`);
      }
      const raw = execFileSync(zqi, ['encode', '--palette', palette, '--format', 'raw', '-o', '-', hues], { stdio: 'pipe' });
      assert.equal(shown[0].frameBytes, raw.length, `${palette}: the frame's size`);
      firsts.push(shown[0].rgba.join());
    }
    // Each palette drew inks of its own: the chooser changed what is shown.
    assert.equal(new Set(firsts).size, palettes.length);
    await openInks(false);
    const closed = await page.$$eval('#ink-previews canvas', (canvases) => canvases.map((canvas) => canvas.width));
    assert.deepEqual(closed, [0, 0, 0, 0, 0], 'closed, the palette previews are not worked out');
  });

  test('the colour downloads are zqi encode --palette --format’s, a panel profile’s measured inks among the palettes', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi in ${nativeDir}`);
      return;
    }
    const hues = await huesPng();
    await upload(page, hues);
    await openInks(true);
    const formats = await page.$$eval('#ink-format option', (options) => options.map((option) => option.value));
    assert.deepEqual(formats.sort(), ['c', 'c-frame', 'png', 'preview', 'raw']);
    // A palette changes the previews, which are then waited for; a method
    // or a format to download changes only the button.
    const pick = (id, value) =>
      page.$eval(`#${id}`, (select, chosen) => {
        select.value = chosen;
        select.dispatchEvent(new Event('change'));
      }, value);
    const choose = (id, value) => (id === 'palette' ? settle(page, () => pick(id, value)) : pick(id, value));
    // zqi's file for the same choices, under the name the page gives its own
    // (c's array is named from it).
    const zqiFile = (palette, method, format, name) => {
      const out = path.join(work, name);
      execFileSync(zqi, ['encode', '--palette', palette, '--dither', method, '--format', format, '-f', '-o', out, hues], { stdio: 'pipe' });
      return readFile(out);
    };
    // A panel's measured inks, pasted as a profile, join the palettes and
    // are chosen.
    const measured = '#1A1A1A,#F0F0E8,#B02020,#D8C020';
    await applyProfile(`palette = ${measured}\n`);
    assert.equal(await message(), '');
    assert.equal(await page.$eval('#palette', (select) => select.value), measured);
    const cases = [
      ['spectra6', 'search', 'raw'], ['spectra6', 'floyd-steinberg', 'png'], ['acep7', 'bayer', 'c'],
      ['bwr', 'search', 'c'], ['bwry', 'floyd-steinberg', 'raw'], ['spectra6', 'blue-noise', 'c-frame'], ['bwy', 'none', 'preview'],
      [measured, 'search', 'png'], [measured, 'floyd-steinberg', 'raw'],
    ];
    for (const [palette, method, format] of cases) {
      await choose('palette', palette);
      await choose('ink-method', method);
      await choose('ink-format', format);
      const saved = await download(() => page.click('#save-inks'));
      const expected = await zqiFile(palette, method, format, saved.name);
      const what = `${palette} ${method} ${format}`;
      if (format === 'png' || format === 'preview') {
        // Another PNG writer: the same inks, depth and pixels, not the same bytes.
        const [ours, theirs] = [decodePng(saved.bytes), decodePng(expected)];
        assert.equal(ours.depth, theirs.depth, `${what}: the bit depth`);
        assert.deepEqual(Array.from(ours.palette.flat()), Array.from(theirs.palette.flat()), `${what}: the PLTE`);
        assert.ok(Buffer.from(ours.data).equals(Buffer.from(theirs.data)), `${what}: the pixels`);
      } else {
        assert.ok(saved.bytes.equals(expected), `${what}: the bytes differ`);
      }
    }
    // Palettes coded as levels go as the grey formats.
    await choose('palette', 'bw');
    assert.ok(await page.$eval('#save-inks', (button) => button.disabled), 'bw is not offered');
  });

  test('under each preview its HVS PSNR, bench/quality’s figure; search’s .zqi is zqi encode’s', async (t) => {
    const quality = path.join(nativeDir, 'bench/quality');
    if (!existsSync(quality) || !existsSync(zqi)) {
      t.skip(`no bench/quality or zqi in ${nativeDir}`);
      return;
    }
    await upload(page, sample);
    const names = await methods();
    assert.ok(names.includes('search'), 'search is offered');
    for (const method of names) {
      const shown = await page.$eval(`.preview[data-method="${method}"]`, (card) => ({
        value: card.dataset.hvsPsnr,
        text: card.querySelector('.figure').textContent,
      }));
      const printed = execFileSync(quality, ['--dither', method, sample]).toString();
      const expected = Number(/^hvs_psnr (\S+)$/m.exec(printed)[1]);
      assert.ok(Math.abs(Number(shown.value) - expected) <= 0.0015, `${method}: ${shown.value}, bench/quality ${expected}`);
      assert.equal(shown.text, `HVS PSNR ${expected.toFixed(2)} dB`, method);
    }
    // The search's levels are whole-number work in a fixed order: the
    // WebAssembly makes the native program's bytes.
    await chooseMethod('search');
    const saved = await saveZqi();
    assert.ok(saved.bytes.equals(await reference(await readFile(sample), 'search')), 'search: bytes differ');
  });

  test('the options of the other methods reach the library: zqi encode gives the same bytes', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    await upload(page, sample);
    const sampleBytes = await readFile(sample);
    await setOption('strength', 40);
    // Linear light is on by default: the click turns it off.
    await settle(page, () => page.click('#option-linear'));
    for (const [level, grey] of [[0, 240], [3, 20]]) await setOption(`level${level}`, grey);
    const cases = [
      ['floyd-steinberg', ['--strength', '40', '--no-linear', '--levels', '240,171,85,20']],
      // Zhou and Fang's threshold noise is fixed by the pixel's place: the
      // WebAssembly build gives zqi's bytes.
      ['zhou-fang', ['--strength', '40', '--no-linear', '--levels', '240,171,85,20']],
      ['jarvis', ['--strength', '40', '--no-linear', '--levels', '240,171,85,20']],
      ['bayer', ['--no-linear', '--levels', '240,171,85,20']],
      // The designed methods take none of them, and keep the converter's bytes.
      ['diffuse', []],
    ];
    for (const [method, extra] of cases) {
      await chooseMethod(method);
      const saved = await saveZqi();
      assert.ok(saved.bytes.equals(await reference(sampleBytes, method, extra)), `${method}: bytes differ`);
    }
  });

  test('all previews of a 320 x 240 picture are updated quickly (timing recorded, not asserted)', async (t) => {
    await upload(page, sample);
    const times = [];
    for (const value of [254, 255, 254, 255, 254]) {
      await setOption('background', value);
      times.push(Number(await page.evaluate(() => document.body.dataset.previewMs)));
    }
    await setOption('background', 255);
    times.sort((a, b) => a - b);
    t.diagnostic(`all previews at 320 x 240: median ${times[times.length >> 1]} ms over ${times.length} updates`);
    assert.ok(times.every((time) => time > 0));
  });

  test('the BMP download converts to the page’s .zqi at every size and fit', async () => {
    await upload(page, path.join(data, 'picture.png'));
    // 400 x 300 is too many pixels for a .zqi, so the page starts at 320 x 240;
    // its own size is offered for the device formats.
    assert.equal(await page.$eval('#size', (select) => select.value), '320x240');
    assert.deepEqual(await page.$eval('#size option[value="own"]', (option) => [option.disabled, option.textContent]),
      [false, 'own size, 400 x 300 (device formats only)']);
    const cases = [
      { size: '320x240', fit: 'fit', width: 320, height: 240, method: 'ordered' },
      { size: '160x120', fit: 'fill', width: 160, height: 120, method: 'diffuse' },
      { size: '240x320', fit: 'fill', width: 240, height: 320, method: 'none' },
      { size: '240x320', fit: 'pad', width: 240, height: 320, method: 'ordered' },
      { size: 'custom', fit: 'fit', custom: [101, 37], width: 49, height: 37, method: 'diffuse' },
    ];
    for (const { size, fit, custom, width, height, method } of cases) {
      const label = `${size} ${fit} ${method}`;
      await setSize(size, fit, custom);
      await chooseMethod(method);
      const canvas = await page.$eval(`.preview[data-method="${method}"] canvas`, (c) => [c.width, c.height]);
      assert.deepEqual(canvas, [width, height], `${label}: preview size`);
      const bmp = await saveBmp();
      assert.equal(bmp.name, `picture-${width}x${height}.bmp`);
      const info = bmpInfo(bmp.bytes);
      assert.deepEqual([info.width, info.height, info.bits], [width, height, 24], `${label}: BMP header`);
      const saved = await saveZqi();
      assert.ok(saved.bytes.equals(await reference(bmp.bytes, method)), `${label}: bytes differ`);
    }
  });

  test('custom sizes that no picture can have get a message', async () => {
    await upload(page, path.join(data, 'picture.png'));
    const cases = [
      [[5000, 4000], /^5000 x 4000 is more than 16777216 pixels/],
      [[70000, 1], /at most 65535 pixels/],
      [[0, 5], /at least 1/],
    ];
    const results = () => page.evaluate(() => ({
      disabled: [...document.querySelectorAll('#downloads button')].map((button) => button.disabled),
      bytes: [...document.querySelectorAll('.preview')].filter((card) => card.dataset.bytes).length,
      drawn: [...document.querySelectorAll('.preview canvas')].filter((canvas) => canvas.width > 0).length,
    }));
    const none = { disabled: [true, true, true, true], bytes: 0, drawn: 0 };
    for (const [custom, expected] of cases) {
      await setSize('320x240');
      assert.notDeepEqual(await results(), none, 'the results of a good size are there');
      await setSize('custom', 'fit', custom);
      assert.equal(await pageState(), 'error');
      assert.match(await message(), expected);
      assert.deepEqual(await results(), none, `${custom}: the previews and downloads of the size before are gone`);
    }
    await setSize('320x240');
    assert.equal(await message(), '');
    assert.deepEqual((await results()).disabled, [false, false, false, false]);
    // The BMP is the picture before dithering, and says so.
    assert.match(await page.$eval('#save-bmp', (button) => button.textContent), /scaled picture, undithered/);
  });

  test('pad puts bars of the background grey, which is an option, around the fitted picture', async () => {
    // 400 x 300 fitted into 240 x 320 is 240 x 180, with 70 rows above and below.
    await upload(page, path.join(data, 'picture.png'));
    await setSize('240x320', 'pad');
    const bars = async () => {
      const { grey } = bmpInfo((await saveBmp()).bytes);
      return [grey(0, 0), grey(239, 69), grey(120, 319), grey(120, 160)];
    };
    const [top, topEdge, bottom, middle] = await bars();
    assert.deepEqual([top, topEdge, bottom], [255, 255, 255]);
    assert.notEqual(middle, 255);
    await setOption('background', 0);
    assert.deepEqual((await bars()).slice(0, 3), [0, 0, 0]);
    await setOption('background', 255);
  });

  test('pad gives zqi encode --pad’s bytes for a picture it need not scale', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    // 64 x 24 centred on 160 x 120: bars of 48 columns and 48 rows.
    const file = path.join(data, 'bands.gif');
    await upload(page, file);
    await setSize('160x120', 'pad');
    for (const [method, background] of [['floyd-steinberg', 85], ['atkinson', 255]]) {
      await setOption('background', background);
      await chooseMethod(method);
      const output = path.join(work, `pad${++runs}.zqi`);
      execFileSync(zqi, ['encode', '--pad', '160x120', '--background', String(background), '--dither', method,
        '-o', output, file], { stdio: 'pipe' });
      assert.ok((await saveZqi()).bytes.equals(await readFile(output)), `${method} on ${background}: bytes differ`);
    }
    await setOption('background', 255);
  });

  test('fit and fill give the sizes that zqi encode --fit and --fill give', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    const square = path.join(work, 'square.png');
    await writeFile(square, gradientPng(400, 400));
    // The picture, its size as the page offers it, the mode, and the custom size.
    const cases = [
      [square, '320x240', 'fit'], // 240 x 240, not padded to 320 x 240
      [square, '160x120', 'fill'],
      [path.join(data, 'picture.png'), '240x320', 'fit'],
      [path.join(data, 'picture.png'), 'custom', 'fit', [101, 37]],
      [path.join(data, 'picture.png'), 'custom', 'fill', [50, 199]],
      [path.join(data, 'sideways.jpg'), '320x240', 'fit'], // never enlarged
      [path.join(data, 'bands.gif'), '160x120', 'fill'], // enlarged to cover
    ];
    let shown = '';
    for (const [file, size, fit, custom = [0, 0]] of cases) {
      if (file !== shown) await upload(page, file);
      shown = file;
      await setSize(size, fit, custom);
      const target = size === 'custom' ? custom.join('x') : size;
      const output = path.join(work, `sized${++runs}.zqi`);
      execFileSync(zqi, ['encode', `--${fit}`, target, '-o', output, file], { stdio: 'pipe' });
      const canvas = await page.$eval('.preview canvas', (c) => [c.width, c.height]);
      assert.deepEqual(canvas, zqiSize(await readFile(output)), `${path.basename(file)} ${fit} ${target}`);
    }
  });

  test('at zoom 2x and 4x the previews stay side by side, the downloads in reach', async () => {
    await page.setViewport({ width: 1280, height: 900 });
    await upload(page, sample);
    for (const steps of [1, 3]) {
      await page.$eval('#zoom', (input, value) => {
        input.value = String(value);
        input.dispatchEvent(new Event('input'));
      }, 1 + steps);
      const layout = await page.evaluate(() => {
        const cards = [...document.querySelectorAll('.preview')].map((card) => card.getBoundingClientRect());
        const previews = document.getElementById('previews').getBoundingClientRect();
        const downloads = document.getElementById('downloads').getBoundingClientRect();
        return {
          tops: new Set(cards.map((card) => Math.round(card.top))).size,
          pageHeight: document.documentElement.scrollHeight,
          pageWidth: document.documentElement.scrollWidth,
          apart: Math.max(Math.abs(downloads.bottom - previews.top), Math.abs(downloads.top - previews.top)),
        };
      });
      const zoomed = `at ${1 + steps}x`;
      assert.equal(layout.tops, 1, `${zoomed}: the previews are in one row`);
      assert.ok(layout.pageHeight <= 2 * 900, `${zoomed}: the page is ${layout.pageHeight} pixels tall`);
      assert.ok(layout.pageWidth <= 1280, `${zoomed}: the page is ${layout.pageWidth} pixels wide`);
      assert.ok(layout.apart < 200, `${zoomed}: the downloads are ${layout.apart} pixels from the previews`);
      // Opened, the palette's previews are one row too, each frame at most
      // half the window tall, the page no wider.
      await openInks(true);
      const inks = await page.evaluate(() => ({
        tops: new Set([...document.querySelectorAll('#ink-previews figure')].map((figure) =>
          Math.round(figure.getBoundingClientRect().top))).size,
        tallest: Math.max(...[...document.querySelectorAll('#ink-previews .frame')].map((frame) =>
          frame.getBoundingClientRect().height)),
        pageWidth: document.documentElement.scrollWidth,
      }));
      await openInks(false);
      assert.equal(inks.tops, 1, `${zoomed}: the palette's previews are in one row`);
      assert.ok(inks.tallest <= 450, `${zoomed}: a palette preview's frame is ${inks.tallest} pixels tall`);
      assert.ok(inks.pageWidth <= 1280, `${zoomed}: with the palette's previews the page is ${inks.pageWidth} pixels wide`);
    }
  });

  test('every control sits with its own label at 390 and 1280 pixels wide', async () => {
    await upload(page, sample);
    await page.setViewport({ width: 390, height: 844 });
    // All options shown, and the custom size too.
    await chooseMethod('floyd-steinberg');
    await setSize('custom', 'fit', [320, 240]);
    for (const width of [390, 1280]) {
      await page.setViewport({ width, height: 844 });
      const problems = await page.evaluate(() => {
        const found = [];
        const visible = (element) => element.getClientRects().length > 0;
        const labels = [...document.querySelectorAll('#controls label')].filter(visible);
        const gap = (a, b) => Math.hypot(
          Math.max(0, a.left - b.right, b.left - a.right),
          Math.max(0, a.top - b.bottom, b.top - a.bottom));
        for (const input of document.querySelectorAll('#controls input, #controls select')) {
          if (!visible(input)) continue;
          const own = [...input.labels].filter((label) => label.htmlFor === input.id && visible(label));
          if (own.length !== 1) {
            found.push(`${input.id || input.name}: ${own.length} labels for it`);
            continue;
          }
          const box = input.getBoundingClientRect();
          const nearest = labels.reduce((best, label) =>
            gap(label.getBoundingClientRect(), box) < gap(best.getBoundingClientRect(), box) ? label : best);
          if (nearest !== own[0]) found.push(`${input.id}: nearest label is “${nearest.textContent}”`);
          if (gap(own[0].getBoundingClientRect(), box) > 16) found.push(`${input.id}: its label is apart`);
        }
        return found;
      });
      assert.deepEqual(problems, [], `at ${width} pixels`);
    }
  });

  test('the library’s default method is chosen first, and gives zqi encode’s bytes', async (t) => {
    await upload(page, sample);
    const chosen = await page.$eval('.preview.chosen', (element) => element.dataset.method);
    assert.equal(await page.$eval(`.preview[data-method="${chosen}"] input`, (input) => input.checked), true);
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    const output = path.join(work, 'default.zqi');
    execFileSync(zqi, ['encode', '-o', output, sample], { stdio: 'pipe' });
    const saved = await saveZqi();
    assert.equal(saved.name, `sample-${chosen}.zqi`);
    assert.ok(saved.bytes.equals(await readFile(output)), `${chosen} is not what zqi encode writes by default`);
  });

  test('each option is shown for exactly the methods that zqi encode lets take it', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    await upload(page, sample);
    // Each option as the command says it, with a value other than its default.
    const flags = {
      background: ['--background', '0'],
      strength: ['--strength', '50'],
      linear: ['--no-linear'],
      normalize: ['--normalize'],
      gamma: ['--gamma', '1.8'],
      contrast: ['--contrast', '3'],
      sharpen: ['--sharpen', '1.5'],
      level0: ['--levels', '254,171,85,0'],
      level1: ['--levels', '255,170,85,0'],
      level2: ['--levels', '255,171,86,0'],
      level3: ['--levels', '255,171,85,1'],
      dpi: ['--viewing', '200,12'],
      distance: ['--viewing', '150,18'],
    };
    const controls = await page.$$eval('#options .option', (pairs) => pairs.map((pair) => pair.dataset.option));
    assert.deepEqual(controls.sort(), Object.keys(flags).sort());
    // Whether zqi takes an option does not depend on the picture: a small one
    // keeps the slow methods' conversions short.
    const small = path.join(work, 'options-16x12.png');
    await writeFile(small, gradientPng(16, 12));
    for (const method of await methods()) {
      await chooseMethod(method);
      const shown = await page.$$eval('#options .option', (pairs) =>
        pairs.filter((pair) => pair.getClientRects().length > 0).map((pair) => pair.dataset.option));
      const taken = Object.keys(flags).filter((name) => {
        const output = path.join(work, `taken${++runs}.zqi`);
        try {
          execFileSync(zqi, ['encode', '-q', '--dither', method, ...flags[name], '-o', output, small], { stdio: 'pipe' });
          return true;
        } catch (error) {
          assert.equal(error.status, 2, `${method} ${name}: ${error.stderr}`);
          return false;
        }
      });
      assert.deepEqual(shown.sort(), taken.sort(), method);
    }
  });

  // The greys that a canvas shows, each once.
  const canvasGreys = (selector) =>
    page.$eval(selector, (canvas) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const greys = new Set();
      for (let i = 0; i < data.length; i += 4) greys.add(data[i]);
      return [...greys].sort((a, b) => a - b);
    });

  const applyProfile = (text) =>
    settle(page, async () => {
      await page.$eval('#panel', (details) => { details.open = true; });
      await page.$eval('#panel-text', (area, value) => { area.value = value; }, text);
      await page.click('#panel-apply');
    });

  test('the tone options and a panel profile give zqi encode’s bytes and draw the panel’s greys', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    await upload(page, sample);
    const sampleBytes = await readFile(sample);
    // Decimals in the controls, as zqi takes them.
    await setOption('gamma', 1.8);
    await setOption('contrast', -2.5);
    await settle(page, () => page.click('#option-normalize'));
    await setOption('sharpen', 0.7);
    await chooseMethod('blue-noise');
    const extra = ['--gamma', '1.8', '--contrast', '-2.5', '--normalize', '--sharpen', '0.7'];
    assert.ok((await saveZqi()).bytes.equals(await reference(sampleBytes, 'blue-noise', extra)), 'tone options');

    // A profile, pasted: its values go into the controls, its method is chosen.
    const profile = '# my panel\nlevels = 200,150,70,15\ngamma = 1.4\ndither = atkinson\nsharpen =\n';
    await applyProfile(profile);
    assert.equal(await message(), '');
    assert.equal(await page.$eval('.preview.chosen', (element) => element.dataset.method), 'atkinson');
    assert.equal(await page.$eval('#option-gamma', (input) => input.value), '1.4');
    assert.equal(await page.$eval('#option-level1', (input) => input.value), '150');
    assert.equal(await page.$eval('#panel-status', (element) => element.textContent),
      'Profile applied: levels, gamma, dither, sharpen.');
    const profileFile = path.join(work, 'panel.txt');
    await writeFile(profileFile, profile);
    // What the profile leaves alone keeps its control's value.
    const saved = await saveZqi();
    const expected = path.join(work, 'profile.zqi');
    execFileSync(zqi, ['encode', '--panel', profileFile, '--contrast', '-2.5', '--normalize', '-o', expected, sample]);
    assert.ok(saved.bytes.equals(await readFile(expected)), 'profile');
    // The previews of the methods that take levels are drawn in the panel's greys.
    assert.deepEqual(await canvasGreys('.preview[data-method="atkinson"] canvas'), [15, 70, 150, 200]);
    assert.deepEqual(await canvasGreys('.preview[data-method="ordered"] canvas'), [0, 85, 171, 255]);
    // Their figures say against which greys they were measured.
    const figure = (method) => page.$eval(`.preview[data-method="${method}"] .figure`, (element) => element.textContent);
    assert.match(await figure('atkinson'), /^HVS PSNR \S+ dB in the panel’s greys$/);
    assert.match(await figure('ordered'), /^HVS PSNR \S+ dB$/);

    // A bad profile: a message naming the line, and the controls as they were.
    await applyProfile('levels = 200,150,70,15\ngama = 2\n');
    assert.match(await message(), /^The panel profile is refused: line 2: unknown key 'gama'/);
    assert.equal(await page.$eval('#option-gamma', (input) => input.value), '1.4');
  });

  test('a .zqi file is drawn in the greys of a profile loaded from a file', async () => {
    const input = path.join(work, 'for-profile.bmp');
    await copyFile(sample, input);
    execFileSync(bmp2zqi, ['-nodither', input], { stdio: 'pipe' });
    await upload(page, `${input}.zqi`);
    assert.deepEqual(await canvasGreys('#zqi-canvas'), [0, 85, 171, 255]);
    const profileFile = path.join(work, 'inverted.panel');
    await writeFile(profileFile, 'levels = 10,90,160,240 # an inverted panel\n');
    await settle(page, async () => {
      const field = await page.$('#panel-file');
      await field.uploadFile(profileFile);
    });
    assert.equal(await message(), '');
    assert.match(await page.$eval('#panel-status', (element) => element.textContent), /^Profile applied: levels\.$/);
    assert.deepEqual(await canvasGreys('#zqi-canvas'), [10, 90, 160, 240]);
  });

  test('a JPEG is shown upright by its EXIF orientation', async () => {
    await upload(page, path.join(data, 'sideways.jpg'));
    assert.match(await page.$eval('#source-info', (element) => element.textContent), /40 x 60/);
    assert.equal(await page.$eval('#size', (select) => select.value), 'own');
    const { width, height, grey } = bmpInfo((await saveBmp()).bytes);
    assert.deepEqual([width, height], [40, 60]);
    // Stored left half black: turned clockwise, the black half is on top.
    assert.ok(grey(20, 5) < 40, `top ${grey(20, 5)}`);
    assert.ok(grey(20, 55) > 215, `bottom ${grey(20, 55)}`);
  });

  test('pictures open by drag and drop and by paste too (GIF, WebP)', async () => {
    // Four 16-pixel bands of the level greys, black to white.
    const cases = [
      ['bands.gif', 'drop'],
      ['bands.webp', 'paste'],
    ];
    for (const [name, how] of cases) {
      const bytes = (await readFile(path.join(data, name))).toString('base64');
      await settle(page, () =>
        page.evaluate(
          (fileName, base64, event) => {
            const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], fileName);
            const transfer = new DataTransfer();
            transfer.items.add(file);
            const init = { bubbles: true, cancelable: true };
            document.dispatchEvent(
              event === 'drop'
                ? new DragEvent('drop', { ...init, dataTransfer: transfer })
                : new ClipboardEvent('paste', { ...init, clipboardData: transfer }),
            );
          },
          name,
          bytes,
          how,
        ),
      );
      assert.match(await page.$eval('#source-info', (element) => element.textContent), /64 x 24/, name);
      const { width, height, grey } = bmpInfo((await saveBmp()).bytes);
      assert.deepEqual([width, height], [64, 24], name);
      assert.deepEqual([8, 24, 40, 56].map((x) => grey(x, 12)), [0, 85, 171, 255], name);
    }
  });

  test('the PNG preview holds exactly the levels of the .zqi', async () => {
    await upload(page, sample);
    await chooseMethod('ordered');
    const zqiFile = await saveZqi();
    const png = await download(() => page.click('#save-png'));
    assert.equal(png.name, 'sample-ordered.png');
    const pngPath = path.join(work, 'preview.png');
    await writeFile(pngPath, png.bytes);
    // Plain quantisation keeps the four level greys exactly, so the preview
    // opened as a picture codes to the same file.
    await upload(page, pngPath);
    await chooseMethod('none');
    assert.ok((await saveZqi()).bytes.equals(zqiFile.bytes));
  });

  describe('a .zqi file is shown with its information', () => {
    // 8 x 2, RAW, frame 1B E4 FF 00: levels 0 1 2 3, 3 2 1 0, four 3s, four 0s.
    const handMade = Buffer.from([
      ...Buffer.from('zqim'), 0, 8, 0, 2, ...Buffer.from('zqd1'), 0, 0, 0x00, 0, 0, 0, 0, 4,
      0x1b, 0xe4, 0xff, 0x00,
    ]);

    test('a file made by hand', async () => {
      const file = path.join(work, 'hand.zqi');
      await writeFile(file, handMade);
      await upload(page, file);
      const shown = await page.evaluate(() => ({
        size: document.getElementById('zqi-size').textContent,
        coding: document.getElementById('zqi-coding').dataset.coding,
        fill: document.getElementById('zqi-fill').textContent,
        bytes: document.getElementById('zqi-bytes').textContent,
        counts: document.getElementById('zqi-levels').dataset.counts,
        canvas: [document.getElementById('zqi-canvas').width, document.getElementById('zqi-canvas').height],
      }));
      assert.deepEqual(shown, {
        size: '8 x 2 pixels',
        coding: 'RAW',
        fill: '0x00',
        bytes: '24 (header 20, payload 4)',
        counts: '6,2,2,6',
        canvas: [8, 2],
      });
    });

    test('an empty picture (0 x 0) after another file, with its own information', async () => {
      const hand = path.join(work, 'hand.zqi');
      await writeFile(hand, handMade);
      await upload(page, hand);
      const empty = path.join(work, 'empty.zqi');
      await writeFile(empty, Buffer.from([...Buffer.from('zqim'), 0, 0, 0, 0, ...Buffer.from('zqd1'), 0, 0, 0, 0, 0, 0, 0, 0]));
      await upload(page, empty);
      assert.equal(await message(), '');
      assert.equal(await pageState(), 'ready');
      const shown = await page.evaluate(() => ({
        name: document.getElementById('zqi-name').textContent,
        size: document.getElementById('zqi-size').textContent,
        bytes: document.getElementById('zqi-bytes').textContent,
        counts: document.getElementById('zqi-levels').dataset.counts,
        canvas: [document.getElementById('zqi-canvas').width, document.getElementById('zqi-canvas').height],
      }));
      assert.deepEqual(shown, {
        name: 'empty.zqi',
        size: '0 x 0 pixels (an empty picture)',
        bytes: '20 (header 20, payload 0)',
        counts: '0,0,0,0',
        canvas: [0, 0],
      });
    });

    test('the converter’s file for the sample', async () => {
      const input = path.join(work, 'sample.bmp');
      await copyFile(sample, input);
      execFileSync(bmp2zqi, ['-nodither', input], { stdio: 'pipe' });
      const written = await readFile(`${input}.zqi`);
      await upload(page, `${input}.zqi`);
      const shown = await page.evaluate(() => ({
        coding: document.getElementById('zqi-coding').dataset.coding,
        fill: Number(document.getElementById('zqi-fill').dataset.fill),
        bytes: Number(document.getElementById('zqi-bytes').dataset.bytes),
        total: document.getElementById('zqi-levels').dataset.counts.split(',').map(Number).reduce((a, b) => a + b),
      }));
      assert.deepEqual(shown, {
        coding: ['RAW', 'RLE', 'Delta 1', 'Delta 2'][written.readUInt16BE(12)],
        fill: written[14],
        bytes: written.length,
        total: 320 * 240,
      });
    });
  });

  test('files that cannot be read get a clear message', async () => {
    const broken = path.join(work, 'broken.zqi');
    const good = await readFile(path.join(work, 'sample.bmp.zqi'));
    await writeFile(broken, good.subarray(0, 30));
    const cut = path.join(work, 'cut.png');
    await writeFile(cut, (await readFile(path.join(data, 'picture.png'))).subarray(0, 200));
    const cases = [
      [path.join(data, 'notes.txt'), /^“notes\.txt” cannot be opened: not a picture this browser can read/],
      [broken, /^“broken\.zqi” is not a valid \.zqi file: .*offset/],
      [cut, /^“cut\.png” cannot be opened: the PNG is damaged, or in a form this browser cannot decode/],
    ];
    for (const [file, expected] of cases) {
      // A good file first: nothing of it may stay in view beside the message.
      await upload(page, path.join(work, 'sample.bmp.zqi'));
      await upload(page, file);
      assert.equal(await pageState(), 'error');
      assert.match(await message(), expected);
      const left = await page.$$eval('#zqi-view, #controls, #results', (sections) =>
        sections.filter((section) => !section.hidden).map((section) => section.id));
      assert.deepEqual(left, [], `${path.basename(file)}: the file before is still shown`);
    }
    await upload(page, sample);
    assert.equal(await message(), '');
  });

  test('pictures too large for the page are refused by their header’s size, with the limit', async () => {
    // A valid 30000 x 30000 PNG (one bit a pixel, all black), and headers of
    // a GIF and a BMP: the size alone decides, before any decoding.
    const gif = Buffer.from([...Buffer.from('GIF89a'), 0x10, 0x27, 0x40, 0x1f, 0, 0, 0, 0x3b]);
    const bmp = Buffer.alloc(54);
    bmp.write('BM', 0, 'latin1');
    bmp.writeUInt32LE(54, 10);
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(40000, 18);
    bmp.writeInt32LE(10, 22);
    bmp.writeUInt16LE(1, 26);
    bmp.writeUInt16LE(24, 28);
    const row = Buffer.alloc(3751);
    const cases = [
      ['huge.png', greyPng(30000, 30000, 1, () => row), /the PNG is 30000 x 30000 pixels, and this page opens pictures of at most 50,000,000 pixels/],
      ['huge.gif', gif, /the GIF is 10000 x 8000 pixels/],
      ['wide.bmp', bmp, /the BMP is 40000 x 10 pixels, .* and 32767 pixels a side/],
    ];
    for (const [name, bytes, expected] of cases) {
      const file = path.join(work, name);
      await writeFile(file, bytes);
      await upload(page, file);
      assert.equal(await pageState(), 'error', name);
      assert.match(await message(), new RegExp(`^“${name.replace('.', '\\.')}” cannot be opened: ${expected.source}`));
      assert.doesNotMatch(await message(), /not a picture/, name);
    }
  });

  test('the page answers while a large picture is decoded and scaled', async () => {
    const file = path.join(work, 'large.png');
    await writeFile(file, gradientPng(7000, 7000));
    const before = await page.evaluate(() => document.body.dataset.updates || '0');
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => document.body.dataset.state === 'busy');
    // Each call needs the page's own thread: it could only answer "busy" if
    // the decoding and scaling ran elsewhere.
    const answers = [];
    for (let i = 0; i < 3; ++i) {
      answers.push(await page.evaluate(() => {
        document.getElementById('zoom').value = '2';
        return document.body.dataset.state;
      }));
    }
    assert.deepEqual(answers, ['busy', 'busy', 'busy']);
    await page.waitForFunction(
      (previous) => document.body.dataset.state !== 'busy' && document.body.dataset.updates !== previous,
      { timeout: 120000 },
      before,
    );
    assert.equal(await message(), '');
    assert.match(await page.$eval('#source-info', (element) => element.textContent), /7000 x 7000/);
    assert.deepEqual(await page.$eval('.preview canvas', (c) => [c.width, c.height]), [240, 240]);
  });

  test('scaled photos keep zqi encode --fit’s tone: every 16 x 16 block within 2 greys', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    // Bayer's threshold map turns each pixel's grey into levels by itself,
    // so the blocks' means follow the scaled picture's tone without the
    // wandering of error diffusion. The photo's patch of one-pixel checks is
    // 188 in linear light and 128 when sRGB values are averaged.
    const decoded = async (zqiFile) => {
      const output = path.join(work, `tone${++runs}.bmp`);
      execFileSync(zqi, ['decode', '-q', '--bmp', '-o', output, zqiFile], { stdio: 'pipe' });
      return bmpInfo(await readFile(output));
    };
    const blockMeans = ({ width, height, grey }) => {
      const means = [];
      for (let top = 0; top + 16 <= height; top += 16) {
        for (let left = 0; left + 16 <= width; left += 16) {
          let sum = 0;
          for (let y = top; y < top + 16; ++y) for (let x = left; x < left + 16; ++x) sum += grey(x, y);
          means.push({ at: `${left},${top}`, mean: sum / 256 });
        }
      }
      return means;
    };
    // The same photo in ProPhoto RGB, its profile embedded: unless the profile
    // is honoured, its greys come out some 12 darker on the whole.
    // Halved, as here, zqi decodes a JPEG at its full size; shrunk further it
    // decodes it at a reduced size first, which averages sRGB values.
    const photos = [
      ['photo.jpg', '320x240'],
      ['photo-prophoto.jpg', '320x240'],
    ];
    for (const [name, size] of photos) {
      const photo = path.join(data, name);
      await upload(page, photo);
      await setSize(size, 'fit');
      await chooseMethod('bayer');
      const pageFile = path.join(work, `page${++runs}.zqi`);
      await writeFile(pageFile, (await saveZqi()).bytes);
      const cliFile = path.join(work, `cli${runs}.zqi`);
      execFileSync(zqi, ['encode', '--dither', 'bayer', '--fit', size, '-o', cliFile, photo], { stdio: 'pipe' });
      const ours = await decoded(pageFile);
      const theirs = await decoded(cliFile);
      assert.deepEqual([ours.width, ours.height], [theirs.width, theirs.height], name);
      const expected = blockMeans(theirs);
      const apart = blockMeans(ours)
        .map(({ at, mean }, i) => ({ at, by: Math.abs(mean - expected[i].mean) }))
        .filter(({ by }) => by > 2);
      assert.deepEqual(apart, [], `${name}: blocks more than 2 greys from zqi encode's`);
    }
  });

  test('the page’s folder holds exactly the page: the files it names and nothing else', async () => {
    const html = await readFile(path.join(pageDir, 'index.html'), 'utf8');
    const named = [...html.matchAll(/(?:src|href)="([^"#:]+)"/g)].map((match) => match[1]);
    assert.ok(named.includes('zqi.js') && named.includes('style.css'), named.join(' '));
    assert.deepEqual((await readdir(pageDir)).sort(), ['index.html', ...new Set(named)].sort());
  });

  test('the page works from the keyboard in a window 360 pixels wide', async () => {
    await page.setViewport({ width: 360, height: 740 });
    await upload(page, sample);
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok((await overflow()) <= 360, `page is ${await overflow()} pixels wide`);

    // Tab from the heading reaches the file chooser.
    await page.click('h1');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'file');

    // Arrow keys move between methods, Enter on the button downloads.
    await page.focus('.preview[data-method="ordered"] input');
    await page.keyboard.press('ArrowRight');
    const chosen = await page.$eval('.preview.chosen', (element) => element.dataset.method);
    assert.equal(chosen, (await methods())[1]);
    await page.focus('#save-zqi');
    const saved = await download(() => page.keyboard.press('Enter'));
    assert.ok(saved.bytes.equals(await reference(await readFile(sample), chosen)));

    await page.focus('#zoom');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('.preview canvas', (canvas) => canvas.style.width), '960px');
    assert.ok((await overflow()) <= 360, 'zoomed previews scroll inside their frames');
  });

  test('the page works from a static web server too', async () => {
    // Loopback only, closed at the end of the test.
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    const server = createServer(async (request, response) => {
      const name = path.basename(new URL(request.url, 'http://localhost').pathname) || 'index.html';
      try {
        const body = await readFile(path.join(pageDir, name));
        response.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const served = await chromium.browser.newPage();
    try {
      await served.goto(`http://127.0.0.1:${server.address().port}/index.html`);
      await served.waitForFunction(() => document.body.dataset.state === 'ready');
      await upload(served, sample);
      await served.click('.preview[data-method="diffuse"]');
      const saved = await download(() => served.click('#save-zqi'));
      assert.ok(saved.bytes.equals(await reference(await readFile(sample), 'diffuse')));
    } finally {
      await served.close();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  // The formats of zqi encode --format beside .zqi: the page's choice, the
  // flags that make it and the extension of the page's download.
  const DEVICE_FORMATS = [
    ['png', ['--format', 'png'], '.png'],
    ['c', ['--format', 'c'], '.h'],
    ['c-frame', ['--format', 'c-frame'], '.h'],
    ['raw', ['--format', 'raw'], '.raw'],
    ['planes', ['--format', 'planes'], '.planes'],
    ['lvgl', ['--format', 'lvgl'], '.bin'],
    ['lvgl-c', ['--format', 'lvgl-c'], '.c'],
    ['epdiy', ['--format', 'epdiy'], '.epdiy'],
    ['preview', ['--format', 'preview'], '.png'],
  ];

  // What zqi encode writes for the page's scaled picture (its BMP download)
  // under the page's download name, so that the C names are compared too.
  async function formatReference(bmpBytes, method, flags, name) {
    const folder = await mkdtemp(path.join(work, 'format-'));
    const input = path.join(folder, 'scaled.bmp');
    await writeFile(input, bmpBytes);
    const output = path.join(folder, name);
    execFileSync(zqi, ['encode', '-q', '--dither', method, ...flags, '-o', output, input], { stdio: 'pipe' });
    return readFile(output);
  }

  // Size, bit depth, colour type (from IHDR) and one sample a pixel of a PNG.
  function pngSamples(bytes) {
    const png = decodePng(bytes);
    const rowBytes = Math.ceil((png.width * png.depth) / 8);
    const samples = Buffer.alloc(png.width * png.height);
    for (let y = 0; y < png.height; ++y) {
      for (let x = 0; x < png.width; ++x) {
        const bit = x * png.depth;
        const byte = png.data[y * rowBytes + (bit >> 3)];
        samples[y * png.width + x] = (byte >> (8 - png.depth - (bit & 7))) & ((1 << png.depth) - 1);
      }
    }
    return { size: [png.width, png.height], depth: png.depth, colourType: bytes[25], samples };
  }

  // The page's PNG is written by another encoder than zqi's (libvips), so
  // their pixels are compared; every other format byte for byte.
  function assertSame(format, made, reference, label) {
    const depth = { png: 2, preview: 8 }[format];
    if (!depth) {
      assert.ok(made.equals(reference), `${label} ${format}: bytes differ`);
      return;
    }
    const [page, program] = [pngSamples(made), pngSamples(reference)];
    assert.deepEqual([page.depth, page.colourType], [depth, 0], `${label}: a ${depth}-bit greyscale PNG`);
    assert.deepEqual(page.size, program.size, `${label}: PNG size`);
    assert.ok(page.samples.equals(program.samples), `${label}: the PNG's pixels differ`);
  }

  const saveFormat = async (format) => {
    await page.select('#format', format);
    return download(() => page.click('#save-format'));
  };

  test('every format of the chosen result is zqi encode --format’s bytes', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    const picture = path.join(data, 'picture.png');
    const cases = [
      // Options that reach the LVGL palette, at the sample's own size.
      { file: sample, size: 'own', method: 'floyd-steinberg', options: [['strength', 40], ['level1', 150]],
        flags: ['--strength', '40', '--levels', '255,150,85,0'] },
      // 49 x 37: a pixel beyond the packed frame, every padded row odd.
      { file: picture, size: 'custom', custom: [101, 37], method: 'ordered', options: [], flags: [] },
      { file: picture, size: 'custom', custom: [101, 37], method: 'bayer', options: [['level2', 60]],
        flags: ['--levels', '255,171,60,0'] },
    ];
    for (const { file, size, custom, method, options, flags } of cases) {
      const label = `${path.basename(file)} ${size} ${method}`;
      page = await chromium.freshTab(); // a tab takes only ten downloads
      await upload(page, file);
      if (size !== 'own') await setSize(size, 'fit', custom);
      await chooseMethod(method);
      for (const [name, value] of options) await setOption(name, value);
      const bmp = (await saveBmp()).bytes;
      const name = `${path.parse(file).name}-${method}`;
      const saved = await saveZqi();
      const expected = await formatReference(bmp, method, [...flags, '--format', 'zqi'], `${name}.zqi`);
      assert.ok(saved.bytes.equals(expected), `${label} zqi: bytes differ`);
      // A tab takes only ten downloads: preview is compared at 800 x 480 below.
      for (const [format, formatFlags, extension] of DEVICE_FORMATS.filter(([each]) => each !== 'preview')) {
        const made = await saveFormat(format);
        assert.equal(made.name, `${name}${extension}`, `${label} ${format}: the name`);
        const reference = await formatReference(bmp, method, [...flags, ...formatFlags], made.name);
        assertSame(format, made.bytes, reference, label);
      }
    }
  });

  test('at 800 x 480 the formats without a .zqi are made, the .zqi and c are refused with the reason', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    // A picture of the preset's own size reaches the library unscaled, as it
    // reaches zqi encode without --fit.
    const input = path.join(work, 'wide.png');
    await writeFile(input, gradientPng(800, 480));
    const others = DEVICE_FORMATS.filter(([format]) => format !== 'c');
    const reference = async (method, flags, name) => {
      const output = path.join(await mkdtemp(path.join(work, 'format-')), name);
      execFileSync(zqi, ['encode', '-q', '--dither', method, ...flags, '-o', output, input], { stdio: 'pipe' });
      return readFile(output);
    };
    for (const method of ['floyd-steinberg', 'none']) {
      page = await chromium.freshTab(); // a tab takes only ten downloads
      await upload(page, input);
      await setSize('800x480', 'fit');
      await chooseMethod(method);
      const shown = await page.evaluate((chosen) => {
        const card = document.querySelector(`.preview[data-method="${chosen}"]`);
        const button = (id) => [document.getElementById(id).disabled, document.getElementById(id).textContent];
        const c = document.querySelector('#format option[value="c"]');
        return {
          canvas: [card.querySelector('canvas').width, card.querySelector('canvas').height],
          caption: card.querySelector('.caption').textContent,
          zqi: button('save-zqi'),
          bmp: button('save-bmp'),
          c: [c.disabled, c.textContent],
          others: [...document.querySelectorAll('#format option:not([value="c"])')].map((option) => option.disabled),
        };
      }, method);
      assert.deepEqual(shown.canvas, [800, 480], `${method}: preview size`);
      assert.match(shown.caption, /no \.zqi \(more than 76800 pixels\)/);
      for (const what of ['zqi', 'bmp', 'c']) {
        assert.equal(shown[what][0], true, `${method}: ${what} is disabled`);
        assert.match(shown[what][1], /more than 76800 pixels/, `${method}: ${what} says why`);
      }
      assert.deepEqual(shown.others, others.map(() => false));
      // zqi refuses them too: the page's reason is the program's.
      for (const [format, extension] of [['zqi', '.zqi'], ['c', '.h']]) {
        await assert.rejects(reference(method, ['--format', format], `refused${extension}`), `${format} is refused`);
      }
      for (const [format, flags, extension] of others) {
        const made = await saveFormat(format);
        assert.equal(made.name, `wide-${method}${extension}`);
        assertSame(format, made.bytes, await reference(method, flags, made.name), method);
      }
    }
    // A custom size above a .zqi's limit is the same: the picture fits in
    // 1200 x 825 unscaled, and only the device formats are made.
    await setSize('custom', 'fit', [1200, 825]);
    assert.equal(await message(), '');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('save-zqi').disabled,
      document.querySelector('#format option[value="c"]').disabled,
      document.querySelector('#format option[value="png"]').disabled,
    ]), [true, true, false]);
    const png = await saveFormat('png');
    assertSame('png', png.bytes, await reference('none', ['--format', 'png'], png.name), 'custom 1200 x 825');
    // A size a .zqi holds offers them again.
    await setSize('320x240', 'fit');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('save-zqi').disabled,
      document.getElementById('save-bmp').disabled,
      document.querySelector('#format option[value="c"]').disabled,
    ]), [false, false, false]);
    assert.match(await page.$eval('#save-bmp', (button) => button.textContent), /scaled picture, undithered/);
  });

  test('nothing went to the console', () => {
    assert.deepEqual(chromium.problems, []);
  });
});
