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
    wholeAsked: null,  // that dump, when the Worker is making it: a promise
    run: null,       // the dump shown and saved (kestrix IMAGE LINES)
    dump: null,      // { name, file, bytes, heap, texts, placeAt }: the chosen edited dump
    inserted: null,  // the last put-back: { status, err, image, offsets }
    shown: [],       // indices of the lines that pass the filter
    changed: new Set(),  // lines the dump holds other text for, of those the image has
    failed: new Map(),   // lines the put-back named an error on: line -> its messages
    tops: null,      // each shown row's top, and the end's; null while every row is one line
    metrics: { line: 20, char: 8, perRow: 80, narrow: false },
    reading: 0,      // files being read or decoded; the saves wait for them
    letters: null,   // { name, byCode }: the chosen character table, letter by code
    survey: null,    // { text }: kestrix-image --survey's plan of the image
    plan: null,      // { name, fromFile, lines: [{ option, note, ticked }] }: what the put-back follows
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
  // A dump of a 2 MiB image is 3 MB: its frames are found in a task of
  // their own, so that no task holds up the page for long.
  const SPLIT_BYTES = 1 << 18;
  let runs = 0;  // the last run asked for: an older one's answer is dropped (null)
  async function runKestrix(lines) {
    const mine = ++runs;
    const held = state.image.bytes ? state.image.bytes.length : 0;
    const name = utf8(state.image.name), count = utf8(lines);
    const status = core._kestrix_web_run(state.image.heap, held, state.image.size, name, count);
    [name, count].forEach((p) => core._free(p));
    const out = core._kestrix_web_out(), size = core._kestrix_web_out_size();
    const bytes = core.HEAPU8.slice(out, out + size);
    const err = core.UTF8ToString(core._kestrix_web_err()), cut = core._kestrix_web_cut_line();
    let frames;
    if (size > SPLIT_BYTES) {
      await painted();
      if (mine !== runs) return null;
      const copy = onHeap(bytes, null);  // the run's own output may be another's by now
      frames = framesOf(copy, size);
      core._free(copy);
    } else {
      frames = framesOf(out, size);
    }
    return dumpOf({ status, bytes, frames, err, cut });
  }

  // A run's answer as the page keeps it. Its text is decoded from its bytes
  // when first asked for, by a search or a comparison: a 2 MiB image's
  // dump is 3 MB, and the rows in view need only their own few bytes.
  function dumpOf({ status, bytes, frames, err, cut }) {
    let text = null;
    return {
      status,
      bytes,
      get text() {
        if (text === null) text = latin1.decode(bytes);
        return text;
      },
      decoded: () => text !== null,
      frames,
      count: status === 0 ? frames.length / FIELDS : 0,
      err,
      cut,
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
    const part = r.decoded() ? (from, to) => r.text.slice(from, to)
                             : (from, to) => latin1.decode(r.bytes.subarray(from, to));
    return {
      number: part(f[LINE_FROM] + 1, f[NUMBER_TO]),
      offset: part(f[OFFSET_FROM], f[TEXT_FROM] - 2),
      text: part(f[TEXT_FROM], f[TEXT_TO]),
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
  // not in each put-back; then it is surveyed, as kestrix-image --survey
  // does, for the plan shown beside it. The Worker dumps it whole before
  // that, while the page shows its first rows: state.wholeAsked is that
  // dump to come, or null when the page makes it itself.
  let imagesSent = 0, wholeWanted = null;
  function sendImage() {
    if (wholeWanted) wholeWanted.resolve(null);  // an older image's dump: no longer waited for
    wholeWanted = null;
    state.survey = null;
    state.wholeAsked = null;
    if (!state.plan || !state.plan.fromFile) state.plan = null;
    if (state.image.bytes) walkImage(++imagesSent);
    showSurvey();
  }
  function walkImage(imageId) {
    if (worker) {
      state.wholeAsked = new Promise((resolve) => { wholeWanted = { imageId, resolve }; });
      worker.postMessage({ image: state.image.bytes, imageName: state.image.name, imageId });
      return;
    }
    core.HEAPU8.set(state.image.bytes, core._kestrix_web_original_at(state.image.bytes.length));
    const name = utf8(state.image.name);
    core._kestrix_web_walk_original(name);
    core._free(name);
    surveyed({ imageId, survey: core.UTF8ToString(core._kestrix_web_survey()) });
  }
  if (worker) {
    worker.addEventListener('message', (e) => {
      if (e.data.survey !== undefined) surveyed(e.data);
      if (e.data.dumped && wholeWanted && e.data.dumped.imageId === wholeWanted.imageId) {
        wholeWanted.resolve(dumpOf(e.data.dumped));
      }
    });
  }
  function surveyed({ imageId, survey }) {
    if (imageId !== imagesSent || survey === '') return;
    state.survey = { text: survey };
    if (!state.plan) state.plan = planOf(survey, `the survey of ${state.image.name}`, false);
    showSurvey();
  }

  function putBack() {
    const request = {
      id: ++asked,
      dump: state.dump.bytes,
      dumpName: state.dump.name,
      keepTree: $('keep-tree').checked,
      roomTo: $('room-to').value.trim(),
      fill: Number($('fill').value),
      outName: outName(),
      table: state.letters ? { bytes: state.letters.bytes, name: state.letters.name } : null,
      plan: planText(),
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
    const plan = [request.plan ? request.plan.text : '', request.plan ? request.plan.name : ''].map(utf8);
    core._kestrix_web_plan(plan[0], plan[1]);
    plan.forEach((p) => core._free(p));
    core.HEAPU8.set(request.dump, core._kestrix_web_dump_at(request.dump.length));
    const status = core._kestrix_web_insert(names[0], request.keepTree ? 1 : 0, names[1],
                                            request.fill, names[2]);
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

  // --- the plan ------------------------------------------------------------

  // A plan's options, one a line, with the comment after each: from the
  // survey, each to be ticked, or from a plan file, all ticked.
  function planOf(text, name, fromFile) {
    const lines = [];
    for (const raw of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
      const [option, ...note] = raw.split('#');
      if (option.trim() === '') continue;
      lines.push({ option: option.trim(), note: note.join('#').trim(), ticked: fromFile });
    }
    return { name, fromFile, lines };
  }

  // The ticked lines, as a plan kestrix-image --plan reads: under the
  // page's own fields, as under its command line.
  function planText() {
    if (!state.plan) return null;
    const text = state.plan.lines.filter((l) => l.ticked).map((l) => `${l.option}\n`).join('');
    return text === '' ? null : { text, name: state.plan.name };
  }

  // What the survey found, and the plan's lines to tick. The room and its
  // fill go into the fields when ticked, where the translator sees them.
  function showSurvey() {
    const box = $('survey');
    box.hidden = !state.survey && !(state.plan && state.plan.fromFile);
    $('save-plan').disabled = !state.survey;
    if (box.hidden) return;
    $('survey-name').textContent = state.image ? state.image.name : 'the image';
    const facts = $('survey-facts');
    facts.replaceChildren();
    for (const line of state.survey ? state.survey.text.split('\n') : []) {
      if (!line.startsWith('# ') || line.startsWith('# kestrix-image plan')) continue;
      const item = document.createElement('li');
      item.textContent = line.slice(2);
      facts.appendChild(item);
    }
    $('plan-legend').textContent = state.plan && state.plan.fromFile
      ? `For the put-back, from ${state.plan.name}` : 'For the put-back, from the survey';
    const lines = $('plan-lines');
    lines.replaceChildren();
    for (const line of state.plan ? state.plan.lines : []) {
      const label = document.createElement('label');
      label.className = 'check';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = line.ticked;
      box.addEventListener('change', () => tick(line, box.checked));
      const code = document.createElement('code');
      code.textContent = line.option;
      label.append(box, code, line.note ? ` (${line.note})` : '');
      lines.appendChild(label);
    }
  }

  function tick(line, ticked) {
    line.ticked = ticked;
    const option = line.option.split(/\s+/)[0];
    if (option === 'room-to' || option === 'fill') {
      for (const other of state.plan.lines) {
        if (/^(room-to|fill)\s/.test(other.option)) other.ticked = ticked;
      }
      const room = state.plan.lines.find((l) => l.option.startsWith('room-to'));
      const fill = state.plan.lines.find((l) => l.option.startsWith('fill'));
      $('room-to').value = ticked && room ? room.option.split(/\s+/)[1] : '';
      if (fill) $('fill').value = ticked ? fill.option.split(/\s+/)[1] : '0x00';
      showSurvey();
    }
    showPutBack();
  }

  // --- the dump shown ----------------------------------------------------

  // Made once, here: the first number formatted sets up the browser's
  // locale data, which would otherwise hold up the first rows by 20 ms.
  const grouping = new Intl.NumberFormat('en-US');
  const grouped = (n) => grouping.format(n);
  const plural = (n, one, many) => `${grouped(n)} ${n === 1 ? one : many}`;

  async function dumpImage() {
    if (!state.image) return;
    const lines = $('last-line').value.trim();
    if (!state.whole) {
      const image = state.image;
      const whole = await (state.wholeAsked || runKestrix('-1'));
      if (!whole || state.image !== image) return;  // another image, or another run, came first
      if (!state.whole) {
        state.whole = whole;
        // Laid out in a task of its own, as the Worker's answer already is.
        if (!state.wholeAsked) await painted();
      }
    }
    const run = lines === '' ? state.whole : await runKestrix(lines);
    if (!run) return;
    state.run = run;
    $('note').hidden = state.run.err === '';
    $('note').textContent = state.run.err.trim();
    $('message').hidden = state.run.status === 0;
    $('message').textContent = state.run.status === 0 ? '' : state.run.text;
    refresh();
    document.body.dataset.lastLine = lines;  // for the tests: the field's value is applied
  }

  // What refresh() worked out last, and from what: a 2 MiB image's 33,000
  // lines are compared and filtered again only when what they rest on
  // changed, not on every refresh.
  const derived = { changes: [], failed: [], filter: [] };
  function changed(memo, inputs) {
    if (memo.length === inputs.length && inputs.every((x, k) => x === memo[k])) return false;
    memo.splice(0, memo.length, ...inputs);
    return true;
  }

  // What the page shows, worked out from the state alone: which lines an
  // edit changed, the rows that pass the filter (laid out and drawn with
  // their marks), and which controls may be used. Every change ends here.
  function refresh() {
    if (changed(derived.changes, [state.dump, state.whole])) markChanges();
    if (changed(derived.failed, [state.inserted, state.dump])) markFailures();
    if (!state.run) render();
    else if (changed(derived.filter, [state.run, $('filter').value, state.letters, state.changed,
                                      state.failed])) {
      applyFilter();
    }
    else {
      $('summary').textContent = summary();
      render();
    }
    enableControls();
  }

  // The first rows of a new image, from a dump of its first lines only; the
  // whole dump follows in the next task. False when that dump is the whole
  // answer already (the image was refused, or holds no more lines).
  async function showFirstRows() {
    const first = await runKestrix(FIRST_ROWS);
    if (!first || first.status !== 0 || first.cut >= 0 || first.count <= Number(FIRST_ROWS)) return false;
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
      state.shown = [];
      for (let i = 0; i < state.run.count; i++) state.shown.push(i);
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

  // How many lines `text` takes wrapped at `width` characters, as the list
  // wraps it on narrow screens: between words, a word moving down whole,
  // and only a word longer than the line broken inside; spaces at a line's
  // end hang past it. Greedy, so a narrower width never takes fewer lines.
  function wrappedLines(text, width) {
    let lines = 1, used = 0;
    for (const piece of text.match(/\S+\s*|\s+/g) || []) {
      const word = piece.trimEnd().length;
      if (used > 0 && used + word > width) {
        lines++;
        used = 0;
      }
      if (word > width) {
        lines += Math.ceil(word / width) - 1;
        used = word % width;
      } else {
        used += word;
      }
      used += piece.length - word;  // the spaces after it
    }
    return lines;
  }

  // A row: one line, or two for an edited line (its new text, then the
  // image's old one). On narrow screens the texts wrap under the number
  // and offset, so a row is as many lines as they need.
  function rowLines(i) {
    const edited = state.changed.has(i);
    if (!state.metrics.narrow) return edited ? 2 : 1;
    const shown = rowTexts(i);
    let lines = 1 + wrappedLines(shown.text, state.metrics.perRow);
    if (edited) lines += wrappedLines(shown.was, state.metrics.perRow);
    return lines;
  }

  // What a row shows: the dump's text for an edited line, and the image's
  // as it was; the image's text for any other.
  function rowTexts(i) {
    const image = inLetters(framedParts(state.run, i).text);
    const badges = (state.failed.has(i) ? 'error   ' : '') + (state.changed.has(i) ? 'edited   ' : '');
    if (!state.changed.has(i)) return { text: badges + image };
    return { text: badges + state.dump.texts[i], was: `was: ${image}` };
  }

  // The line at the top of the view, to keep there when rows change.
  function topLine() {
    if (state.shown.length === 0) return -1;
    return state.shown[Math.min(rowAt(list.scrollTop), state.shown.length - 1)];
  }

  // A shown row's top (k the row's place among them, the end's too). While
  // every row is one line, the common case, it is worked out, not looked
  // up: a 2 MiB image's 33,000 rows need no table then.
  function topOf(k) {
    return state.tops ? state.tops[k] : k * state.metrics.line;
  }

  function rowAt(y) {
    if (!state.tops) return Math.min(Math.max(0, Math.floor(y / state.metrics.line)), state.shown.length);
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
    state.tops = null;
    if (state.metrics.narrow || state.changed.size !== 0) {
      state.tops = new Float64Array(state.shown.length + 1);
      for (let k = 0; k < state.shown.length; k++) {
        state.tops[k + 1] = state.tops[k] + rowLines(state.shown[k]) * state.metrics.line;
      }
    }
    spacer.style.height = `${topOf(state.shown.length)}px`;
    let k = 0;
    if (keepLine >= 0) {
      while (k < state.shown.length && state.shown[k] < keepLine) k++;
    }
    list.scrollTop = k < state.shown.length ? topOf(k) : 0;
    render();
  }

  function render() {
    list.querySelectorAll('.row').forEach((r) => r.remove());
    list.hidden = !state.run;
    $('empty').hidden = !!state.run;
    if (!state.run || state.shown.length === 0) return;
    const first = Math.max(0, rowAt(list.scrollTop) - 5);
    const rows = document.createDocumentFragment();
    for (let k = first; k < state.shown.length && topOf(k) < list.scrollTop + list.clientHeight + 200; k++) {
      const i = state.shown[k];
      const p = framedParts(state.run, i);
      const edited = state.changed.has(i), failed = state.failed.has(i);
      const row = document.createElement('div');
      row.className = `row${k % 2 ? ' odd' : ''}${i === state.run.cut ? ' cut' : ''}` +
                      `${edited ? ' changed' : ''}${failed ? ' failed' : ''}`;
      row.setAttribute('role', 'listitem');
      // Its place in the whole list, not among the few rows that exist.
      row.setAttribute('aria-setsize', String(state.shown.length));
      row.setAttribute('aria-posinset', String(k + 1));
      row.style.top = `${topOf(k)}px`;
      row.style.height = `${topOf(k + 1) - topOf(k)}px`;
      row.dataset.line = String(i);
      for (const [cls, value] of [['number', p.number], ['offset', p.offset]]) {
        const cell = document.createElement('span');
        cell.className = cls;
        cell.textContent = value;
        row.appendChild(cell);
      }
      const text = document.createElement('span');
      text.className = 'text';
      // The marks are words as well as colours, read out with the row.
      for (const [shown, badge] of [[failed, 'error'], [edited, 'edited']]) {
        if (!shown) continue;
        const mark = document.createElement('span');
        mark.className = 'badge';
        mark.textContent = badge;
        text.appendChild(mark);
      }
      text.appendChild(document.createTextNode(edited ? state.dump.texts[i] : inLetters(p.text)));
      row.appendChild(text);
      if (edited) {
        const was = document.createElement('span');
        was.className = 'was';
        was.textContent = rowTexts(i).was;
        row.appendChild(was);
      }
      if (failed) row.title = state.failed.get(i).join('\n');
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

  // Only what an image makes usable is live: the fields, the line ends and
  // the saves wait for one, and the saves for every file being read.
  function enableControls() {
    const shown = state.run !== null;
    $('last-line').disabled = !shown;
    $('filter').disabled = !shown;
    document.querySelector('.line-ends').disabled = !shown;
    const ready = state.reading === 0 && shown;
    const save = $('save');
    save.disabled = !ready;
    // A refused image's message is worth saving, but it is not the page's
    // main action then.
    save.classList.toggle('second', shown && state.run.status !== 0);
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
    $('reread').disabled = state.reading !== 0 || !state.dump;
    $('next-error').hidden = state.failed.size === 0;
  }

  // --- the edited dump ---------------------------------------------------

  // The texts of a dump's framed lines, by number, or of a plain script's
  // lines, to tell which lines an edit changed; and where a line of the
  // file stands (its script line, and the column its text begins at), to
  // name the script's place in the put-back's messages. The core tells a
  // dump from a plain script and finds the frames, as kestrix-image does.
  function dumpTexts(bytes, heap) {
    const utf8 = new TextDecoder('utf-8');
    if (!core._kestrix_web_is_dump(heap, bytes.length)) {
      const lines = utf8.decode(bytes).replace(/^\uFEFF/, '').split('\n').map((l) => l.replace(/\r$/, ''));
      if (lines.length && lines[lines.length - 1] === '') lines.pop();
      const placeAt = (fileLine) =>
        (fileLine >= 1 && fileLine <= lines.length ? { line: fileLine - 1, column: 1 } : null);
      return { texts: lines, placeAt };
    }
    const frames = framesOf(heap, bytes.length);
    // When every byte decoded to one character (a dump in 7-bit bytes, as
    // kestrix writes one), a byte's index is its character's, and the texts
    // are sliced from one decode of the whole file; otherwise each text is
    // decoded on its own. A 2 MiB image's dump has 33,000.
    const whole = utf8.decode(bytes);
    const text = whole.length === bytes.length ? (from, to) => whole.slice(from, to)
                                               : (from, to) => utf8.decode(bytes.subarray(from, to));
    const texts = [];
    for (let k = 0; k < frames.length; k += FIELDS) {
      texts[frames[k + NUMBER]] = text(frames[k + TEXT_FROM], frames[k + TEXT_TO]);
    }
    let places = null;  // worked out for the first message that names a place, if one does
    const placeAt = (fileLine) => (places = places || framePlaces(bytes, frames)).get(fileLine);
    return { texts, placeAt };
  }

  // Each framed line's script line and the column its text begins at, by
  // its line in the file.
  function framePlaces(bytes, frames) {
    const places = new Map();
    let fileLine = 1, newline = bytes.indexOf(10);  // the file line of the next frame, and its end
    for (let k = 0; k < frames.length; k += FIELDS) {
      while (newline >= 0 && newline < frames[k + LINE_FROM]) {
        fileLine++;
        newline = bytes.indexOf(10, newline + 1);
      }
      // The frame before the text is "[NNNN][0xHHHHHH][", one column a byte.
      places.set(fileLine, { line: frames[k + NUMBER], column: frames[k + TEXT_FROM] - frames[k + LINE_FROM] + 1 });
    }
    return places;
  }

  function markChanges() {
    state.changed = new Set();
    if (!state.dump || !state.whole || state.whole.status !== 0) return;
    const f = state.whole.frames, text = state.whole.text;
    const lines = Math.min(state.dump.texts.length, state.whole.count);
    for (let i = 0; i < lines; i++) {
      const before = text.slice(f[i * FIELDS + TEXT_FROM], f[i * FIELDS + TEXT_TO]);
      if (state.dump.texts[i] !== undefined && state.dump.texts[i] !== before) state.changed.add(i);
    }
  }

  // The put-back's messages in the page's words: its controls' names, not
  // the command line's options, and "this page" for the tool.
  const PAGE_WORDS = [
    [/^kestrix-image: /, ''],
    [/--room-to (0x[0-9A-F]+) --fill (0x[0-9A-F]+)/g, 'room to grow up to $1, with free bytes holding $2,'],
    [/--room-to (0x[0-9A-F]+)/g, 'room to grow up to $1'],
    [/add --fill (0x[0-9A-F]+)/g, 'choose free bytes holding $1'],
    [/, or give --script-lines/g, ''],
    [/; give --script-lines N, the number of lines of the whole script, or run --survey to see what the image holds/g,
     ': this page cannot put a script back into it'],
    [/ of --script-lines/g, ' given'],
    [/--keep-tree/g, '"keep the code tree"'],
    [/kestrix-image/g, 'this page'],
  ];
  function inPageWords(line) {
    return PAGE_WORDS.reduce((text, [from, to]) => text.replace(from, to), line);
  }

  // "NAME:LINE:COLUMN: what": the place in the dump's own file, and the
  // script's line and column there, for the list's marks.
  function placeOf(message) {
    const m = /^(.*?):(\d+):(\d+): /.exec(message);
    if (!m || !state.dump || m[1] !== state.dump.name) return null;
    const at = state.dump.placeAt(Number(m[2]));
    return at ? { line: at.line, column: Math.max(1, Number(m[3]) - at.column + 1) } : null;
  }

  const four = (n) => String(n).padStart(4, '0');

  // The lines the last put-back's errors name, with their messages.
  function markFailures() {
    const failed = new Map();
    const mark = (line, message) => {
      if (!failed.has(line)) failed.set(line, []);
      failed.get(line).push(message);
    };
    // None before and none now keeps the same (empty) map: no new layout.
    const done = () => { if (failed.size !== 0 || state.failed.size !== 0) state.failed = failed; };
    if (!state.inserted || state.inserted.status === 0) return done();
    for (const message of state.inserted.err.split('\n')) {
      const at = placeOf(message.replace(/^kestrix-image: /, ''));
      if (at) mark(at.line, message);
      // A script too long: the lines that grew most are where to shorten it.
      const grew = /the lines that grew most: (.*)$/.exec(message);
      for (const m of grew ? grew[1].matchAll(/line (\d+) \(\+/g) : []) mark(Number(m[1]), message);
    }
    return done();
  }

  // What to do about a script too long for its room.
  function nextSteps(lines) {
    const over = lines.map((l) => /, ([\d,]+) bytes? past 0x[0-9A-F]+/.exec(l)).find((m) => m);
    if (!over) return [];
    return [`Next: shorten it by ${over[1]} ${over[1] === '1' ? 'byte' : 'bytes'}, the lines that grew ` +
            'most first (marked in the list), or give the image room to grow up to an offset past its ' +
            'script where the bytes are free.'];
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
      showMessages([]);
      refresh();
      return;
    }
    const started = performance.now();
    state.inserted = null;
    $('fit').textContent = 'Putting the dump back\u2026';
    $('working').hidden = false;
    showMessages([]);
    refresh();
    const answer = await putBack();
    if (answer.id !== asked) return;  // a later put-back is on its way
    $('working').hidden = true;
    state.inserted = answer;
    refresh();
    timed('putBackMs', started);
    $('changed').textContent = changedText();
    const lines = state.inserted.err.trim().split('\n').filter((l) => l !== '');
    const fits = state.inserted.status === 0;
    $('fit').textContent = fits
      ? `It fits: ${inPageWords(lines[lines.length - 1])}.`
      : `It cannot go in as it is: ${plural(lines.filter((l) => !isWarning(l)).length, 'error', 'errors')}` +
        (state.failed.size ? ', marked in the list' : '') + '.';
    showMessages((fits ? lines.slice(0, -1) : lines).map((l) => ({
      kind: isWarning(l) ? 'warning' : fits ? 'note' : 'error',
      text: withScriptPlace(inPageWords(l).replace(/^warning: /, '')),
    })).concat(fits ? [] : nextSteps(lines).map((text) => ({ kind: 'note', text }))));
    refresh();
  }

  const isWarning = (line) => /^kestrix-image: warning: /.test(line);

  // How many lines the dump changes, of those the image has; and what is
  // odd about it: lines past the image's, or none of the image's offsets.
  function changedText() {
    const count = state.changed.size, theirs = state.whole.count, ours = state.dump.texts.length;
    let text = count === 0 ? 'No line is changed.'
      : `${plural(count, 'line', 'lines')} of ${grouped(theirs)} changed (marked in the list).`;
    if (ours > theirs) {
      text += ` The dump has ${plural(ours, 'line', 'lines')}, ${grouped(ours - theirs)} more than the image:` +
              ' was it made from another image?';
    }
    return text;
  }

  // "dump.txt:7:23: ..." with the script's own place too:
  // "dump.txt:7:23 (line 0005, column 5): ...".
  function withScriptPlace(message) {
    const at = placeOf(message);
    if (!at) return message;
    return message.replace(/^(.*?:\d+:\d+): /, `$1 (line ${four(at.line)}, column ${at.column}): `);
  }

  // The put-back's findings, each as what it is: an error, a warning, a note.
  function showMessages(messages) {
    const box = $('putback-messages');
    box.replaceChildren();
    box.hidden = messages.length === 0;
    if (messages.length === 0) return;
    const items = document.createElement('ul');
    items.className = 'messages';
    for (const { kind, text } of messages) {
      const item = document.createElement('li');
      item.className = kind;
      if (kind !== 'note') {
        const label = document.createElement('span');
        label.className = 'kind';
        label.textContent = kind === 'error' ? 'Error: ' : 'Warning: ';
        item.appendChild(label);
      }
      item.appendChild(document.createTextNode(text));
      items.appendChild(item);
    }
    box.appendChild(items);
  }

  // Brings the next line with an error into view, after the one in view.
  function nextError() {
    const lines = [...state.failed.keys()].sort((a, b) => a - b);
    if (lines.length === 0) return;
    const top = topLine();
    const next = lines.find((i) => i > top) ?? lines[0];
    if (!state.shown.includes(next)) {
      $('filter').value = '';
      refresh();
    }
    const k = state.shown.indexOf(next);
    if (k >= 0) list.scrollTop = topOf(k);
    render();
    list.focus();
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
      const before = state.image;
      state.image = { name: file.name, size: file.size, bytes, heap: 0 };
      state.whole = null;
      if (worker) sendImage();  // first: the Worker dumps and walks it while its first rows are shown
      state.image.heap = onHeap(bytes, before);
      const early = await showFirstRows();
      if (early) {
        timed('shownMs', started);
        await painted();
      }
      if (!worker) sendImage();
      await dumpImage();
      if (!early) timed('shownMs', started);
      timed('wholeMs', started);
      // Its text is decoded in a task of its own while the translator looks,
      // not in a search's or an edited dump's.
      const whole = state.whole;
      if (whole) setTimeout(() => whole.text, 0);
    } finally {
      state.reading--;
    }
    showPutBack();
  }

  // Read every time it is chosen (the field is emptied after, so choosing
  // the same file again is a change), and again on "Read the dump again":
  // through the handle a drop gave, which reads the file as it is now, or
  // the file chosen, which some browsers will not read once it changed.
  async function readDumpFile(file, handle = null) {
    if (!file && !handle) return;
    state.reading++;
    refresh();
    let now = null, bytes = null;
    try {
      now = handle ? await handle.getFile() : file;
      bytes = new Uint8Array(await now.arrayBuffer());
    } catch (e) {
      bytes = null;  // refused: said below
    }
    $('reread-note').hidden = bytes !== null;
    if (bytes === null) {
      $('reread-note').textContent = `The browser would not read ${(file || state.dump).name} again ` +
        '(it may have changed since it was chosen): choose it again.';
      state.reading--;
      refresh();
      return;
    }
    try {
      const heap = onHeap(bytes, state.dump);
      state.dump = { name: now.name, file: now, handle, bytes, heap, ...dumpTexts(bytes, heap) };
      await painted();  // the marks are worked out in a task of their own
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

  // A plan, as kestrix-image --survey writes and --plan reads: its
  // options, all ticked, in place of the survey's.
  async function readPlanFile(file) {
    if (!file) return;
    state.plan = planOf(await file.text(), file.name, true);
    $('plan-note').hidden = false;
    $('plan-note').textContent = `${file.name}: ${plural(state.plan.lines.length, 'option', 'options')}` +
      ', used as kestrix-image --plan uses them, under the fields above.';
    showSurvey();
    showPutBack();
  }

  // A dropped file is a plan when its first option line names one of a
  // plan's options, a table when its first entry reads HEX=TEXT, a dump
  // when it reads as one (or is named .txt), an image otherwise.
  async function readDropped(file, handle) {
    const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
    const start = String.fromCharCode(...head).replace(/^\xEF\xBB\xBF/, '');
    const first = file.size < 65536
      ? (await file.slice(0, 4096).text()).replace(/^\uFEFF/, '').split('\n')
          .find((l) => l.trim() !== '' && !l.startsWith('#'))
      : undefined;
    if (first !== undefined && /^(script-lines|room-to|fill|pointer-table|pointer-split|keep-tree|new-tree|table)(\s|$)/
      .test(first.trim())) {
      return readPlanFile(file);
    }
    if (/\.tbl$/i.test(file.name) || (first !== undefined && /^[0-9A-Fa-f]{2}=/.test(first))) {
      return readTableFile(file);
    }
    const text = /\.txt$/i.test(file.name) || start.startsWith(BANNER.slice(0, 16)) || start.startsWith('[') ||
                 (file.size < SMALLEST_IMAGE && !head.includes(0));
    return text ? readDumpFile(file, await handle) : readImageFile(file);
  }

  // Applies `action` once the field has not changed for SETTLE_MS.
  function settling(action) {
    let timer = 0;
    return () => {
      clearTimeout(timer);
      timer = setTimeout(action, SETTLE_MS);
    };
  }

  // Each choice is read, the same file again too: the field is emptied
  // once it has handed its file over.
  const chosen = (read) => (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    read(file);
  };
  $('file').addEventListener('change', chosen(readImageFile));
  $('dump-file').addEventListener('change', chosen(readDumpFile));
  $('table-file').addEventListener('change', chosen(readTableFile));
  $('plan-file').addEventListener('change', chosen(readPlanFile));
  $('save-plan').addEventListener('click', () => download(new TextEncoder().encode(state.survey.text),
                                                         `${stem()}-plan.txt`, 'text/plain'));
  $('reread').addEventListener('click', () => readDumpFile(state.dump.file, state.dump.handle));
  $('next-error').addEventListener('click', nextError);
  $('fill').addEventListener('change', () => $('room-to').value.trim() !== '' && showPutBack());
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
    // A handle (where the browser gives one) reads the file again as it is
    // then; it must be asked for while the drop is being handled.
    const items = [...e.dataTransfer.items].filter((item) => item.kind === 'file');
    const handles = items.map((item) => (item.getAsFileSystemHandle
      ? item.getAsFileSystemHandle().catch(() => null) : Promise.resolve(null)));
    const files = [...e.dataTransfer.files];
    for (let k = 0; k < files.length; k++) await readDropped(files[k], handles[k] || null);
  });
  // Installed, or opened again with no network: the service worker keeps
  // the page's own files (a page opened from file:// has none).
  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('offline.js').catch(() => {});
  }
  enableControls();
  document.body.dataset.ready = 'yes';  // for the tests: the core is loaded
})();
