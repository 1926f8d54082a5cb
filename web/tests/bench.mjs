// SPDX-License-Identifier: MIT
// The viewer's speed in headless Chromium, against the native smdcat on the
// same machine: the first rows of a 65535 x 10 table after it is opened
// (goal: within 0.3 s), and a whole CSV export of it (goal: within 2x of
// `smdcat --format csv`), and scrolling a 65535 x 50 table a screen per
// frame (the longest frames). Each figure is the median of five rounds. A
// benchmark, not a test: it prints the figures and fails on nothing.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, makeExamples, makeFixtures, openPage, requireTools, run, smdcat } from './chromium.mjs';

const ROUNDS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  requireTools();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'smdview-bench-'));
  const file = path.join(dir, 'large.smd');
  run(makeExamples, ['--large', file, '65535']);
  const browser = await launch();
  try {
    const firstRows = [];
    const loaded = [];
    const exports = [];
    const again = [];
    const inWorker = [];
    for (let round = 0; round < ROUNDS; ++round) {
      const page = await openPage(browser);
      const input = await page.$('#picker');
      await input.uploadFile(file);
      await page.waitForFunction(() => window.smdview.loadedAt.has('large.smd'), { timeout: 60000 });
      firstRows.push(await page.evaluate(() => window.smdview.firstRowsAt.get('large.smd')));
      loaded.push(await page.evaluate(() => window.smdview.loadedAt.get('large.smd')));
      // The first export of a page also compiles the module's code that
      // only exports run; the second is the steady state.
      for (let n = 1; n <= 2; ++n) {
        const started = await page.evaluate(() => {
          document.querySelector('.panel:not([hidden]) .export').click();
          return performance.now();
        });
        await page.waitForFunction((k) => window.smdview.exports >= k, { timeout: 60000 }, n);
        (n === 1 ? exports : again).push(await page.evaluate((t) => window.smdview.exportedAt - t, started));
        if (n === 2) inWorker.push(await page.evaluate(() => window.smdview.exportTimes));
      }
      await page.close();
    }
    const native = [];
    for (let round = 0; round < ROUNDS; ++round) {
      const t = process.hrtime.bigint();
      const r = run(smdcat, ['--format', 'csv', file], { stdio: ['ignore', 'ignore', 'inherit'] });
      native.push(Number(process.hrtime.bigint() - t) / 1e6);
      if (r.status !== 0) throw new Error('smdcat failed');
    }
    const wide = path.join(dir, 'wide.smd');
    run(makeFixtures, ['--wide', wide, '65535']);
    const page = await openPage(browser);
    await (await page.$('#picker')).uploadFile(wide);
    await page.waitForFunction(() => window.smdview.loadedAt.has('wide.smd'), { timeout: 120000 });
    const wideLoaded = await page.evaluate(() => window.smdview.loadedAt.get('wide.smd'));
    const frames = await page.evaluate(async () => {
      const grid = document.querySelector('.panel:not([hidden]) .grid');
      const intervals = [];
      let last = performance.now();
      for (let i = 0; i < 300; ++i) {
        grid.scrollTop += grid.clientHeight;
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const now = performance.now();
        intervals.push(now - last);
        last = now;
      }
      return { intervals, rows: document.querySelectorAll('.panel:not([hidden]) .body .row').length };
    });
    await page.close();
    frames.intervals.sort((a, b) => a - b);
    const p95 = frames.intervals[Math.floor(frames.intervals.length * 0.95)];

    const csv = median(exports);
    const smd = median(native);
    console.log(`first rows of 65535 x 10: ${median(firstRows).toFixed(1)} ms (goal 300 ms)`);
    console.log(`all rows in the grid's model: ${median(loaded).toFixed(1)} ms`);
    console.log(`CSV export in the page: ${csv.toFixed(1)} ms; smdcat --format csv: ${smd.toFixed(1)} ms; ` +
      `ratio ${(csv / smd).toFixed(2)} (goal 2)`);
    console.log(`65535 x 50 (${(fs.statSync(wide).size / 1e6).toFixed(0)} MB) read whole: ${wideLoaded.toFixed(0)} ms; ` +
      `scrolling a screen a frame: median frame ${median(frames.intervals).toFixed(1)} ms, 95th percentile ` +
      `${p95.toFixed(1)} ms, ${frames.rows} rows in the page`);
    console.log(`CSV export again in the same page: ${median(again).toFixed(1)} ms; ratio ${(median(again) / smd).toFixed(2)}; ` +
      `in the worker ${median(inWorker.map((t) => t.worker)).toFixed(1)} ms, of it reading the File ` +
      `${median(inWorker.map((t) => t.reads)).toFixed(1)} ms`);
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
