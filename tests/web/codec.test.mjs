// SPDX-License-Identifier: MIT
// The page's codec module (web/codec.js over the WebAssembly build) under
// node: what the browser tests cannot reach easily, refusals above all.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = process.env.PAGE_DIR || path.join(root, 'build/wasm/web');
const createModule = require(path.join(pageDir, 'zqi.js'));
const { loadCodec, ZqiError } = require(path.join(pageDir, 'codec.js'));
const codec = await loadCodec(createModule);

function picture(width, height, rgba) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) data.set(rgba(i), 4 * i);
  return { width, height, data };
}

test('the methods are the library’s, the designed three first', () => {
  assert.deepEqual(codec.methods.slice(0, 3), ['ordered', 'diffuse', 'none']);
});

test('options the library does not take are refused, not ignored', () => {
  const flat = picture(4, 1, () => [0, 0, 0, 255]);
  const cases = [
    [{ nosuch: 1 }, /option nosuch/],
    [{ background: 256 }, /option background cannot be 256/],
    [{ background: -1 }, /option background/],
    [{ background: NaN }, /option background/],
  ];
  for (const [options, expected] of cases) {
    assert.throws(() => codec.encode(flat, 'none', options), (error) => error instanceof ZqiError && expected.test(error.message));
  }
  assert.throws(() => codec.encode(flat, 'nosuch', {}), /unknown method nosuch/);
});

test('transparent pixels are laid over the background option', () => {
  // Transparent black over grey 85 is level 2; opaque black stays level 3.
  const image = picture(4, 1, (i) => [0, 0, 0, i < 2 ? 0 : 255]);
  const { preview } = codec.encode(image, 'none', { background: 85 });
  assert.deepEqual([0, 1, 2, 3].map((i) => preview[4 * i]), [85, 85, 0, 0]);
});

test('pictures the library refuses give its message', () => {
  const cases = [
    [picture(321, 240, () => [0, 0, 0, 255]), /321 x 240 is more than 76800 pixels/],
    [picture(76800, 1, () => [0, 0, 0, 255]), /76800 x 1/],
  ];
  for (const [image, expected] of cases) {
    assert.throws(() => codec.encode(image, 'ordered', {}), (error) => error instanceof ZqiError && expected.test(error.message));
  }
});

test('a damaged .zqi is refused with the reader’s reason', () => {
  const good = codec.encode(picture(8, 2, (i) => [i * 16, 0, 0, 255]), 'ordered', {}).file;
  assert.equal(codec.decode(good).width, 8);
  const renamed = Uint8Array.from(good);
  renamed[0] = 0x5a;
  const cases = [
    [good.subarray(0, 10), /offset 10: file ends inside the 20-byte header/],
    [good.subarray(0, good.length - 1), /offset \d+/],
    [renamed, /offset 0/],
  ];
  for (const [bytes, expected] of cases) {
    assert.throws(() => codec.decode(bytes), (error) => error instanceof ZqiError && expected.test(error.message));
  }
});

test('the door sets each option of the library’s table within its range only, for the methods it names', () => {
  const flat = picture(4, 1, () => [0, 0, 0, 255]);
  const { options, codings, levelGreys } = codec.facts;
  assert.deepEqual(codings, ['RAW', 'RLE', 'Delta 1', 'Delta 2']);
  assert.deepEqual(levelGreys, [255, 171, 85, 0]);
  for (const option of options.filter((each) => each.kind !== 'method')) {
    const names = option.kind === 'greys' ? option.defaults.map((_, i) => `${option.each}${i}`)
      : option.kind === 'pair' ? option.parts : [option.name];
    for (const name of names) {
      for (const method of codec.methods) {
        assert.equal(codec.takes(method, name), option.methods.includes(method), `${method} ${name}`);
      }
      const method = option.methods[0];
      // The door takes values as a user writes them: the table holds a gamma
      // of 1.8 as 180, one step beyond a range end is refused.
      const { scale } = option;
      for (const value of [(option.min - 1) / scale, (option.max + 1) / scale]) {
        assert.throws(() => codec.encode(flat, method, { [name]: value }), new RegExp(`option ${name} cannot be`));
      }
      assert.equal(codec.encode(flat, method, { [name]: option.defaults[names.indexOf(name)] / scale }).file[0], 0x7a);
    }
  }
});
