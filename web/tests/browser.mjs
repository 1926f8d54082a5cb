// SPDX-License-Identifier: MIT
// The viewer in headless Chromium: smdview.html opened from file:// (and
// once from a static server on loopback), the examples and a hostile set
// opened through the picker, each grid and every export compared with
// smdcat on the same file with the same options, the damage warnings, the
// sort, the filter, the keyboard, and no network request. Screenshots go to
// SMDVIEW_OUTPUT. Ends with "web: N passed, M failed".
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import {
  launch, makeExamples, makeFixtures, openFiles, openPage, outputDir, pagePath, requireTools, run,
  smdcat, sourceDir,
} from './chromium.mjs';

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAILED: ${what}${detail ? `\n  ${detail}` : ''}`);
  }
}

// The table view's escapes of control characters (smdcat's values::visible).
function visible(s) {
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    const hex = (n) => n.toString(16).padStart(2, '0');
    if (ch === '\n') out += '\\n';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\r') out += '\\r';
    else if (c < 0x20 || c === 0x7f) out += `\\x${hex(c)}`;
    else if (c >= 0x80 && c <= 0x9f) out += `\\u00${hex(c)}`;
    else out += ch;
  }
  return out;
}

// CSV as smdcat writes it: fields with whether they were quoted (an
// unquoted empty field is a null, a quoted one an empty text).
function parseCsv(text) {
  const rows = [];
  let row = [];
  let i = 0;
  while (i < text.length) {
    let value = '';
    let quoted = false;
    if (text[i] === '"') {
      quoted = true;
      i += 1;
      for (;;) {
        const q = text.indexOf('"', i);
        value += text.slice(i, q);
        i = q + 1;
        if (text[i] === '"') {
          value += '"';
          i += 1;
        } else {
          break;
        }
      }
    } else {
      const m = /[,\r\n]/g;
      m.lastIndex = i;
      const hit = m.exec(text);
      const end = hit ? hit.index : text.length;
      value = text.slice(i, end);
      i = end;
    }
    row.push({ value, quoted });
    if (text[i] === ',') {
      i += 1;
    } else {
      if (text[i] === '\r') i += 1;
      if (text[i] === '\n') i += 1;
      rows.push(row);
      row = [];
    }
  }
  return rows;
}

function smdcatRun(dir, args) {
  return run(smdcat, args, { cwd: dir });
}

// The grid's cells that smdcat's CSV of the same file and options gives:
// the mark byte of the page's model is left out, a null is null.
function expectedCells(dir, name, options, columns) {
  const r = smdcatRun(dir, ['--format', 'csv', ...options, name]);
  const rows = parseCsv(r.stdout.toString('utf8')).slice(1);
  return rows.map((row) => row.map((f, i) => {
    const text = columns[i].kind === 'text' || columns[i].kind === 'none';
    if (f.value === '' && !f.quoted) return null;
    return text ? visible(f.value) : f.value;
  }));
}

function modelCells(rows) {
  return rows.map((r) => r.map((c) => (c[0] === '\x01' ? null : c.slice(1))));
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `${a.length} rows against ${b.length}`;
  for (let r = 0; r < a.length; ++r) {
    if (JSON.stringify(a[r]) !== JSON.stringify(b[r])) {
      return `row ${r + 1}: ${JSON.stringify(a[r])} against ${JSON.stringify(b[r])}`;
    }
  }
  return '';
}

const ODD_NAME = 'odd <img src=x onerror=alert(1)> & \'quote\' "x".smd';

const FORMATS = [
  ['csv', ['--format', 'csv']],
  ['tsv', ['--format', 'tsv']],
  ['json', ['--format', 'json']],
  ['ndjson', ['--format', 'ndjson']],
  ['sql sqlite', ['--format', 'sql', '--dialect', 'sqlite']],
  ['sql postgresql', ['--format', 'sql', '--dialect', 'postgresql']],
];

async function tabState(page, name) {
  return page.evaluate((n) => {
    const t = window.smdview.tabs().find((x) => x.name === n);
    return t && { loaded: t.loaded, rows: t.rows, columns: t.columns, facts: t.facts, info: t.info, exported: t.exported };
  }, name);
}

async function selectTab(page, name) {
  const buttons = await page.$$('[role=tab]');
  for (const b of buttons) {
    if ((await b.evaluate((e) => e.textContent)) === name) {
      await b.click();
      return;
    }
  }
  throw new Error(`no tab ${name}`);
}

const panel = '.panel:not([hidden])';

async function waitLoaded(page, name) {
  await page.waitForFunction((n) => {
    const t = window.smdview.tabs().find((x) => x.name === n);
    return t && (t.loaded || (t.facts && !t.facts.ok));
  }, { timeout: 60000 }, name);
}

async function setSettings(page, name, encoding, raw) {
  await selectTab(page, name);
  await page.select(`${panel} .encoding`, encoding);
  const checked = await page.$eval(`${panel} .raw`, (e) => e.checked);
  if (checked !== raw) await page.click(`${panel} .raw`);
  await page.waitForFunction((n) => {
    const t = window.smdview.tabs().find((x) => x.name === n);
    return t && t.loaded === false;
  }, { timeout: 500 }).catch(() => {});
  await waitLoaded(page, name);
}

// One export through the page's button: its bytes as the page holds them
// for the download (a real download is checked once, in main: Chromium asks
// before it lets a page download many files without a click each).
async function exportBytes(page, format) {
  await page.select(`${panel} .format`, format);
  const before = await page.evaluate(() => window.smdview.exports);
  await page.click(`${panel} .export`);
  await page.waitForFunction((n) => window.smdview.exports > n, { timeout: 60000 }, before);
  const base64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(await window.smdview.lastExport.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

// A download lands in dir under its guid; next() waits for it.
async function watchDownloads(browser, dir) {
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  const waiting = [];
  const names = new Map();
  cdp.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed' && waiting.length > 0) {
      waiting.shift()({ file: path.join(dir, e.guid), name: names.get(e.guid) });
    }
  });
  return { next: () => new Promise((resolve) => waiting.push(resolve)) };
}

function smdcatOptions(encoding, raw) {
  return ['--encoding', encoding, ...(raw ? ['--raw'] : [])];
}

async function compareFile(page, dir, name, encoding, raw, formats) {
  const what = `${name} (${encoding}${raw ? ', raw' : ''})`;
  const state = await tabState(page, name);
  const options = smdcatOptions(encoding, raw);
  if (!state.facts.ok) {
    const r = smdcatRun(dir, ['--format', 'csv', ...options, name]);
    const message = await page.$eval(`${panel} .warnings`, (e) => e.textContent);
    check(r.status === 1 && r.stderr.toString().includes(message), `${what}: the refusal is smdcat's`,
      `${message} against ${r.stderr}`);
    check(await page.$eval(`${panel} .export`, (e) => e.disabled), `${what}: nothing to download`);
    return;
  }
  const expected = expectedCells(dir, name, options, state.columns);
  const difference = firstDifference(modelCells(state.rows), expected);
  check(difference === '', `${what}: the grid's cells are smdcat's`, difference);

  // What is in the page: the first rows of the grid as shown.
  // What is in the page: the first rows of the grid as shown, the columns in sight.
  const shown = await page.$$eval(`${panel} .body .row`, (rows) => rows.slice(0, 8).map((r) =>
    [...r.children].map((c) => [Number(c.dataset.column), c.classList.contains('null') ? null : c.textContent])));
  const matches = shown.every((cells, r) => cells.length > 0 && cells.every(([i, v]) => expected[r][i] === v));
  check(matches && shown.length === Math.min(8, expected.length), `${what}: the grid shows the first rows`,
    JSON.stringify(shown.slice(0, 2)));

  for (const [format, args] of formats) {
    if (process.env.SMDVIEW_VERBOSE) console.log(`${what}: ${format}`);
    const bytes = await exportBytes(page, format);
    const r = smdcatRun(dir, [...args, ...options, name]);
    check(Buffer.compare(bytes, r.stdout) === 0, `${what}: ${format} export is smdcat's byte for byte`,
      `${bytes.length} bytes against ${r.stdout.length}`);
    const status = (await tabState(page, name)).exported;
    check(status === r.status, `${what}: ${format} export status ${status} is smdcat's ${r.status}`);
  }
}

