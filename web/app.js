// SPDX-License-Identifier: MIT
// The viewer's page: files opened by the picker or dropped, one tab each; a
// grid that keeps only its visible rows in the page; the code page, raw
// values, a filter and a stable sort; downloads of every export. The
// reading and every byte of an export happen in the worker (worker.js and
// the WebAssembly module), started from the script that the page holds.
'use strict';

const MARK_NULL = '\x01';
const MARK_NUMBER = '\x03';
const OVERSCAN = 10;
const EXTENSIONS = { csv: 'csv', tsv: 'tsv', json: 'json', ndjson: 'ndjson', sql: 'sql' };

const worker = new Worker(URL.createObjectURL(
  new Blob([document.getElementById('worker-source').textContent], { type: 'text/javascript' })));
const tabs = new Map(); // id: Tab
const requests = new Map(); // export request: its callback
let nextId = 1;
let selectedTab = null;
let workerReady = false;

// What the tests and the benchmark watch (no part of the page reads it).
const probe = { ready: false, exports: 0, firstRowsAt: new Map(), loadedAt: new Map() };
window.smdview = probe;

// The module stopped (out of memory, a fault): nothing more can be read.
worker.onerror = (event) => {
  probe.failure = event.message;
  for (const t of tabs.values()) t.status.textContent = `The viewer stopped: ${event.message}. Reload the page.`;
};

worker.onmessage = (event) => {
  const m = event.data;
  if (m.type === 'ready') {
    workerReady = true;
    probe.ready = true;
    return;
  }
  if (m.type === 'exported') {
    const done = requests.get(m.request);
    requests.delete(m.request);
    done(m);
    return;
  }
  const tab = tabs.get(m.tab);
  if (!tab || m.generation !== tab.generation) return;
  if (m.type === 'opened') tab.opened(m);
  if (m.type === 'rows') tab.addRows(m);
};

