// SPDX-License-Identifier: MIT
// Every row of the library's table of output formats (as the page's facts
// give it), made four ways a user meets it: zqi encode --format NAME,
// zqi encode -o NAME.EXT, zqi serve's GET /NAME.EXT and the page's download.
// All four give the same bytes (the page's PNG has its own encoder, so its
// pixels are compared), so a new format needs a row and a writer, no test.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { decode as decodePng, encode as encodePng } from 'fast-png';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = process.env.PAGE_DIR || path.join(root, 'build/wasm/web');
const nativeDir = process.env.BMP2ZQI_NATIVE_DIR || path.join(root, 'build/dev');
const zqi = path.join(nativeDir, 'zqi');
const { loadCodec } = require(path.join(pageDir, 'codec.js'));
const codec = await loadCodec(require(path.join(pageDir, 'zqi.js')));

// 37 x 11: a row of the packed frame split, odd rows for the nibble and bit
// layouts, and a grey the options move (level 1) so that they must arrive.
const WIDTH = 37;
const HEIGHT = 11;
const METHOD = 'floyd-steinberg';
const PAGE_OPTIONS = { level1: 150 };
const FLAGS = ['--dither', METHOD, '--levels', '255,150,85,0'];
const QUERY = `dither=${METHOD}&levels=255,150,85,0`;

const image = { width: WIDTH, height: HEIGHT, data: new Uint8ClampedArray(WIDTH * HEIGHT * 4) };
for (let i = 0; i < WIDTH * HEIGHT; ++i) {
  const [x, y] = [i % WIDTH, Math.floor(i / WIDTH)];
  image.data.set([(x * 7) % 256, (y * 23) % 256, ((x + y) * 5) % 256, 255], 4 * i);
}

let work;
let server;
let port;

before(async () => {
  if (!existsSync(zqi)) return;
  work = await mkdtemp(path.join(tmpdir(), 'zqi-formats-test-'));
  // The page's BMP of the picture is what zqi reads: the same RGB.
  await writeFile(path.join(work, 'img.bmp'), codec.bmp(image, {}));
  await mkdir(path.join(work, 'out'));
  server = spawn(zqi, ['serve', '--port', '0', '--root', work], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`zqi serve did not start: ${log}`)), 10000);
    server.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /on http:\/\/[^ ]*:(\d+)\//.exec(log);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    server.on('exit', () => reject(new Error(`zqi serve ended: ${log}`)));
  });
});

after(async () => {
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.on('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  if (work) await rm(work, { recursive: true, force: true });
});

// Size, bit depth and one sample a pixel of a PNG.
function pngSamples(bytes) {
  const png = decodePng(bytes);
  const rowBytes = Math.ceil((png.width * png.depth) / 8);
  const samples = [];
  for (let y = 0; y < png.height; ++y) {
    for (let x = 0; x < png.width; ++x) {
      const bit = x * png.depth;
      samples.push((png.data[y * rowBytes + (bit >> 3)] >> (8 - png.depth - (bit & 7))) & ((1 << png.depth) - 1));
    }
  }
  return { size: [png.width, png.height], depth: png.depth, samples };
}

test('every format of the table: --format, -o NAME.EXT, serve and the page give the same bytes', async (t) => {
  if (!existsSync(zqi)) {
    t.skip(`no zqi program in ${nativeDir}`);
    return;
  }
  const input = path.join(work, 'img.bmp');
  assert.ok(codec.facts.formats.length > 0, 'the facts list the formats');
  for (const format of codec.facts.formats) {
    const { name, extension } = format;
    // A format that its extension does not name (c-frame's .h is c's) is
    // named by --format and ?format= beside it.
    const byName = format.byExtension ? [] : ['--format', name];
    const named = execFileSync(zqi, ['encode', '-q', ...FLAGS, '--format', name,
      ...(format.takesName ? ['--name', 'img'] : []), '-o', '-', input]);
    // Not in the server's root, where img.png would be taken for the source.
    const output = path.join(work, 'out', `img${extension}`);
    execFileSync(zqi, ['encode', '-q', '-f', ...FLAGS, ...byName, '-o', output, input]);
    const written = await readFile(output);
    const answer = await fetch(`http://127.0.0.1:${port}/img${extension}?${QUERY}${byName.length ? `&format=${name}` : ''}`);
    assert.equal(answer.status, 200, `${name}: serve's status: ${await answer.clone().text()}`);
    const served = Buffer.from(await answer.arrayBuffer());
    const made = Buffer.from(codec.output(image, METHOD, PAGE_OPTIONS, name, 'img'));
    const page = format.pngDepth
      ? Buffer.from(encodePng({ width: WIDTH, height: HEIGHT, data: made, depth: format.pngDepth, channels: 1 }))
      : made;

    assert.ok(named.length > 0, `${name}: --format wrote nothing`);
    assert.ok(written.equals(named), `${name}: -o img${extension} differs from --format ${name}`);
    assert.ok(served.equals(named), `${name}: serve's GET /img${extension} differs from --format ${name}`);
    if (format.pngDepth) {
      const [fromPage, fromZqi] = [pngSamples(page), pngSamples(named)];
      assert.deepEqual([fromPage.size, fromPage.depth], [[WIDTH, HEIGHT], format.pngDepth], `${name}: the page's PNG`);
      assert.deepEqual(fromPage.samples, fromZqi.samples, `${name}: the page's pixels differ from zqi's`);
    } else {
      assert.ok(page.equals(named), `${name}: the page's bytes differ from --format ${name}`);
    }
  }
});