async function checkInfoAndSchema(page, dir, name) {
  await selectTab(page, name);
  await page.click(`${panel} .facts summary`);
  await page.waitForFunction((n) => {
    const t = window.smdview.tabs().find((x) => x.name === n);
    return t && t.info;
  }, { timeout: 30000 }, name);
  const info = await page.$eval(`${panel} .info`, (e) => e.textContent);
  const r = smdcatRun(dir, ['--info', '--format', 'table', '--encoding', 'auto', name]);
  check(info === r.stdout.toString(), `${name}: the file facts are smdcat --info`, info);
  const schema = await page.$$eval(`${panel} .schema tbody tr`, (rows) =>
    rows.map((tr) => [...tr.children].map((td) => td.textContent)));
  const expected = JSON.parse(smdcatRun(dir, ['--schema', '--format', 'json', '--encoding', 'auto', name]).stdout)
    .map((c) => [c.position, c.name, c.kind, c.width, c.display_width].map(String));
  check(JSON.stringify(schema) === JSON.stringify(expected), `${name}: the columns are smdcat --schema`);
}

async function checkWarnings(page, dir, name) {
  await selectTab(page, name);
  const shown = await page.$eval(`${panel} .warnings`, (e) => e.textContent);
  const r = smdcatRun(dir, ['--encoding', 'auto', name]);
  const warnings = r.stderr.toString().split('\n').map((l) => l.match(/: warning: (.*)$/)).filter(Boolean).map((m) => m[1]);
  check(warnings.length > 0 && warnings.every((w) => shown.includes(w)), `${name}: the damage warning is above the grid`,
    `${shown} against ${warnings}`);
}

