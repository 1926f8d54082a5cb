// SPDX-License-Identifier: MIT
// What the browser tests and the benchmark share: Debian's Chromium started
// headless with a fresh profile, the page opened with every request
// recorded, files handed to its picker, and the native tools' paths.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.SMD_SOURCE_DIR || path.resolve(here, '../..');
const nativeBuild = process.env.SMD_NATIVE_BUILD || path.join(sourceDir, 'build/dev');
export const pagePath = process.env.SMDVIEW_PAGE || path.join(sourceDir, 'build/wasm/web/smdview.html');
export const outputDir = process.env.SMDVIEW_OUTPUT || path.join(sourceDir, 'build/wasm/web/test-output');
export const smdcat = path.join(nativeBuild, 'smdcat/smdcat');
export const makeFixtures = path.join(nativeBuild, 'tests/smdview_fixtures');
export const makeExamples = path.join(nativeBuild, 'examples/smd_make_examples');
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Ends the run with a message: a skip (77) where the browser or the native
// build is missing, a failure under CI=true.
export function skip(why) {
  if (process.env.CI === 'true') {
    console.error(`FAIL: ${why} (CI=true: no skipping)`);
    process.exit(1);
  }
  console.log(`SKIP: ${why}`);
  process.exit(SKIP);
}

export function requireTools() {
  for (const [what, p] of [['the page', pagePath], ['smdcat', smdcat], ['smdview_fixtures', makeFixtures],
    ['smd_make_examples', makeExamples]]) {
    if (!fs.existsSync(p)) skip(`${what} is not built (${p})`);
  }
}

export async function launch() {
  if (!fs.existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath}`);
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch (e) {
    skip('puppeteer-core is not installed: run (cd web && npm ci)');
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'smdview-profile-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  // The sandbox cannot start as root; nowhere else is it given up.
  if (process.geteuid && process.geteuid() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args,
      userDataDir: profile, timeout: 30000 });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    skip(`Chromium cannot start: ${e.message.split('\n')[0]}`);
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A new page on url whose every request is kept in page.requests.
export async function openPage(browser, url = pathToFileURL(pagePath).href, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage();
  page.requests = [];
  page.errors = [];
  page.on('request', (r) => page.requests.push(r.url()));
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.setViewport(viewport);
  await page.goto(url);
  await page.waitForFunction(() => window.smdview && window.smdview.ready, { timeout: 20000 });
  return page;
}

// Opens files through the picker and waits until every tab has read its table.
export async function openFiles(page, files) {
  const input = await page.$('#picker');
  await input.uploadFile(...files);
  await page.waitForFunction((n) => {
    const tabs = window.smdview.tabs();
    return tabs.length >= n && tabs.every((t) => t.loaded || (t.facts && !t.facts.ok));
  }, { timeout: 60000 }, files.length);
}

export function run(program, args, options = {}) {
  const r = spawnSync(program, args, { maxBuffer: 1 << 30, ...options });
  if (r.error) throw r.error;
  return r;
}
