// SPDX-License-Identifier: MIT
// The page as a user meets it: the built page in headless chromium, files
// chosen through its file input, settings changed through its controls, and
// every download compared with what the converter writes when run as a
// process on the same pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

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

async function setOption(name, value) {
  await settle(page, async () => {
    await page.$eval(`#option-${name}`, (input) => input.select());
    await page.type(`#option-${name}`, String(value));
  });
}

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

  test('the options of the other methods reach the library: zqi encode gives the same bytes', async (t) => {
    if (!existsSync(zqi)) {
      t.skip(`no zqi program in ${nativeDir}`);
      return;
    }
    await upload(page, sample);
    const sampleBytes = await readFile(sample);
    await setOption('strength', 40);
    await settle(page, () => page.click('#option-linear'));
    for (const [level, grey] of [[0, 240], [3, 20]]) await setOption(`level${level}`, grey);
    const cases = [
      ['floyd-steinberg', ['--strength', '40', '--linear', '--levels', '240,171,85,20']],
      ['bayer', ['--linear', '--levels', '240,171,85,20']],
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
    for (const value of [254, 255, 254, 255, 254, 255, 254, 255, 254, 255, 254]) {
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
    // 400 x 300 is too many pixels for its own size, so the page offers 320 x 240.
    assert.equal(await page.$eval('#size', (select) => select.value), '320x240');
    assert.equal(await page.$eval('#size option[value="own"]', (option) => option.disabled), true);
    const cases = [
      { size: '320x240', fit: 'fit', width: 320, height: 240, method: 'ordered' },
      { size: '160x120', fit: 'fill', width: 160, height: 120, method: 'diffuse' },
      { size: '240x320', fit: 'fill', width: 240, height: 320, method: 'none' },
      { size: 'custom', fit: 'fit', custom: [101, 37], width: 101, height: 37, method: 'diffuse' },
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

  test('custom sizes that no .zqi can hold get a message', async () => {
    await upload(page, path.join(data, 'picture.png'));
    const cases = [
      [[400, 200], /^400 x 200 is more than 76800 pixels/],
      [[70000, 1], /at most 65535 pixels/],
      [[0, 5], /at least 1/],
    ];
    for (const [custom, expected] of cases) {
      await setSize('custom', 'fit', custom);
      assert.equal(await pageState(), 'error');
      assert.match(await message(), expected);
    }
    await setSize('320x240');
    assert.equal(await message(), '');
  });

  test('fit letterboxes over the background grey, which is an option', async () => {
    // 400 x 300 fitted into 240 x 320 is 240 x 180, with 70 rows above and below.
    await upload(page, path.join(data, 'picture.png'));
    await setSize('240x320', 'fit');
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
    const cases = [
      [path.join(data, 'notes.txt'), /^“notes\.txt” cannot be opened: not a picture this browser can read/],
      [broken, /^“broken\.zqi” is not a valid \.zqi file: .*offset/],
    ];
    for (const [file, expected] of cases) {
      await upload(page, file);
      assert.equal(await pageState(), 'error');
      assert.match(await message(), expected);
    }
    await upload(page, sample);
    assert.equal(await message(), '');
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

  test('nothing went to the console', () => {
    assert.deepEqual(chromium.problems, []);
  });
});