async function checkSortAndFilter(page, name) {
  await selectTab(page, name);
  const state = await tabState(page, name);
  const column = state.columns.findIndex((c) => c.kind === 'number' && c.name !== 'id');
  const header = `${panel} .header [role=columnheader]:nth-child(${column + 1}) button`;
  await page.click(header);
  const key = (c) => (c[0] === '\x01' ? [0, 0] : [2, Number(c.slice(1))]);
  const expected = state.rows.map((r, i) => [r, i]).sort((a, b) => {
    const [x, y] = [key(a[0][column]), key(b[0][column])];
    return x[0] - y[0] || x[1] - y[1] || a[1] - b[1];
  }).map(([r]) => r[0].slice(1));
  const firstColumn = await page.$$eval(`${panel} .body .row`, (rows) => rows.map((r) => r.children[0].textContent));
  check(JSON.stringify(firstColumn) === JSON.stringify(expected.slice(0, firstColumn.length)),
    `${name}: sort by ${state.columns[column].name} puts nulls first, numbers as numbers, ties in file order`,
    `${firstColumn} against ${expected}`);
  const sortState = await page.$eval(`${panel} .header [role=columnheader]:nth-child(${column + 1})`, (e) => e.getAttribute('aria-sort'));
  check(sortState === 'ascending', `${name}: the sorted column says so (aria-sort)`);
  await page.click(header);
  await page.click(header);

  await page.type(`${panel} .filter`, 'LON');
  await page.waitForFunction(() => document.querySelectorAll('.panel:not([hidden]) .body .row').length === 1, { timeout: 3000 })
    .catch(() => {});
  const kept = await page.$$eval(`${panel} .body .row`, (rows) => rows.map((r) => r.children[1].textContent));
  check(JSON.stringify(kept) === JSON.stringify(['Ada Lovelace']), `${name}: the filter keeps the rows holding the text in any case`, kept);
  await page.$eval(`${panel} .filter`, (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
}

async function checkKeyboardAndScrolling(page, name) {
  await selectTab(page, name);
  await page.focus(`${panel} .grid`);
  for (const k of ['ArrowDown', 'ArrowDown', 'ArrowRight', 'PageDown', 'End']) await page.keyboard.press(k);
  const selected = await page.$eval(`${panel} .selected`, (e) => e.textContent);
  const active = await page.$eval(`${panel} .cell.active`, (e) => [e.dataset.row, e.dataset.column]);
  check(active[1] === '9' && Number(active[0]) > 20 && selected.startsWith(`Row ${Number(active[0]) + 1}, n9:`),
    `${name}: arrows, PageDown and End move the active cell, which is shown whole`, `${active} ${selected}`);
  await page.keyboard.down('Control');
  await page.keyboard.press('End');
  await page.keyboard.up('Control');
  const last = await page.$eval(`${panel} .cell.active`, (e) => [e.dataset.row, e.textContent]);
  const rows = await page.$$eval(`${panel} .body .row`, (r) => r.length);
  check(last[0] === '65534' && rows < 120, `${name}: Ctrl+End reaches row 65535 with only ${rows} rows in the page`, last);
  const focused = await page.evaluate(() => document.activeElement.classList.contains('grid'));
  check(focused, `${name}: the grid keeps the focus`);
  await page.keyboard.press('s');
  await page.keyboard.press('s');
  const header = await page.$eval(`${panel} [role=columnheader][aria-sort=descending]`, (e) => e.textContent)
    .catch(() => null);
  await page.keyboard.down('Control');
  await page.keyboard.press('Home');
  await page.keyboard.up('Control');
  const top = await page.$eval(`${panel} .cell.active`, (e) => e.textContent);
  check(header === 'n9' && top === '655340', `${name}: S sorts by the active column from the keyboard (twice: descending)`,
    `${header} ${top}`);
  await page.keyboard.press('s');
}

// A file dropped on the page opens as a tab of its own, as from the picker.
async function checkDrop(page, dir) {
  const base64 = fs.readFileSync(path.join(dir, 'customers.smd')).toString('base64');
  const cover = await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'dropped.smd'));
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, cancelable: true }));
    const shown = !document.getElementById('drop-cover').hidden;
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
    return shown && document.getElementById('drop-cover').hidden;
  }, base64);
  check(cover, 'dragging shows the drop cover, dropping hides it');
  await waitLoaded(page, 'dropped.smd');
  const [dropped, picked] = [await tabState(page, 'dropped.smd'), await tabState(page, 'customers.smd')];
  check(JSON.stringify(dropped.rows) === JSON.stringify(picked.rows), 'a dropped file opens in a tab of its own');
}

