// SPDX-License-Identifier: MIT
// The README's picture of the page: the built page (build/wasm/page) in
// headless chromium with the sample picture open.
// Usage: node docs/page-screenshot.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openPage, upload } from '../tests/web/browser.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { page, close } = await openPage(path.join(root, 'build/wasm/page'), { width: 1100, height: 800 });
try {
  await upload(page, path.join(root, 'examples/sample.bmp'));
  await page.click('.preview[data-method="diffuse"]');
  await page.evaluate(() => document.activeElement.blur());
  await page.screenshot({ path: path.join(root, 'docs/page.png'), fullPage: true });
} finally {
  await close();
}
