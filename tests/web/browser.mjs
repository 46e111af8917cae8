// SPDX-License-Identifier: MIT
// Headless chromium driven by puppeteer-core, for the page's tests and its
// README screenshot. Downloads land in a folder of their own, named by the
// browser's id for each, so that a test reads exactly the file it caused.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

// A closed network makes chromium wait on its background services; these
// flags keep it from trying.
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function openPage(pageDir, { width = 1100, height = 900 } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'zqi-page-profile-'));
  const downloads = await mkdtemp(path.join(tmpdir(), 'zqi-page-downloads-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: FLAGS,
    defaultViewport: { width, height },
  });
  const problems = [];

  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {
    behavior: 'allowAndName',
    downloadPath: downloads,
    eventsEnabled: true,
  });
  const started = new Map();
  session.on('Browser.downloadWillBegin', (event) => started.set(event.guid, event.suggestedFilename));

  // Runs `action` and gives the bytes and the name of the download it causes.
  async function download(action) {
    const done = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no download within 60 s')), 60000);
      const listener = (event) => {
        if (event.state === 'inProgress') return;
        clearTimeout(timer);
        session.off('Browser.downloadProgress', listener);
        if (event.state === 'completed') resolve(event.guid);
        else reject(new Error(`download ${event.state}`));
      };
      session.on('Browser.downloadProgress', listener);
    });
    await action();
    const guid = await done;
    return { name: started.get(guid), bytes: await readFile(path.join(downloads, guid)) };
  }

  // Chromium lets one tab start only ten downloads, so tests that download
  // much take a fresh tab each (closing the one before).
  let page;
  async function freshTab() {
    await page?.close();
    page = await browser.newPage();
    // Every preview is remade after each change: on a busy machine that takes
    // longer than puppeteer's 30 s default, which is a guard, not a goal.
    page.setDefaultTimeout(180000);
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    await page.goto(pathToFileURL(path.join(pageDir, 'index.html')).href);
    await page.waitForFunction(() => document.body.dataset.state !== 'loading');
    return page;
  }
  await freshTab();

  async function close() {
    await browser.close();
    await rm(profile, { recursive: true, force: true });
    await rm(downloads, { recursive: true, force: true });
  }
  return { browser, page, download, problems, close, freshTab };
}

// Chooses `file` in the page's file input and waits until the page has
// settled on it (a new update, or an error message).
export async function upload(page, file) {
  const before = await page.evaluate(() => document.body.dataset.updates || '0');
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction(
    (previous) => {
      const { state, updates = '0' } = document.body.dataset;
      return state === 'error' || (state === 'ready' && updates !== previous);
    },
    {},
    before,
  );
}

// Runs `action` (which changes a setting) and waits for the previews to follow.
export async function settle(page, action) {
  const before = await page.evaluate(() => document.body.dataset.updates || '0');
  await action();
  await page.waitForFunction(
    (previous) => {
      const { state, updates = '0' } = document.body.dataset;
      return state === 'error' || (state === 'ready' && updates !== previous);
    },
    {},
    before,
  );
}