function element(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

function request(message) {
  const id = nextId++;
  return new Promise((resolve) => {
    requests.set(id, resolve);
    worker.postMessage({ ...message, request: id, type: 'export' });
  });
}

// A cell's text as the grid shows it, and how to compare it in a sort.
function cellText(cell) {
  return cell.slice(1);
}

function sortKey(cell) {
  if (cell[0] === MARK_NULL) return { rank: 0, value: 0 };
  if (cell[0] === MARK_NUMBER) {
    const t = cell.slice(1);
    const n = t === 'nan' ? NaN : t === 'inf' ? Infinity : t === '-inf' ? -Infinity : Number(t);
    if (Number.isNaN(n)) return { rank: 1, value: 0 };
    return { rank: 2, value: n };
  }
  return { rank: 3, value: cell.slice(1) };
}

function compareKeys(a, b) {
  if (a.rank !== b.rank) return a.rank - b.rank;
  if (a.value < b.value) return -1;
  if (a.value > b.value) return 1;
  return 0;
}

class Tab {
  constructor(file) {
    this.id = nextId++;
    this.file = file;
    this.fileId = this.id;
    this.generation = 0;
    this.rows = [];
    this.order = null; // the rows shown, filtered and sorted; null: all, in file order
    this.columns = [];
    this.sort = null; // {column, descending}
    this.filterText = '';
    this.active = { row: 0, column: 0 };
    this.info = null;
    this.buildTab();
    this.buildPanel();
    worker.postMessage({ type: 'file', fileId: this.fileId, file });
    this.read();
  }

  buildTab() {
    const name = this.file.name;
    this.tabButton = element('button', {
      type: 'button', id: `tab-${this.id}`, textContent: name, title: name,
    });
    this.tabButton.setAttribute('role', 'tab');
    this.tabButton.setAttribute('aria-controls', `panel-${this.id}`);
    this.tabButton.addEventListener('click', () => select(this));
    this.tabButton.addEventListener('keydown', (e) => moveBetweenTabs(e, this));
    const close = element('button', { type: 'button', className: 'close', textContent: '×' });
    close.setAttribute('aria-label', `Close ${name}`);
    close.addEventListener('click', () => closeTab(this));
    this.tabElement = element('div', { className: 'tab' }, [this.tabButton, close]);
    document.getElementById('tabs').append(this.tabElement);
  }

  buildPanel() {
    const panel = document.getElementById('panel-template').content.firstElementChild.cloneNode(true);
    panel.id = `panel-${this.id}`;
    panel.setAttribute('aria-labelledby', `tab-${this.id}`);
    this.panel = panel;
    const $ = (selector) => panel.querySelector(selector);
    this.encoding = $('.encoding');
    this.detected = $('.detected');
    this.raw = $('.raw');
    this.filter = $('.filter');
    this.format = $('.format');
    this.warnings = $('.warnings');
    this.infoText = $('.info');
    this.schema = $('.schema');
    this.status = $('.status');
    this.selected = $('.selected');
    this.grid = $('.grid');
    this.header = $('.header');
    this.body = $('.body');
    this.spacer = $('.spacer-rows');
    this.grid.setAttribute('aria-label', `Rows of ${this.file.name}`);
    this.grid.setAttribute('aria-keyshortcuts', 'S');
    this.grid.setAttribute('aria-description', 'Arrow keys move, S sorts by the active column');
    this.grid.id = `grid-${this.id}`;
    this.encoding.addEventListener('change', () => this.read());
    this.raw.addEventListener('change', () => this.read());
    let pending = 0;
    this.filter.addEventListener('input', () => {
      clearTimeout(pending);
      pending = setTimeout(() => {
        this.filterText = this.filter.value.toLowerCase();
        this.arrange();
      }, 120);
    });
    $('.export').addEventListener('click', () => this.download());
    $('.facts').addEventListener('toggle', (e) => {
      if (e.target.open && this.info === null) this.loadInfo();
    });
    this.grid.addEventListener('scroll', () => this.render(true));
    this.grid.addEventListener('keydown', (e) => this.key(e));
    this.grid.addEventListener('focus', () => this.showActive());
    this.body.addEventListener('click', (e) => {
      const cell = e.target.closest('.cell');
      if (!cell) return;
      this.active = { row: Number(cell.dataset.row), column: Number(cell.dataset.column) };
      this.grid.focus();
      this.render();
      this.showActive();
    });
    document.getElementById('panels').append(panel);
  }

  // (Re)reads the table with the chosen code page and raw setting.
  read() {
    this.generation += 1;
    this.rows = [];
    this.valueWidth = [];
    this.loaded = false;
    this.order = null;
    this.info = null;
    this.infoText.textContent = 'Reading…';
    this.panel.querySelector('.facts').open = false;
    this.status.textContent = 'Reading…';
    this.startedAt = performance.now();
    probe.firstRowsAt.delete(this.file.name);
    probe.loadedAt.delete(this.file.name);
    worker.postMessage({
      type: 'open', tab: this.id, fileId: this.fileId, generation: this.generation,
      encoding: this.encoding.value, raw: this.raw.checked,
    });
  }

  settings() {
    return { encoding: this.encoding.value, raw: this.raw.checked };
  }

  opened(m) {
    this.facts = m.facts;
    this.panel.querySelector('.export').disabled = !m.facts.ok;
    if (!m.facts.ok) {
      this.columns = [];
      this.warnings.replaceChildren(element('p', { textContent: `${this.file.name}: ${m.facts.error}` }));
      this.status.textContent = 'Not shown: the file cannot be read as a table.';
      this.layout();
      this.render();
      return;
    }
    this.columns = m.facts.columns;
    this.detected.textContent = m.facts.detected ? `detected: ${m.facts.encoding}` : '';
    this.showSchema(m.schema);
    this.showWarnings(m.facts);
    this.layout();
  }

  addRows(m) {
    for (const r of m.rows) this.rows.push(r);
    if (this.widenForValues(m.rows)) this.layout();
    if (!probe.firstRowsAt.has(this.file.name) && this.rows.length > 0) {
      probe.firstRowsAt.set(this.file.name, performance.now() - this.startedAt);
    }
    this.facts = m.facts;
    if (m.done) {
      this.showWarnings(m.facts);
      probe.loadedAt.set(this.file.name, performance.now() - this.startedAt);
    }
    this.loaded = m.done;
    if (this.sort || this.filterText) {
      if (m.done) this.arrange();
    } else {
      this.resize();
      this.render();
    }
    this.showStatus();
  }

  // Numbers, dates and times are never cut: their columns widen to the
  // widest value read so far. True when one did.
  widenForValues(rows) {
    let wider = false;
    this.columns.forEach((c, i) => {
      if (c.kind === 'text' || c.kind === 'none') return;
      let widest = this.valueWidth[i] || 0;
      for (const r of rows) widest = Math.max(widest, r[i].length - 1);
      if (widest > (this.valueWidth[i] || 0)) {
        this.valueWidth[i] = widest;
        wider = true;
      }
    });
    return wider;
  }

  showStatus() {
    const shown = this.order ? this.order.length : this.rows.length;
    const reading = this.loaded ? '' : ' (reading…)';
    const filtered = this.order && this.filterText ? ` of ${this.rows.length}` : '';
    this.status.textContent = `${shown}${filtered} rows, ${this.columns.length} columns${reading}`;
  }

  showWarnings(facts) {
    const lines = [...facts.warnings];
    if (facts.endMessage) lines.push(facts.endMessage);
    this.warnings.replaceChildren(...lines.map((w) => element('p', { textContent: `Warning: ${w}` })));
  }

  showSchema(schema) {
    const head = element('tr', {}, ['position', 'name', 'kind', 'width', 'display width']
      .map((t) => element('th', { textContent: t, scope: 'col' })));
    const rows = schema.map((c) => element('tr', {},
      [c.position, c.name, c.kind, c.width, c.display_width].map((v) => element('td', { textContent: String(v) }))));
    this.schema.replaceChildren(element('table', {}, [element('thead', {}, [head]), element('tbody', {}, rows)]));
  }

  async loadInfo() {
    this.info = '';
    const m = await request({ fileId: this.fileId, format: 'info', dialect: 'sqlite', ...this.settings() });
    this.info = await m.blob.text();
    this.infoText.textContent = this.info;
  }

  async download() {
    const [format, dialect] = this.format.value.split(' ');
    this.status.textContent = 'Exporting…';
    const m = await request({ fileId: this.fileId, format, dialect: dialect || 'sqlite', ...this.settings() });
    const base = this.file.name.replace(/\.[^.]*$/, '') || 'table';
    const link = element('a', { href: URL.createObjectURL(m.blob), download: `${base}.${EXTENSIONS[format]}` });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    this.lastExport = m;
    probe.exportedAt = performance.now();
    probe.exportTimes = { worker: m.elapsed, reads: m.reads };
    probe.lastExport = m.blob;
    probe.exports += 1;
    this.showStatus();
    if (m.messages) this.status.textContent += ` — ${m.messages.trim()}`;
  }

  // Column widths in pixels from the columns' display widths (in the
  // width of a digit), and where each column starts.
  layout() {
    const digit = this.digitWidth();
    const pad = 1.2 * parseFloat(getComputedStyle(document.documentElement).fontSize);
    this.columnLeft = [];
    this.columnWidth = [];
    let left = 0;
    for (const c of this.columns) {
      let w = Math.max(4, Math.min(40, c.displayWidth), Math.min(c.name.length, 24));
      if (this.raw.checked && c.kind !== 'text') w = Math.max(w, 16);
      if (c.kind === 'date') w = Math.max(w, 10);
      if (c.kind === 'time') w = Math.max(w, 8);
      // Signs, points and exponents are wider than digits in most fonts.
      w = Math.max(w, Math.ceil((this.valueWidth[this.columnLeft.length] || 0) * 1.15));
      this.columnLeft.push(left);
      this.columnWidth.push(Math.ceil(w * digit + pad));
      left += this.columnWidth[this.columnWidth.length - 1];
    }
    this.grid.style.setProperty('--width', `${left}px`);
    this.grid.setAttribute('aria-colcount', String(this.columns.length));
    this.header.replaceChildren(...this.columns.map((c, i) => {
      const button = element('button', { type: 'button', textContent: c.name, title: `${c.name} (${c.kind})` });
      button.tabIndex = -1;
      button.addEventListener('click', () => this.sortBy(i));
      const cell = element('div', { className: `cell${c.kind === 'number' ? ' num' : ''}` }, [button]);
      this.place(cell, i);
      cell.setAttribute('role', 'columnheader');
      cell.setAttribute('aria-colindex', String(i + 1));
      cell.setAttribute('aria-sort', this.sort && this.sort.column === i
        ? (this.sort.descending ? 'descending' : 'ascending') : 'none');
      return cell;
    }));
    this.resize();
    this.render();
  }

  sortBy(column) {
    if (!this.sort || this.sort.column !== column) this.sort = { column, descending: false };
    else if (!this.sort.descending) this.sort.descending = true;
    else this.sort = null;
    this.arrange();
    this.layout();
  }

  // The rows shown: those holding the filter text, in the sort's order
  // (ties in file order).
  arrange() {
    if (!this.sort && !this.filterText) {
      this.order = null;
    } else {
      let order = [];
      for (let i = 0; i < this.rows.length; ++i) {
        if (!this.filterText || this.rows[i].some((c) => c.slice(1).toLowerCase().includes(this.filterText))) {
          order.push(i);
        }
      }
      if (this.sort) {
        const { column, descending } = this.sort;
        const keys = new Map(order.map((i) => [i, sortKey(this.rows[i][column])]));
        order = order.sort((a, b) => {
          const c = compareKeys(keys.get(a), keys.get(b));
          return (descending ? -c : c) || a - b;
        });
      }
      this.order = order;
    }
    this.active.row = Math.min(this.active.row, Math.max(0, this.rowCount() - 1));
    this.resize();
    this.render();
    this.showStatus();
  }

  rowCount() {
    return this.order ? this.order.length : this.rows.length;
  }

  rowAt(position) {
    return this.rows[this.order ? this.order[position] : position];
  }

  digitWidth() {
    const probe = element('span', { textContent: '0'.repeat(20) });
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    this.grid.append(probe);
    const w = probe.getBoundingClientRect().width / 20;
    probe.remove();
    return w > 0 ? w : 8;
  }

  place(cell, column) {
    cell.style.left = `${this.columnLeft[column]}px`;
    cell.style.width = `${this.columnWidth[column]}px`;
  }

  // The columns in sight: [first, last).
  shownColumns() {
    const left = this.grid.scrollLeft;
    const right = left + this.grid.clientWidth;
    let first = 0;
    while (first < this.columns.length - 1 && this.columnLeft[first] + this.columnWidth[first] <= left) first += 1;
    let last = first;
    while (last < this.columns.length && this.columnLeft[last] < right) last += 1;
    return [first, last];
  }

  rowHeight() {
    return this.header.offsetHeight || 26;
  }

  resize() {
    this.spacer.style.height = `${this.rowCount() * this.rowHeight()}px`;
    this.grid.setAttribute('aria-rowcount', String(this.rowCount() + 1));
  }

  // Only the rows and columns in sight (and a few rows around them) are in
  // the page; a scroll that keeps them changes nothing.
  render(scrolled = false) {
    if (this.panel.hidden) return;
    const h = this.rowHeight();
    const first = Math.max(0, Math.floor(this.grid.scrollTop / h) - OVERSCAN);
    const last = Math.min(this.rowCount(), Math.ceil((this.grid.scrollTop + this.grid.clientHeight) / h) + OVERSCAN);
    const columns = this.shownColumns();
    const range = `${first} ${last} ${columns}`;
    if (scrolled && range === this.shownRange) return;
    this.shownRange = range;
    const rows = [];
    for (let p = first; p < last; ++p) rows.push(this.renderRow(p, h, columns));
    this.body.replaceChildren(this.spacer, ...rows);
  }

  renderRow(position, h, [firstColumn, lastColumn]) {
    const row = this.rowAt(position);
    const cells = [];
    for (let i = firstColumn; i < lastColumn; ++i) {
      const cell = row[i];
      const e = document.createElement('div');
      e.className = this.columns[i].kind === 'number' && !this.raw.checked ? 'cell num' : 'cell';
      e.setAttribute('role', 'gridcell');
      e.dataset.row = position;
      e.dataset.column = i;
      e.setAttribute('aria-colindex', i + 1);
      this.place(e, i);
      if (cell[0] === MARK_NULL) {
        e.classList.add('null');
        e.setAttribute('aria-label', 'null');
      } else {
        e.textContent = cellText(cell);
        e.title = e.textContent;
      }
      if (position === this.active.row && i === this.active.column) {
        e.classList.add('active');
        e.id = `active-${this.id}`;
      }
      cells.push(e);
    }
    const e = element('div', { className: position % 2 ? 'row odd' : 'row' }, cells);
    e.setAttribute('role', 'row');
    e.setAttribute('aria-rowindex', position + 2);
    e.style.top = `${position * h}px`;
    return e;
  }

  showActive() {
    if (this.rowCount() === 0) {
      this.grid.removeAttribute('aria-activedescendant');
      this.selected.textContent = '';
      return;
    }
    this.grid.setAttribute('aria-activedescendant', `active-${this.id}`);
    const cell = this.rowAt(this.active.row)[this.active.column];
    const name = this.columns[this.active.column].name;
    this.selected.textContent = `Row ${this.active.row + 1}, ${name}: ${cell[0] === MARK_NULL ? '(null)' : cellText(cell)}`;
  }

  key(e) {
    const rows = this.rowCount();
    if (rows === 0 || this.columns.length === 0) return;
    const page = Math.max(1, Math.floor(this.grid.clientHeight / this.rowHeight()) - 1);
    let { row, column } = this.active;
    const moves = {
      ArrowDown: () => { row += 1; },
      ArrowUp: () => { row -= 1; },
      ArrowRight: () => { column += 1; },
      ArrowLeft: () => { column -= 1; },
      PageDown: () => { row += page; },
      PageUp: () => { row -= page; },
      Home: () => { if (e.ctrlKey) row = 0; column = 0; },
      End: () => { if (e.ctrlKey) row = rows - 1; column = this.columns.length - 1; },
    };
    if (e.key === 's' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      this.sortBy(column);
      this.grid.focus();
      return;
    }
    if (!moves[e.key]) return;
    e.preventDefault();
    moves[e.key]();
    this.active = {
      row: Math.max(0, Math.min(rows - 1, row)),
      column: Math.max(0, Math.min(this.columns.length - 1, column)),
    };
    this.scrollToActive();
    this.render();
    this.showActive();
  }

  scrollToActive() {
    const h = this.rowHeight();
    const top = this.active.row * h;
    const view = this.grid.clientHeight - h; // below the sticky header
    if (top < this.grid.scrollTop) this.grid.scrollTop = top;
    else if (top > this.grid.scrollTop + view - h) this.grid.scrollTop = top - view + h;
    const left = this.columnLeft[this.active.column];
    const right = left + this.columnWidth[this.active.column];
    if (left < this.grid.scrollLeft) this.grid.scrollLeft = left;
    else if (right > this.grid.scrollLeft + this.grid.clientWidth) this.grid.scrollLeft = right - this.grid.clientWidth;
  }
}

function select(tab) {
  selectedTab = tab;
  for (const t of tabs.values()) {
    const on = t === tab;
    t.panel.hidden = !on;
    t.tabButton.setAttribute('aria-selected', String(on));
    t.tabButton.tabIndex = on ? 0 : -1;
    if (on) t.tabElement.dataset.selected = '';
    else delete t.tabElement.dataset.selected;
  }
  document.getElementById('welcome').hidden = tabs.size > 0;
  if (tab) {
    tab.tabElement.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    tab.resize();
    tab.render();
  }
}

function moveBetweenTabs(e, tab) {
  const list = [...tabs.values()];
  const i = list.indexOf(tab);
  const next = e.key === 'ArrowRight' ? list[(i + 1) % list.length]
    : e.key === 'ArrowLeft' ? list[(i + list.length - 1) % list.length] : null;
  if (!next) return;
  e.preventDefault();
  select(next);
  next.tabButton.focus();
}

function closeTab(tab) {
  worker.postMessage({ type: 'close', tab: tab.id, fileId: tab.fileId });
  tab.generation += 1;
  tab.tabElement.remove();
  tab.panel.remove();
  tabs.delete(tab.id);
  const rest = [...tabs.values()];
  select(rest.length > 0 ? rest[rest.length - 1] : null);
  if (rest.length > 0) rest[rest.length - 1].tabButton.focus();
  else document.getElementById('picker').focus();
}

function openFiles(fileList) {
  let last = null;
  for (const file of fileList) {
    last = new Tab(file);
    tabs.set(last.id, last);
  }
  if (last) select(last);
}

document.getElementById('picker').addEventListener('change', (e) => {
  openFiles(e.target.files);
  e.target.value = '';
});

const cover = document.getElementById('drop-cover');
let dragDepth = 0;
window.addEventListener('dragenter', (e) => {
  e.preventDefault();
  dragDepth += 1;
  cover.hidden = false;
});
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) cover.hidden = true;
});
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  cover.hidden = true;
  openFiles(e.dataTransfer.files);
});
window.addEventListener('resize', () => selectedTab && selectedTab.render());

// The tests' view of a tab: its rows as the grid holds them.
probe.tabs = () => [...tabs.values()].map((t) => ({
  name: t.file.name, loaded: t.loaded, rows: t.rows, columns: t.columns, facts: t.facts,
  info: t.info, exported: t.lastExport ? t.lastExport.status : null,
}));
probe.workerReady = () => workerReady;
