// Drives the page: reads the chosen image, runs kestrix's own core on it
// (kestrix.js, compiled from the tool's sources) and shows the lines; reads
// an edited dump and puts it back into the image with kestrix-image's own
// core, as `kestrix-image --framed --into IMAGE DUMP OUT` would.
'use strict';

(async function main() {
  const SETTLE_MS = 300;           // a typed field applies once typing pauses
  const FIRST_ROWS = '99';         // decoded first, to show something at once
  const core = await createKestrix();
  // The format's numbers and the banner, as the core declares them.
  const MAX_FILE_SIZE = core._kestrix_web_max_file_size();  // a longer file is measured, never read
  const SMALLEST_IMAGE = core._kestrix_web_tree_offset();
  const BANNER = core.UTF8ToString(core._kestrix_web_banner());
  const $ = (id) => document.getElementById(id);
  const list = $('list'), spacer = $('spacer');
  const latin1 = new TextDecoder('latin1');  // the dump is 7-bit text and byte 127

  // Everything the page knows, in one place; refresh() works out from it
  // what the page shows (the filter, the marks, the put-back, the saves).
  const state = {
    image: null,     // { name, size, bytes, heap }: the chosen image, and where the core holds it
    whole: null,     // the image's whole dump (kestrix IMAGE -1), for counts and changes
    run: null,       // the dump shown and saved (kestrix IMAGE LINES)
    dump: null,      // { name, bytes, heap, texts }: the chosen edited dump
    inserted: null,  // the last put-back: { status, err, image, offsets }
    shown: [],       // indices of the lines that pass the filter
    changed: new Set(),
    tops: new Float64Array(1),  // each shown row's top, and the end
    metrics: { line: 20, char: 8, perRow: 80, narrow: false },
    reading: 0,      // files being read or decoded; the saves wait for them
    letters: null,   // { name, byCode }: the chosen character table, letter by code
  };

  // --- the cores ---------------------------------------------------------

  function utf8(text) {
    const size = core.lengthBytesUTF8(text) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(text, at, size);
    return at;
  }

  // A file's bytes in the core's memory, copied there once for all the runs
  // on it; the file before it gives its place back.
  function onHeap(bytes, before) {
    if (before) core._free(before.heap);
    const at = core._malloc(Math.max(bytes ? bytes.length : 0, 1));
    if (bytes && bytes.length) core.HEAPU8.set(bytes, at);
    return at;
  }

  // `kestrix NAME LINES` on the image, through the tool's own front end.
  function runKestrix(lines) {
    const held = state.image.bytes ? state.image.bytes.length : 0;
    const name = utf8(state.image.name), count = utf8(lines);
    const status = core._kestrix_web_run(state.image.heap, held, state.image.size, name, count);
    [name, count].forEach((p) => core._free(p));
    const out = core._kestrix_web_out(), size = core._kestrix_web_out_size();
    const frames = framesOf(out, size);
    const bytes = core.HEAPU8.slice(out, out + size);
    return {
      status,
      bytes,
      text: latin1.decode(bytes),
      frames,
      count: status === 0 ? frames.length / FIELDS : 0,
      err: core.UTF8ToString(core._kestrix_web_err()),
      cut: core._kestrix_web_cut_line(),
    };
  }

  // The framed lines of `size` bytes at `at` in the core's memory, as the
  // core's own reader finds them: seven numbers a line (kestrix_web.cpp).
  const FIELDS = 7;
  const [LINE_FROM, LINE_TO, NUMBER_TO, OFFSET_FROM, TEXT_FROM, TEXT_TO, NUMBER] = [0, 1, 2, 3, 4, 5, 6];
  function framesOf(at, size) {
    const count = core._kestrix_web_frames(at, size);
    const from = core._kestrix_web_frames_at() >> 2;
    return core.HEAPU32.slice(from, from + count * FIELDS);
  }

  function lineOf(r, i) {
    return r.text.slice(r.frames[i * FIELDS + LINE_FROM], r.frames[i * FIELDS + LINE_TO]);
  }

  // The number, offset and text of line i of a dump.
  function framedParts(r, i) {
    const f = r.frames.subarray(i * FIELDS, (i + 1) * FIELDS);
    return {
      number: r.text.slice(f[LINE_FROM] + 1, f[NUMBER_TO]),
      offset: r.text.slice(f[OFFSET_FROM], f[TEXT_FROM] - 2),
      text: r.text.slice(f[TEXT_FROM], f[TEXT_TO]),
    };
  }

  // A line's text as the translator reads it: with a character table, each
  // code it maps shown as its letter (a control code's {NNN} too), as
  // kestrix-image --table --show writes it.
  function inLetters(text) {
    if (!state.letters) return text;
    const byCode = state.letters.byCode;
    return text.replace(/\{(\d\d\d)\}|[\x20-\x7f]/g, (m, code) => {
      const c = code !== undefined ? Number(code) : m.charCodeAt(0);
      return code !== undefined && c >= 32 ? m : byCode.get(c) || m;
    });
  }

  // `kestrix-image --framed --into IMAGE DUMP OUT`, with the page's options.
  // The image and the offsets stay in the core's memory until the next
  // put-back; they are copied out when saved.
  // The put-back runs in a Worker with a core of its own (put_back_worker.js),
  // so that coding a 2 MiB image never holds up the page; where the browser
  // gives no Worker (a page opened from file:// in Chromium), it runs here.
  let worker = null;
  try {
    worker = new Worker('put_back_worker.js');
  } catch (e) {
    worker = null;
  }
  let asked = 0;  // the last put-back asked for: an answer to an older one is dropped

  // The image the put-backs go into: its script is walked now, once, and
  // not in each put-back.
  function sendImage() {
    if (!state.image.bytes) return;
    if (worker) {
      worker.postMessage({ image: state.image.bytes, imageName: state.image.name });
      return;
    }
    core.HEAPU8.set(state.image.bytes, core._kestrix_web_original_at(state.image.bytes.length));
    const name = utf8(state.image.name);
    core._kestrix_web_walk_original(name);
    core._free(name);
  }

  function putBack() {
    const request = {
      id: ++asked,
      dump: state.dump.bytes,
      dumpName: state.dump.name,
      keepTree: $('keep-tree').checked,
      roomTo: $('room-to').value.trim(),
      outName: outName(),
      table: state.letters ? { bytes: state.letters.bytes, name: state.letters.name } : null,
    };
    if (worker) {
      return new Promise((resolve) => {
        const answer = (e) => {
          if (e.data.id !== request.id) return;
          worker.removeEventListener('message', answer);
          resolve(e.data);
        };
        worker.addEventListener('message', answer);
        worker.postMessage(request);
      });
    }
    const names = [request.dumpName, request.roomTo, request.outName].map(utf8);
    core.HEAPU8.set(request.dump, core._kestrix_web_dump_at(request.dump.length));
    const status = core._kestrix_web_insert(names[0], request.keepTree ? 1 : 0, names[1], names[2]);
    names.forEach((p) => core._free(p));
    const copy = (at, size) => core.HEAPU8.slice(at, at + size);
    return Promise.resolve({
      id: request.id,
      status,
      err: core.UTF8ToString(core._kestrix_web_insert_err()),
      image: copy(core._kestrix_web_image(), core._kestrix_web_image_size()),
      offsets: copy(core._kestrix_web_offsets(), core._kestrix_web_offsets_size()),
    });
  }

  function outName() {
    const dot = state.image.name.lastIndexOf('.');
    return dot > 0 ? `${state.image.name.slice(0, dot)}-translated${state.image.name.slice(dot)}`
                   : `${state.image.name}-translated`;
  }

  // --- the dump shown ----------------------------------------------------

  const grouped = (n) => n.toLocaleString('en-US');
  const plural = (n, one, many) => `${grouped(n)} ${n === 1 ? one : many}`;

  function dumpImage() {
    if (!state.image) return;
    const lines = $('last-line').value.trim();
    if (!state.whole) state.whole = runKestrix('-1');
    state.run = lines === '' ? state.whole : runKestrix(lines);
    $('note').hidden = state.run.err === '';
    $('note').textContent = state.run.err.trim();
    $('message').hidden = state.run.status === 0;
    $('message').textContent = state.run.status === 0 ? '' : state.run.text;
    refresh();
  }

  // What refresh() worked out last, and from what: a 2 MiB image's 33,000
  // lines are compared and filtered again only when what they rest on
  // changed, not on every refresh.
  const derived = { changes: [], filter: [] };
  function changed(memo, inputs) {
    if (memo.length === inputs.length && inputs.every((x, k) => x === memo[k])) return false;
    memo.splice(0, memo.length, ...inputs);
    return true;
  }

  // What the page shows, worked out from the state alone: which lines an
  // edit changed, the rows that pass the filter (laid out and drawn with
  // their marks), and which saves may be used. Every change ends here.
  function refresh() {
    if (changed(derived.changes, [state.dump, state.whole])) markChanges();
    if (!state.run) render();
    else if (changed(derived.filter, [state.run, $('filter').value, state.letters])) applyFilter();
    else {
      $('summary').textContent = summary();
      render();
    }
    enableSaves();
  }

  // The first rows of a new image, from a dump of its first lines only; the
  // whole dump follows in the next task. False when that dump is the whole
  // answer already (the image was refused, or holds no more lines).
  function showFirstRows() {
    const first = runKestrix(FIRST_ROWS);
    if (first.status !== 0 || first.cut >= 0 || first.count <= Number(FIRST_ROWS)) return false;
    state.run = first;
    $('note').hidden = true;
    $('message').hidden = true;
    applyFilter();
    $('summary').textContent = `${state.image.name}: reading its lines\u2026`;
    return true;
  }

  // Lets the browser show what the page has made before the next step.
  const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));

  function summary() {
    if (state.run.status !== 0) return `kestrix could not read ${state.image.name}:`;
    const count = state.run.count, total = state.whole ? state.whole.count : count;
    const filtered = $('filter').value !== '';
    let text = `${state.image.name}: `;
    if (filtered) text += `${grouped(state.shown.length)} of ${plural(count, 'line', 'lines')}`;
    else if (count < total) text += `lines 0-${count - 1} of ${grouped(total)}`;
    else text += plural(count, 'line', 'lines');
    if (state.run.cut >= 0) text += `; line ${state.run.cut} is cut off by the end of the image`;
    return text;
  }

  // A line passes when its text, its number or its offset holds the filter.
  function applyFilter() {
    const keep = topLine();
    const wanted = $('filter').value.toLowerCase();
    if (wanted === '') {
      state.shown = Array.from({ length: state.run.count }, (_, i) => i);
    } else {
      state.shown = [];
      for (let i = 0; i < state.run.count; i++) {
        if (inLetters(lineOf(state.run, i)).toLowerCase().includes(wanted)) state.shown.push(i);
      }
    }
    $('summary').textContent = summary();
    layout(keep);
  }

  // --- the list: only the rows in view exist ------------------------------

  function measure() {
    const probe = document.createElement('span');  // a row's font and line, never a row's box
    probe.className = 'probe';
    probe.textContent = 'x'.repeat(100);
    list.appendChild(probe);
    const box = probe.getBoundingClientRect();
    probe.remove();
    const style = getComputedStyle(list);
    const inner = list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    state.metrics.line = box.height || 20;
    state.metrics.char = box.width / 100 || 8;
    state.metrics.narrow = inner / state.metrics.char < 64;  // a line's text would not show whole
    state.metrics.perRow = Math.max(8, Math.floor((inner - state.metrics.char) / state.metrics.char) - 1);
  }

  // Rows of one line each; on narrow screens the text wraps under its
  // number and offset, so a row is as many lines as its text needs.
  function rowLines(i) {
    if (!state.metrics.narrow) return 1;
    const text = state.run.frames[i * FIELDS + TEXT_TO] - state.run.frames[i * FIELDS + TEXT_FROM];
    return 1 + Math.max(1, Math.ceil(text / state.metrics.perRow));
  }

  // The line at the top of the view, to keep there when rows change.
  function topLine() {
    if (state.shown.length === 0) return -1;
    return state.shown[Math.min(rowAt(list.scrollTop), state.shown.length - 1)];
  }

  function rowAt(y) {
    let lo = 0, hi = state.shown.length;  // the first row whose bottom is below y
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (state.tops[mid + 1] <= y) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function layout(keepLine) {
    measure();
    list.classList.toggle('narrow', state.metrics.narrow);
    state.tops = new Float64Array(state.shown.length + 1);
    for (let k = 0; k < state.shown.length; k++) state.tops[k + 1] = state.tops[k] + rowLines(state.shown[k]) * state.metrics.line;
    spacer.style.height = `${state.tops[state.shown.length]}px`;
    let k = 0;
    if (keepLine >= 0) {
      while (k < state.shown.length && state.shown[k] < keepLine) k++;
    }
    list.scrollTop = k < state.shown.length ? state.tops[k] : 0;
    render();
  }

  function render() {
    list.querySelectorAll('.row').forEach((r) => r.remove());
    if (!state.run || state.shown.length === 0) return;
    const first = Math.max(0, rowAt(list.scrollTop) - 5);
    const rows = document.createDocumentFragment();
    for (let k = first; k < state.shown.length && state.tops[k] < list.scrollTop + list.clientHeight + 200; k++) {
      const i = state.shown[k];
      const p = framedParts(state.run, i);
      p.text = inLetters(p.text);
      const row = document.createElement('div');
      row.className = `row${k % 2 ? ' odd' : ''}${i === state.run.cut ? ' cut' : ''}` +
                      `${state.changed.has(i) ? ' changed' : ''}`;
      row.setAttribute('role', 'listitem');
      row.style.top = `${state.tops[k]}px`;
      row.style.height = `${state.tops[k + 1] - state.tops[k]}px`;
      for (const [cls, value] of [['number', p.number], ['offset', p.offset], ['text', p.text]]) {
        const cell = document.createElement('span');
        cell.className = cls;
        cell.textContent = value;
        row.appendChild(cell);
      }
      rows.appendChild(row);
    }
    list.appendChild(rows);
  }

  // --- saving ------------------------------------------------------------

  function withLineEnds(bytes) {
    if (document.querySelector('input[name=eol]:checked').value === 'lf') return bytes;
    let ends = 0;
    for (const b of bytes) if (b === 10) ends++;
    const out = new Uint8Array(bytes.length + ends);
    let j = 0;
    for (const b of bytes) {
      if (b === 10) out[j++] = 13;
      out[j++] = b;
    }
    return out;
  }

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  const stem = () => state.image.name.replace(/\.[^.]*$/, '');

  function enableSaves() {
    const ready = state.reading === 0 && state.run !== null;
    const save = $('save');
    save.disabled = !ready;
    if (ready) {
      save.textContent = state.run.status !== 0 ? 'Save dump (the message kestrix prints)'
        : $('last-line').value.trim() === '' || !state.whole || state.run.count >= state.whole.count
          ? `Save dump (all ${plural(state.run.count, 'line', 'lines')})`
          : `Save dump (lines 0-${state.run.count - 1})`;
    }
    $('save-shown').disabled = !ready || state.run.status !== 0 || state.shown.length === 0;
    $('save-letters').hidden = !state.letters;
    $('save-letters').disabled = !ready || state.run.status !== 0 || !state.letters;
    const built = ready && state.inserted !== null && state.inserted.status === 0;
    $('save-image').disabled = !built;
    $('save-offsets').disabled = !built;
  }

  // --- the edited dump ---------------------------------------------------

  // The texts of a dump's framed lines, by number, or of a plain script's
  // lines, to tell which lines an edit changed. The core tells a dump from
  // a plain script and finds the frames, as kestrix-image does.
  function dumpTexts(bytes, heap) {
    const utf8 = new TextDecoder('utf-8');
    if (!core._kestrix_web_is_dump(heap, bytes.length)) {
      const lines = utf8.decode(bytes).replace(/^\uFEFF/, '').split('\n').map((l) => l.replace(/\r$/, ''));
      if (lines.length && lines[lines.length - 1] === '') lines.pop();
      return lines;
    }
    const frames = framesOf(heap, bytes.length);
    const texts = [];
    for (let k = 0; k < frames.length; k += FIELDS) {
      texts[frames[k + NUMBER]] = utf8.decode(bytes.subarray(frames[k + TEXT_FROM], frames[k + TEXT_TO]));
    }
    return texts;
  }

  function markChanges() {
    state.changed = new Set();
    if (!state.dump || !state.whole || state.whole.status !== 0) return;
    const f = state.whole.frames;
    for (let i = 0; i < state.dump.texts.length; i++) {
      const before = i < state.whole.count
        ? state.whole.text.slice(f[i * FIELDS + TEXT_FROM], f[i * FIELDS + TEXT_TO]) : undefined;
      if (state.dump.texts[i] !== before) state.changed.add(i);
    }
  }

  async function showPutBack() {
    $('putback').hidden = !state.dump;
    if (!state.dump) {
      refresh();
      return;
    }
    $('dump-name').textContent = state.dump.name;
    if (!state.image || !state.image.bytes || !state.whole || state.whole.status !== 0) {
      state.inserted = null;
      $('changed').textContent = state.image ? `${state.image.name} cannot take a script back: kestrix ` +
        'could not read it.' : 'Choose the image to put it into.';
      $('fit').textContent = '';
      $('putback-messages').hidden = true;
      refresh();
      return;
    }
    const started = performance.now();
    state.inserted = null;
    $('fit').textContent = 'Putting the dump back\u2026';
    refresh();
    const answer = await putBack();
    if (answer.id !== asked) return;  // a later put-back is on its way
    state.inserted = answer;
    timed('putBackMs', started);
    const count = state.changed.size;
    $('changed').textContent = count === 0 ? 'No line is changed.'
      : `${plural(count, 'line', 'lines')} changed (marked in the list).`;
    const lines = state.inserted.err.trim().split('\n');
    $('fit').textContent = state.inserted.status === 0
      ? `It fits: ${lines[lines.length - 1].replace(/^kestrix-image: /, '')}.`
      : 'It cannot go in as it is; kestrix-image says:';
    const messages = state.inserted.status === 0 ? lines.slice(0, -1) : lines;
    $('putback-messages').hidden = messages.length === 0;
    $('putback-messages').textContent = messages.join('\n');
    refresh();
  }

  // --- reading files -----------------------------------------------------

  // For the benchmark: how long the last image took from being chosen to
  // its first rows shown, and the last put-back, in milliseconds.
  function timed(name, started) {
    document.body.dataset[name] = String(performance.now() - started);
  }

  async function readImageFile(file) {
    if (!file) return;
    const started = performance.now();
    state.reading++;
    refresh();
    $('summary').textContent = `Reading ${file.name}\u2026`;
    try {
      const bytes = file.size > MAX_FILE_SIZE ? null : new Uint8Array(await file.arrayBuffer());
      state.image = { name: file.name, size: file.size, bytes, heap: onHeap(bytes, state.image) };
      state.whole = null;
      const early = showFirstRows();
      if (early) {
        timed('shownMs', started);
        await painted();
      }
      sendImage();  // the Worker walks its script while the rest is decoded here
      dumpImage();
      if (!early) timed('shownMs', started);
      timed('wholeMs', started);
    } finally {
      state.reading--;
    }
    showPutBack();
  }

  async function readDumpFile(file) {
    if (!file) return;
    state.reading++;
    refresh();
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const heap = onHeap(bytes, state.dump);
      state.dump = { name: file.name, bytes, heap, texts: dumpTexts(bytes, heap) };
      refresh();
      await painted();  // the marks show while the script goes back in
    } finally {
      state.reading--;
    }
    showPutBack();
  }

  // A character table, read by the core as kestrix-image --table reads it;
  // refused, it says why and the page goes on without one.
  async function readTableFile(file) {
    if (!file) return;
    state.reading++;
    refresh();
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const at = onHeap(bytes, null), name = utf8(file.name);
      const status = core._kestrix_web_table(at, bytes.length, name);
      [at, name].forEach((p) => core._free(p));
      const err = core.UTF8ToString(core._kestrix_web_table_err());
      $('table-note').hidden = false;
      $('table-note').classList.toggle('error', status !== 0);
      if (status !== 0) {
        state.letters = null;
        $('table-note').textContent = err.trim();
      } else {
        const byCode = new Map();
        for (const entry of core.UTF8ToString(core._kestrix_web_table_entries()).split('\n')) {
          const eq = entry.indexOf('=');
          if (eq > 0) byCode.set(Number(entry.slice(0, eq)), entry.slice(eq + 1));
        }
        state.letters = { name: file.name, byCode, bytes };
        $('table-note').textContent = `${file.name}: ${plural(byCode.size, 'letter', 'letters')} ` +
          'shown in the list and read in the dump.';
      }
    } finally {
      state.reading--;
    }
    showPutBack();
  }

  // A dropped file is a table when its first entry reads HEX=TEXT, a dump
  // when it reads as one (or is named .txt), an image otherwise.
  async function readDropped(file) {
    const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
    const start = String.fromCharCode(...head).replace(/^\xEF\xBB\xBF/, '');
    const first = file.size < 65536
      ? (await file.slice(0, 4096).text()).replace(/^\uFEFF/, '').split('\n')
          .find((l) => l.trim() !== '' && !l.startsWith('#'))
      : undefined;
    if (/\.tbl$/i.test(file.name) || (first !== undefined && /^[0-9A-Fa-f]{2}=/.test(first))) {
      return readTableFile(file);
    }
    const text = /\.txt$/i.test(file.name) || start.startsWith(BANNER.slice(0, 16)) || start.startsWith('[') ||
                 (file.size < SMALLEST_IMAGE && !head.includes(0));
    return text ? readDumpFile(file) : readImageFile(file);
  }

  // Applies `action` once the field has not changed for SETTLE_MS.
  function settling(action) {
    let timer = 0;
    return () => {
      clearTimeout(timer);
      timer = setTimeout(action, SETTLE_MS);
    };
  }

  $('file').addEventListener('change', (e) => readImageFile(e.target.files[0]));
  $('dump-file').addEventListener('change', (e) => readDumpFile(e.target.files[0]));
  $('table-file').addEventListener('change', (e) => readTableFile(e.target.files[0]));
  $('last-line').addEventListener('input', settling(dumpImage));
  $('last-line').addEventListener('change', dumpImage);
  $('filter').addEventListener('input', () => {
    if (!state.run) return;
    refresh();
  });
  $('save-letters').addEventListener('click', () => {
    const at = onHeap(state.run.bytes, null);
    const shown = core._kestrix_web_show(at, state.run.bytes.length);
    const bytes = core.HEAPU8.slice(shown, shown + core._kestrix_web_show_size());
    core._free(at);
    download(withLineEnds(bytes), `${stem()}-dump-letters.txt`, 'text/plain');
  });
  $('save').addEventListener('click', () => download(withLineEnds(state.run.bytes), `${stem()}-dump.txt`,
                                                     'text/plain'));
  $('save-shown').addEventListener('click', () => {
    const text = state.shown.map((i) => `${lineOf(state.run, i)}\n`).join('');
    download(withLineEnds(new TextEncoder().encode(text)), `${stem()}-shown.txt`, 'text/plain');
  });
  $('keep-tree').addEventListener('change', showPutBack);
  $('room-to').addEventListener('input', settling(showPutBack));
  $('save-image').addEventListener('click', () => download(state.inserted.image, outName(),
                                                           'application/octet-stream'));
  $('save-offsets').addEventListener('click', () => download(state.inserted.offsets,
                                                             `${stem()}-offsets.csv`, 'text/csv'));
  list.addEventListener('scroll', render);
  new ResizeObserver(() => state.run && layout(topLine())).observe(list);

  // A file dropped anywhere on the page is the page's, not the browser's.
  const drop = $('drop');
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    for (const file of e.dataTransfer.files) await readDropped(file);
  });
  document.body.dataset.ready = 'yes';  // for the tests: the core is loaded
})();