async function checkServer(browser, dir) {
  const html = fs.readFileSync(pagePath);
  const server = http.createServer((req, res) => {
    res.writeHead(req.url === '/smdview.html' ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/smdview.html' ? html : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/smdview.html`;
  try {
    const page = await openPage(browser, url);
    await openFiles(page, [path.join(dir, 'customers.smd')]);
    const state = await tabState(page, 'customers.smd');
    const expected = expectedCells(dir, 'customers.smd', smdcatOptions('auto', false), state.columns);
    check(firstDifference(modelCells(state.rows), expected) === '', 'from a static server: the grid is smdcat\'s');
    const others = page.requests.filter((u) => u !== url && !u.startsWith('blob:'));
    check(others.length === 0, 'from a static server: no request but the page itself', others.join(' '));
    await page.close();
  } finally {
    server.close();
  }
}

async function main() {
  requireTools();
  const dir = path.join(outputDir, 'files');
  const shots = path.join(outputDir, 'screenshots');
  const downloadsDir = path.join(outputDir, 'downloads');
  fs.rmSync(outputDir, { recursive: true, force: true });
  for (const d of [dir, shots, downloadsDir]) fs.mkdirSync(d, { recursive: true });
  run(makeFixtures, [dir]);
  run(makeExamples, ['--large', path.join(dir, 'large.smd'), '65535']);
  for (const e of ['customers.smd', 'parts_fixed.smd']) fs.copyFileSync(path.join(sourceDir, 'examples', e), path.join(dir, e));
  // A name that is markup and quotes (shown as text, a table name in SQL), and an empty file.
  fs.copyFileSync(path.join(dir, 'parts_fixed.smd'), path.join(dir, ODD_NAME));
  fs.writeFileSync(path.join(dir, 'empty.smd'), '');
  const names = fs.readdirSync(dir).filter((n) => n.endsWith('.smd')).sort();

  const browser = await launch();
  try {
    const downloads = await watchDownloads(browser, downloadsDir);
    const page = await openPage(browser);
    await openFiles(page, names.map((n) => path.join(dir, n)));
    check(await page.evaluate(() => document.compatMode) === 'CSS1Compat', 'the page is in standards mode');
    check((await page.$$('[role=tab]')).length === names.length, 'several files open as one tab each');
    const tabNames = await page.$$eval('[role=tab]', (all) => all.map((t) => t.textContent));
    check(tabNames.includes(ODD_NAME) && (await page.$$('#tabs img')).length === 0, 'a file name is shown as text, never as markup');

    await selectTab(page, 'customers.smd');
    const landed = downloads.next();
    await page.click(`${panel} .export`);
    const { file, name: saved } = await landed;
    const csv = smdcatRun(dir, ['--format', 'csv', '--encoding', 'auto', 'customers.smd']).stdout;
    check(saved === 'customers.csv' && Buffer.compare(fs.readFileSync(file), csv) === 0,
      'Download saves customers.csv, smdcat\'s CSV', saved);

    for (const name of names) {
      await selectTab(page, name);
      await compareFile(page, dir, name, 'auto', false, FORMATS);
      await page.screenshot({ path: path.join(shots, `${name.replace(/\.smd$/, '').replace(/\W+/g, '_')}.png`) });
    }
    // Chosen code pages and raw values: the grid and two exports again.
    const chosen = [['cp850.smd', 'cp850', false], ['cp1251.smd', 'cp1251', false], ['latin1.smd', 'ISO-8859-1', false],
      ['utf8.smd', 'UTF-8', false], ['customers.smd', 'cp437', true], ['wide.smd', 'cp437', true]];
    for (const [name, encoding, raw] of chosen) {
      await setSettings(page, name, encoding, raw);
      await compareFile(page, dir, name, encoding, raw, [FORMATS[0], FORMATS[4]]);
    }
    await setSettings(page, 'customers.smd', 'auto', false);
    const detected = await page.$eval(`${panel} .detected`, (e) => e.textContent);
    check(detected === 'detected: cp437', 'auto shows the detected code page', detected);

    await checkWarnings(page, dir, 'damaged.smd');
    await checkWarnings(page, dir, 'cut.smd');
    // The file facts name the code page and whether it was a guess: auto, as the smdcat run below.
    await setSettings(page, 'wide.smd', 'auto', false);
    for (const name of ['customers.smd', 'damaged.smd', 'wide.smd']) await checkInfoAndSchema(page, dir, name);
    await checkSortAndFilter(page, 'customers.smd');
    await checkKeyboardAndScrolling(page, 'large.smd');
    await checkDrop(page, dir);

    await selectTab(page, 'customers.smd');
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await page.screenshot({ path: path.join(shots, 'customers_dark.png') });
    await page.emulateMediaFeatures([]);
    await page.setViewport({ width: 420, height: 800 });
    await page.screenshot({ path: path.join(shots, 'customers_narrow.png') });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(overflow <= 0, 'a narrow window does not scroll sideways (the grid scrolls inside)', `${overflow}px`);
    const unlabelled = await page.$$eval('input, select, button', (all) => all.filter((e) =>
      !e.labels?.length && !e.getAttribute('aria-label') && !e.textContent.trim()).map((e) => e.outerHTML));
    check(unlabelled.length === 0, 'every control has a label', unlabelled.join(' '));

    const network = page.requests.filter((u) => !/^(file|blob|data):/.test(u));
    check(network.length === 0, 'the page made no network request', network.join(' '));
    check(page.errors.length === 0, 'no script error', page.errors.join('\n'));
    await page.close();
    await checkServer(browser, dir);
  } finally {
    await browser.close();
  }
  console.log(`web: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  console.log(`web: ${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
