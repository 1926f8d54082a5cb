// SPDX-License-Identifier: MIT
// The viewer's worker: it holds the WebAssembly module (createSmdModule,
// written in before this script) and the page's files. The table library
// reads a file through Module.readFile, which takes the bytes from the File
// with FileReaderSync, a megabyte at a time, so a large file is never copied
// whole; the last 64 MiB read stay for the next reading. Rows go to the page
// in batches; exports go out as a Blob.
'use strict';

const CHUNK = 1 << 20;
const CACHED = 64; // chunks kept for reading again (exports, another code page)
const FIRST_BATCH = 200;
const BATCH = 4000;

const files = new Map(); // id: {file, chunks: Map of chunk number to its bytes}
let cached = []; // [entry, chunk number] of every chunk kept, the oldest first
const readings = new Map(); // tab: the reading now going on for it
let output = null; // the chunks of the export being written
let reads = 0; // the time that the File's reads took, in ms

// The chunk of a file that holds position: from the cache of chunks read
// (at most CACHED of them for all files, the one read first goes first),
// else read from the File.
function chunkAt(entry, position) {
  const index = Math.floor(position / CHUNK);
  let bytes = entry.chunks.get(index);
  if (bytes === undefined) {
    const t = performance.now();
    bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(
      entry.file.slice(index * CHUNK, (index + 1) * CHUNK)));
    reads += performance.now() - t;
    entry.chunks.set(index, bytes);
    cached.push([entry, index]);
    if (cached.length > CACHED) {
      const [oldEntry, oldIndex] = cached.shift();
      oldEntry.chunks.delete(oldIndex);
    }
  }
  return { start: index * CHUNK, bytes };
}

function readInto(entry, position, dest, wanted) {
  let done = 0;
  while (done < wanted) {
    const at = position + done;
    if (at >= entry.file.size) break;
    const { start, bytes } = chunkAt(entry, at);
    const from = at - start;
    if (from >= bytes.length) break;
    const n = Math.min(wanted - done, bytes.length - from);
    smd.HEAPU8.set(bytes.subarray(from, from + n), dest + done);
    done += n;
  }
  return done;
}

const smd = {
  readFile(id, position, dest, wanted) {
    const entry = files.get(id);
    if (entry === undefined) return -1;
    try {
      return readInto(entry, position, dest, wanted);
    } catch (e) {
      return -1; // the file went away or cannot be read: the library says so
    }
  },
  writeOutput(pointer, length) {
    output.push(smd.HEAPU8.slice(pointer, pointer + length));
  },
  print() {},
  printErr() {},
};

function withString(text, use) {
  const length = smd.lengthBytesUTF8(text) + 1;
  const pointer = smd._malloc(length);
  smd.stringToUTF8(text, pointer, length);
  try {
    return use(pointer);
  } finally {
    smd._free(pointer);
  }
}

function withStrings(texts, use) {
  if (texts.length === 0) return use([]);
  return withString(texts[0], (p) => withStrings(texts.slice(1), (rest) => use([p, ...rest])));
}

const decoder = new TextDecoder();

function rowsOf(view, max) {
  const pointer = smd._smdview_rows(view, max);
  const length = smd._smdview_answer_length(view);
  const text = decoder.decode(smd.HEAPU8.subarray(pointer, pointer + length));
  const rows = text.split('\x1e');
  rows.pop();
  return rows.map((r) => {
    const cells = r.split('\x1f');
    cells.pop();
    return cells;
  });
}

function describe(view) {
  return JSON.parse(smd.UTF8ToString(smd._smdview_describe(view)));
}

// Reads a tab's table in batches, yielding between them so that a newer
// request (another code page, the tab closed) can end it.
function startReading(message) {
  const { tab, fileId, encoding, raw } = message;
  const old = readings.get(tab);
  if (old) smd._smdview_close(old.view);
  const entry = files.get(fileId);
  const view = withStrings([entry.file.name, encoding], ([name, enc]) =>
    smd._smdview_open(fileId, entry.file.size, name, enc, raw ? 1 : 0));
  const reading = { view, generation: message.generation };
  readings.set(tab, reading);
  const facts = describe(view);
  const schema = facts.ok ? JSON.parse(smd.UTF8ToString(smd._smdview_schema(view))) : [];
  postMessage({ type: 'opened', tab, generation: reading.generation, facts, schema });
  if (!facts.ok) return;
  let batch = FIRST_BATCH;
  const step = () => {
    if (readings.get(tab) !== reading) return;
    const rows = rowsOf(view, batch);
    batch = BATCH;
    const now = describe(view);
    const done = now.end !== 100;
    postMessage({ type: 'rows', tab, generation: reading.generation, rows, done, facts: now });
    if (!done) setTimeout(step, 0);
  };
  step();
}

function stopReading(tab) {
  const reading = readings.get(tab);
  if (!reading) return;
  smd._smdview_close(reading.view);
  readings.delete(tab);
}

function exportFile(message) {
  const entry = files.get(message.fileId);
  const started = performance.now();
  reads = 0;
  output = [];
  const status = withStrings(
    [entry.file.name, message.format, message.dialect, message.encoding],
    ([name, format, dialect, encoding]) => smd._smdview_export(
      message.fileId, entry.file.size, name, format, dialect, encoding, message.raw ? 1 : 0));
  const messages = smd.UTF8ToString(smd._smdview_messages());
  const parts = output;
  output = null;
  const type = message.format === 'info' ? 'text/plain' : 'application/octet-stream';
  const elapsed = performance.now() - started;
  postMessage({ type: 'exported', request: message.request, status, messages, elapsed, reads,
                blob: new Blob(parts, { type }) });
}

const handlers = {
  file(message) {
    files.set(message.fileId, { file: message.file, chunks: new Map() });
  },
  open: startReading,
  close(message) {
    stopReading(message.tab);
    const entry = files.get(message.fileId);
    cached = cached.filter(([e]) => e !== entry);
    files.delete(message.fileId);
  },
  export: exportFile,
};

const queue = [];
let ready = false;
onmessage = (event) => {
  if (!ready) {
    queue.push(event.data);
    return;
  }
  handlers[event.data.type](event.data);
};

createSmdModule(smd).then(() => {
  ready = true;
  for (const message of queue) handlers[message.type](message);
  queue.length = 0;
  postMessage({ type: 'ready' });
});
