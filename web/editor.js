// Editing in the page: a row's text opened in place (Enter or a double
// click; Escape cancels, Enter keeps), its bytes checked as typed with the
// put-back's own reading, the meter of the bytes left as the script now
// stands, undo and redo, find and replace, the count of lines edited and
// the filter by edited, unedited and error rows, the edits kept in the
// browser's storage and offered back when the same image is opened again.
//
// The edits (edits.js) are the one state that the page's edits and a dump
// chosen from disk meet in: a chosen dump's lines are taken in as edits,
// and the dump put back and saved is the image's own dump with the edited
// texts in place (byte for byte what kestrix would print for them).
'use strict';

// eslint-disable-next-line no-unused-vars
function pageEditor(page) {
  const { core, state, $ } = page;
  const list = $('list');
  const FIELDS = 7, LINE_FROM = 0, OFFSET_FROM = 3, TEXT_FROM = 4, TEXT_TO = 5;
  const MEASURE_SLICE = 8192;  // lines measured in one task
  const GREW_MOST = 5;  // lines marked "grew most", as many as the put-back names
  const utf8 = new TextEncoder();

  const ed = {
    whole: null,     // the dump the edits are of (the image's whole dump)
    lines: 0,        // the script's lines (the survey's, or the dump's)
    edits: null,     // KestrixEdits over them
    key: null,       // the image's checksum, the edits' key in storage
    keeper: null,    // writes the edits as they are made
    offer: null,     // kept edits of this image, not yet taken up: { lines, savedAt, name }
    kept: '',        // what the page says of the keeping
    taken: null,     // the chosen dump whose lines were taken in last
    open: null,      // { line, input, box }: the row being edited
    current: -1,     // the row Enter opens
    code: null,      // the meter: { meter, exact } (exact: the put-back's last figure)
    was: null,       // each script line's bytes in the image, which "grew most" is against
    script: null,    // the script's lines and end that the meter was made for
    verdict: null,   // the put-back's answer that the meter last took
    asking: false,   // "Clear all edits" asks first: its question is shown
    grewTyped: false,  // the "grew most" marks are the meter's, from a line being typed
    failedKeep: false,
    keepAsked: null,  // { draft }: edits to keep once the checksum is worked out
  };
  const store = KestrixEditStore.store();

  // --- the core: a line checked and measured ------------------------------

  function withText(text, fn) {
    const size = core.lengthBytesUTF8(text);
    const at = core._malloc(size + 1);
    core.stringToUTF8(text, at, size + 1);
    try {
      return fn(at, size);
    } finally {
      core._free(at);
    }
  }

  // Sliced from the dump's text, decoded once (7-bit: a byte is a character).
  const imageText = (i) => ed.whole.text.slice(ed.whole.frames[i * FIELDS + TEXT_FROM],
                                               ed.whole.frames[i * FIELDS + TEXT_TO]);
  // Line i's offset in the image, its row's hex digits read in place, after
  // the "0x" and before the "][" of its text (no string made of each: the
  // "grew most" marks read all 33,000 of a 2 MiB image's).
  function offsetOf(i) {
    const f = ed.whole.frames, b = ed.whole.bytes;
    let at = 0;
    for (let k = f[i * FIELDS + OFFSET_FROM] + 2; k < f[i * FIELDS + TEXT_FROM] - 2; k++) {
      const c = b[k] | 0x20;  // 0x20: a lower-case letter
      at = at * 16 + (c <= 0x39 ? c - 0x30 : c - 0x57);
    }
    return at;
  }

  // What the put-back will say of line `line` with `text`, at the place
  // typed: [{ kind, text, column }], and its coded bytes.
  function check(line, text) {
    const name = dumpName();
    return withText(name, (nameAt) => withText(text, (at, size) => {
      core._kestrix_web_check_line(line, offsetOf(line), at, size, nameAt);
      const said = core.UTF8ToString(core._kestrix_web_check_said());
      const found = said.split('\n').filter((l) => l !== '').map((l) => {
        const [kind, message] = l.split('\t');
        const m = /^.*?:\d+:(\d+): (.*)$/.exec(message);
        // The column in the dump's line, less its frame: the column typed.
        const frame = ed.whole.frames[line * FIELDS + TEXT_FROM] - ed.whole.frames[line * FIELDS + LINE_FROM];
        return { kind, text: m ? m[2] : message, column: m ? Number(m[1]) - frame : 0 };
      });
      return { found, bytes: core._kestrix_web_check_bytes() };
    }));
  }

  // The meter from scratch: the code tree of `file` (the image, or the
  // last put-back's), and each line of the dump `bytes` (framed as
  // `frames` says) measured with it, a slice a task.
  async function measure(file, bytes, frames) {
    const fileAt = core._malloc(file.length);
    core.HEAPU8.set(file, fileAt);
    const textStart = core._kestrix_web_meter_code(fileAt, file.length);
    core._free(fileAt);
    if (textStart === 0) return null;
    const lines = Math.min(ed.lines, frames.length / FIELDS);
    const dumpAt = core._malloc(bytes.length), framesAt = core._malloc(frames.length * 4);
    core.HEAPU8.set(bytes, dumpAt);
    core.HEAPU32.set(frames, framesAt >> 2);
    const out = core._malloc(Math.max(1, MEASURE_SLICE * 4));
    const measured = new Uint32Array(lines);
    for (let from = 0; from < lines; from += MEASURE_SLICE) {
      const to = Math.min(lines, from + MEASURE_SLICE);
      core._kestrix_web_meter_measure(dumpAt, framesAt, from, to, out);
      measured.set(core.HEAPU32.subarray(out >> 2, (out >> 2) + (to - from)), from);
      if (to < lines) await new Promise((r) => setTimeout(r, 0));
    }
    [dumpAt, framesAt, out].forEach((p) => core._free(p));
    return { textStart, bytes: measured };
  }

  // Each of the script's lines' bytes in the image, from the offset its row
  // gives to the next one's (the last's to the script's end): what the
  // put-back weighs a line's growth against.
  function imageBytes(end) {
    const bytes = new Uint32Array(ed.lines);
    for (let i = ed.lines - 1, next = end; i >= 0; i--) {
      const at = offsetOf(i);
      bytes[i] = next - at;
      next = at;
    }
    return bytes;
  }

  // Where the script may run to: the room given, or the end of its span.
  function roomEnd() {
    const room = state.form.roomTo.trim();
    if (/^(0x[0-9a-f]+|\d+)$/i.test(room)) return Number(room);
    return state.script ? state.script.end : 0;
  }

  // --- the state of the edits ----------------------------------------------

  async function begin() {
    if (ed.open) ed.open.box.remove();
    ed.whole = state.whole;
    ed.edits = null;
    ed.code = null;
    ed.was = null;
    ed.script = null;
    ed.open = null;
    ed.offer = null;
    ed.current = -1;
    ed.taken = null;
    ed.verdict = null;
    ed.asking = false;
    ed.key = null;
    ed.keeper = null;
    ed.keepAsked = null;
    if (!ed.whole || ed.whole.status !== 0 || !state.image.bytes) return;
    ed.lines = ed.whole.count;
    ed.edits = KestrixEdits.create({ get count() { return ed.lines; }, text: imageText });
    // The checksum of a 2 MiB image takes the page 10-20 ms: it is worked
    // out once the whole dump's rows are shown, in a task of its own. An
    // edit kept before then is written once it is.
    const whole = ed.whole, image = state.image;
    await page.image.painted();
    if (whole !== ed.whole) return;
    ed.key = KestrixEditStore.checksum(image.bytes);
    ed.keeper = KestrixEditStore.keeper(store, ed.key, image.name, () => {
      ed.failedKeep = true;
      page.refresh();
    });
    if (ed.keepAsked) keep(ed.keepAsked.draft);
    const kept = await store.get(ed.key).catch(() => null);
    if (whole !== ed.whole) return;
    if (kept && kept.lines.length) ed.offer = kept;
    document.body.dataset.keptLooked = ed.key;  // for the tests: storage was asked
    page.refresh();
  }

  // The meter, once the walk of the image has found its script's lines and
  // end: each line measured with the image's own code tree.
  async function startMeter() {
    const whole = ed.whole, script = state.script;
    ed.script = script;
    ed.lines = Math.min(whole.count, script.lines);
    const measured = await measure(state.image.bytes, whole.bytes, whole.frames);
    if (whole !== ed.whole || script !== state.script || !measured) return;
    ed.was = imageBytes(script.end);
    for (const [line] of ed.edits.entries()) measured.bytes[line] = check(line, ed.edits.textOf(line)).bytes;
    ed.code = { meter: KestrixEdits.meter({ textStart: measured.textStart, roomEnd: roomEnd(), bytes: measured.bytes }),
                exact: null };
    page.refresh();
  }

  // The lines of a step changed: measured again, checked again, kept, and
  // put back in a dump the page makes (`typed`: the translator's own step;
  // a dump chosen from disk is put back as it is, and is on disk already).
  function changedLines(lines, typed = true) {
    for (const line of lines) {
      const text = ed.edits.textOf(line);
      const { found, bytes } = check(line, text);
      ed.edits.setProblems(line, found);
      if (ed.code) ed.code.meter.set(line, bytes);
    }
    if (ed.code) ed.code.exact = null;
    state.problems = new Map(ed.edits.problemLines().map((l) => [l, ed.edits.problemsOf(l)]));
    if (!typed) return;
    keep();
    if (lines.length) madeDump();
  }

  // The edits handed to storage, a draft being typed among them; for the
  // tests, how many writes were asked for and how many are done.
  let asked = 0;
  function keep(draft = null) {
    ed.keepAsked = null;
    if (!ed.keeper) {
      if (ed.edits) ed.keepAsked = { draft };  // the image's checksum is still to come
      return;
    }
    let entries = ed.edits.entries();
    if (draft) {
      entries = entries.filter(([l]) => l !== draft.line);
      if (draft.text !== imageText(draft.line)) entries.push([draft.line, draft.text]);
    }
    // Kept edits not yet taken up or cleared stay kept beside the new.
    if (ed.offer) {
      const all = new Map(ed.offer.lines);
      for (const [line, text] of entries) all.set(line, text);
      entries = [...all.entries()].sort((a, b) => a[0] - b[0]);
    }
    const mine = ++asked;
    document.body.dataset.edits = String(mine);
    ed.keeper.write(entries);
    ed.keeper.idle().then(() => {
      if (mine > Number(document.body.dataset.kept || 0)) document.body.dataset.kept = String(mine);
    });
  }

  // The dump the put-back takes: the image's own, edited, put back as a
  // chosen dump is (the Worker codes it; a later change supersedes it).
  function madeDump() {
    const bytes = dumpBytes(ed.whole, ed.lines);
    const heap = page.image.onHeap(bytes, state.dump);
    // Its texts are the edits' (none other differs from the image's), and
    // line i stands at text line i + 3, after the banner and an empty line:
    // a 2 MiB image's 3 MB dump is not decoded again for each edit kept.
    const texts = [];
    texts.length = ed.lines;
    for (const [line, text] of ed.edits.entries()) texts[line] = text;
    const f = ed.whole.frames;
    const placeAt = (fileLine) => (fileLine >= 3 && fileLine - 3 < ed.lines
      ? { line: fileLine - 3, column: f[(fileLine - 3) * FIELDS + TEXT_FROM] - f[(fileLine - 3) * FIELDS + LINE_FROM] + 1 }
      : null);
    state.dump = { name: dumpName(), bytes, heap, made: true, texts, placeAt };
    state.inserted = null;
    page.putBack.start();
  }

  const dumpName = () => `${page.stem()}-dump.txt`;

  // A dump `run` of the image with the edits, its first `lines` lines.
  function dumpBytes(run, lines = run.count) {
    const count = Math.min(lines, run.count);
    const end = count < run.frames.length / FIELDS ? run.frames[count * FIELDS + LINE_FROM] : run.bytes.length;
    const bytes = run.bytes.subarray(0, end);
    if (!ed.edits || ed.whole !== state.whole) return bytes;
    return ed.edits.dumpBytes(bytes, (i) => (i < count ? [run.frames[i * FIELDS + TEXT_FROM], run.frames[i * FIELDS + TEXT_TO]]
                                                         : [end, end]), count);
  }

  // --- editing a row -------------------------------------------------------

  function openRow(line) {
    if (!ed.edits || line < 0 || line >= ed.lines) return;
    closeRow(false);
    ed.current = line;
    const row = list.querySelector(`.row[data-line="${line}"]`);
    const box = document.createElement('div');
    box.className = 'editing';
    box.setAttribute('role', 'listitem');  // in the list, over the row it edits
    const label = document.createElement('label');
    label.className = 'visually-hidden';
    label.htmlFor = 'edit-line';
    label.textContent = `Text of line ${String(line).padStart(4, '0')}`;
    const input = document.createElement('input');
    input.id = 'edit-line';
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.value = page.inLetters(ed.edits.textOf(line));
    input.setAttribute('aria-describedby', 'edit-said edit-keys');
    const said = document.createElement('ul');
    said.id = 'edit-said';
    said.className = 'messages';
    said.setAttribute('aria-live', 'polite');
    const keys = document.createElement('p');
    keys.id = 'edit-keys';
    keys.className = 'help';
    keys.textContent = 'Enter keeps the edit, Escape cancels it.';
    box.append(label, input, said, keys);
    box.style.top = row ? row.style.top : `${list.scrollTop}px`;
    list.appendChild(box);
    ed.open = { line, input, box, said, before: ed.code ? ed.code.meter.bytes[line] : 0 };
    input.addEventListener('input', typed);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        closeRow(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closeRow(false);
      }
    });
    input.focus();
    typed();
  }

  // A keystroke: the line checked and measured, the meter moved.
  function typed(e) {
    const open = ed.open;
    const text = fromLetters(open.line, open.input.value);
    const started = performance.now();
    const { found, bytes } = check(open.line, text);
    if (ed.code) ed.code.meter.set(open.line, bytes);
    showSaid(open.said, found);
    showMeter();
    // For web-bench: the keystroke's check and meter, and from the key's
    // event to the meter shown.
    document.body.dataset.meterMs = String(performance.now() - started);
    if (e) document.body.dataset.keyToMeterMs = String(performance.now() - e.timeStamp);
    keep({ line: open.line, text });
    if (e) markGrew();
  }

  // While a line is typed, the lines that grew most as the meter now has
  // them, where it is over, are marked so in place of those the last
  // put-back named (its answer marks them again once the edit is kept).
  // In a task of its own, after the meter is shown, and only where they
  // changed: the list is laid out again then.
  let grewAsked = false;
  function markGrew() {
    if (grewAsked) return;
    grewAsked = true;
    setTimeout(() => {
      grewAsked = false;
      if (!ed.open || !ed.code || !ed.was) return;
      const started = performance.now();
      const meter = ed.code.meter, over = -meter.left();
      const grew = over > 0 ? KestrixEdits.grewMost(ed.was, meter.bytes, GREW_MOST) : [];
      const byLine = (a, b) => a - b;
      const marked = [...state.marks].filter(([, m]) => m.kind === 'grew').map(([line]) => line).sort(byLine);
      if ([...grew].sort(byLine).join() === marked.join()) return;
      const marks = new Map([...state.marks].filter(([, m]) => m.kind !== 'grew'));
      for (const line of grew) {
        if (marks.has(line)) continue;
        marks.set(line, { kind: 'grew', messages: [`${page.plural(meter.bytes[line] - ed.was[line], 'byte', 'bytes')} ` +
          `longer than in the image, where the script is ${page.plural(over, 'byte', 'bytes')} over`] });
      }
      state.marks = marks;
      ed.grewTyped = true;
      page.refresh();
      // For web-bench: the marks worked out again and the list laid out.
      document.body.dataset.grewMs = String(performance.now() - started);
    }, 0);
  }

  // The text as the dump holds it: unchanged, as the image has it (the
  // row shows the table's letters, the image's dump the codes).
  function fromLetters(line, text) {
    const image = imageText(line);
    return text === page.inLetters(image) ? image : text;
  }

  function closeRow(keepIt) {
    const open = ed.open;
    if (!open) return;
    ed.open = null;
    open.box.remove();
    if (keepIt) {
      const lines = ed.edits.set(open.line, fromLetters(open.line, open.input.value));
      if (lines.length === 0 && ed.code) ed.code.meter.set(open.line, open.before);
      changedLines(lines);
    } else {
      if (ed.code) ed.code.meter.set(open.line, open.before);
      keep();
    }
    if (ed.grewTyped) page.putBack.mark(true);  // the put-back's marks again, or none till its answer
    ed.grewTyped = false;
    page.refresh();
    list.focus();
  }

  function showSaid(box, found) {
    box.replaceChildren(...found.map(({ kind, text, column }) => {
      const item = document.createElement('li');
      item.className = kind;
      const label = document.createElement('span');
      label.className = 'kind';
      label.textContent = kind === 'error' ? 'Error: ' : 'Warning: ';
      item.append(label, `column ${column}: ${text}`);
      return item;
    }));
  }

  // --- clearing the edits -------------------------------------------------

  // Every edited line, in the page and kept in storage (an offer not yet
  // taken up among them).
  function allEdited() {
    const lines = new Set(ed.edits.entries().map(([line]) => line));
    if (ed.offer) ed.offer.lines.forEach(([line]) => lines.add(line));
    return lines.size;
  }

  // "Clear all edits" asks first, its answer "Keep them" taking the focus:
  // a slip of the hand must not lose a day's work.
  function askClear() {
    ed.asking = true;
    page.view.text('clear-ask-text', `Clear the ${page.plural(allEdited(), 'edited line', 'edited lines')} of ` +
                   `${state.image.name}, in the page and in this browser's storage? Undo brings them ` +
                   'back while the page stays open.');
    page.refresh();
    $('clear-no').focus();
  }

  function answerClear(clear) {
    ed.asking = false;
    if (!clear) {
      page.refresh();
      $('clear-edits').focus();
      return;
    }
    closeRow(false);
    const count = allEdited();
    // An offer not yet taken up is taken up first, so that Undo brings back
    // its lines too; then every line is given its image's text, as one step.
    const lines = [];
    if (ed.offer) {
      const texts = [];
      for (const [line, text] of ed.offer.lines) texts[line] = text;
      ed.offer = null;
      lines.push(...ed.edits.takeDump(texts));
    }
    lines.push(...ed.edits.change(ed.edits.entries().map(([line]) => [line, imageText(line)])));
    changedLines([...new Set(lines)]);  // none kept: the image's record is deleted
    $('edits-announce').textContent = '';  // said again on a second clearing of as many lines
    page.view.text('edits-announce', `${page.plural(count, 'edited line', 'edited lines')} cleared, in the page ` +
                                     'and in this browser. Undo brings them back.');
    page.refresh();
    $('undo').focus();
  }

  // --- the views -----------------------------------------------------------

  function showMeter() {
    const meter = $('meter');
    if (!ed.code) {
      page.view.text('meter', '');
      meter.hidden = true;
      return;
    }
    meter.hidden = false;
    const left = ed.code.exact !== null && !ed.open ? ed.code.exact : ed.code.meter.left();
    page.view.text('meter', KestrixEdits.meterText(left));
    meter.classList.toggle('over', left < 0);
  }

  function show() {
    if (state.whole !== ed.whole) begin();
    if (ed.edits && state.script && state.script !== ed.script) startMeter();
    if (ed.code && state.inserted && state.inserted !== ed.verdict) {
      ed.verdict = state.inserted;
      putBackDone(state.inserted);
    }
    if (ed.code && ed.code.meter.roomEnd !== roomEnd()) {
      ed.code.meter.roomEnd = roomEnd();
      ed.code.exact = null;
    }
    const on = !!ed.edits;
    $('editbar').hidden = !on;
    if (!on) return;
    if (state.dump && !state.dump.made && state.dump !== ed.taken) {
      ed.taken = state.dump;
      changedLines(ed.edits.takeDump(state.dump.texts), false);
    }
    page.view.text('edit-count', KestrixEdits.countText(ed.edits.count(), ed.lines));
    page.view.disable('undo', !ed.edits.canUndo());
    page.view.disable('redo', !ed.edits.canRedo());
    const nothing = ed.edits.count() === 0 && !ed.offer;
    page.view.disable('clear-edits', nothing);
    if (nothing) ed.asking = false;
    $('clear-ask').hidden = !ed.asking;
    showMeter();
    $('kept-offer').hidden = !ed.offer;
    if (ed.offer) page.view.text('kept-offer-text', KestrixEditStore.offerText(ed.offer));
    page.view.text('kept-note', ed.failedKeep ? 'This browser would not keep the edits: save the dump to keep them.'
      : ed.edits.count() ? `${KestrixEdits.countText(ed.edits.count(), ed.lines)}, kept in this browser only.` : '');
    const find = $('find').value;
    const counted = ed.edits.find(find);
    page.view.text('find-count', find === '' ? '' : `${page.plural(counted.matches, 'place', 'places')} in ` +
                                              `${page.plural(counted.lines.length, 'line', 'lines')}`);
    page.view.disable('replace-all', counted.matches === 0);
    $('replace-all').textContent = counted.matches ? `Replace ${page.grouped(counted.matches)}` : 'Replace all';
  }

  // The row filter's verdict on line `i`.
  function keeps(i) {
    const kind = state.form.rows || '';
    if (!ed.edits || kind === '') return true;
    if (kind === 'edited') return ed.edits.isEdited(i);
    if (kind === 'unedited') return !ed.edits.isEdited(i);
    return state.problems.has(i) || (state.marks.has(i) && state.marks.get(i).kind !== 'grew');
  }

  // The put-back's verdict: the meter takes its figure, and its code tree
  // for what is typed next.
  async function putBackDone(answer) {
    if (!ed.code) return;
    const said = answer.report.map((e) => e.text).join('\n');
    const fit = /([\d,]+) bytes? left (?:free|to)/.exec(said);
    const over = /, ([\d,]+) bytes? past 0x[0-9A-F]+/.exec(said);
    const n = (m) => Number(m[1].replace(/,/g, ''));
    ed.code.exact = fit ? n(fit) : over ? -n(over) : null;
    showMeter();
    if (answer.status !== 0 || !answer.image || !answer.image.length || !state.dump) return;
    // The lines are measured again with the new code in tasks of their own,
    // once the verdict is shown: a 2 MiB image's take longer than the
    // put-back's answer takes to show.
    const dump = state.dump, code = ed.code;
    await page.image.painted();
    if (ed.verdict !== answer || ed.code !== code || state.dump !== dump) return;
    let frames = dump.frames;
    if (!frames) {
      const at = kestrixBridge.onHeap(core, dump.bytes);
      frames = kestrixBridge.framesOf(core, at, dump.bytes.length);
      core._free(at);
    }
    const made = await measure(answer.image, dump.bytes, frames);
    if (!made || ed.verdict !== answer || ed.code !== code) return;
    ed.code.meter = KestrixEdits.meter({ textStart: made.textStart, roomEnd: roomEnd(), bytes: made.bytes });
    showMeter();
  }

  function wire() {
    list.addEventListener('dblclick', (e) => {
      const row = e.target.closest('.row');
      if (row) openRow(Number(row.dataset.line));
    });
    list.addEventListener('keydown', (e) => {
      if (e.target !== list) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        openRow(ed.current >= 0 ? ed.current : page.list.topLine());
      }
    });
    $('undo').addEventListener('click', () => { changedLines(ed.edits.undo()); page.refresh(); });
    $('redo').addEventListener('click', () => { changedLines(ed.edits.redo()); page.refresh(); });
    document.addEventListener('keydown', (e) => {
      if (!ed.edits || !(e.ctrlKey || e.metaKey) || e.target.matches('input, textarea, select')) return;
      const key = e.key.toLowerCase();
      if (key === 'z' || key === 'y') {
        e.preventDefault();
        changedLines(key === 'y' || e.shiftKey ? ed.edits.redo() : ed.edits.undo());
        page.refresh();
      }
    });
    $('find').addEventListener('input', show);
    $('replace-all').addEventListener('click', () => {
      changedLines(ed.edits.replaceAll($('find').value, $('replace').value));
      page.refresh();
    });
    $('row-filter').addEventListener('change', (e) => {
      state.form.rows = e.target.value;
      page.refresh();
    });
    $('take-kept').addEventListener('click', () => {
      const offer = ed.offer;
      ed.offer = null;
      const texts = [];
      for (const [line, text] of offer.lines) texts[line] = text;
      changedLines(ed.edits.takeDump(texts));
      page.refresh();
    });
    $('clear-edits').addEventListener('click', askClear);
    $('clear-yes').addEventListener('click', () => answerClear(true));
    $('clear-no').addEventListener('click', () => answerClear(false));
    $('clear-ask').addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      answerClear(false);
    });
    $('clear-kept').addEventListener('click', async () => {
      ed.offer = null;
      await store.clear(ed.key).catch(() => {});
      page.refresh();
    });
  }
  wire();

  return { show, keeps, dumpBytes, putBackDone, openRow, edits: () => ed.edits, idle: () => (ed.keeper ? ed.keeper.idle() : null) };
}
