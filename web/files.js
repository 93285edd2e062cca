// The files the page reads (an image, an edited dump, a character table, a
// plan; chosen or dropped anywhere on the page) and the files it saves.
'use strict';

// eslint-disable-next-line no-unused-vars
function pageFiles(page) {
  const { core, state, $, view, plural, refresh } = page;
  const bridge = kestrixBridge;
  // The format's numbers and the banner, as the core declares them.
  const MAX_FILE_SIZE = core._kestrix_web_max_file_size();  // a longer file is measured, never read
  const SMALLEST_IMAGE = core._kestrix_web_tree_offset();
  const BANNER = core.UTF8ToString(core._kestrix_web_banner());

  async function readImageFile(file) {
    if (!file) return;
    const started = performance.now();
    const mine = { name: file.name };
    state.reading++;
    state.loading = mine;
    refresh();
    try {
      const bytes = file.size > MAX_FILE_SIZE ? null : new Uint8Array(await file.arrayBuffer());
      await page.image.read(file, bytes, started);
    } finally {
      state.reading--;
      if (state.loading === mine) state.loading = null;
    }
    page.putBack.start();
  }

  // Read every time it is chosen (the field is emptied after, so choosing
  // the same file again is a change), and again on "Read the dump again":
  // through the handle a drop gave, which reads the file as it is now, or
  // the file chosen, which some browsers will not read once it changed.
  async function readDumpFile(file, handle = null) {
    if (!file && !handle) return;
    const chosen = performance.now();
    state.reading++;
    refresh();
    let now = null, bytes = null;
    try {
      now = handle ? await handle.getFile() : file;
      bytes = new Uint8Array(await now.arrayBuffer());
    } catch (e) {
      bytes = null;  // refused: said below
    }
    state.notes.reread = bytes !== null ? null : {
      text: `The browser would not read ${(file || state.dump).name} again ` +
            '(it may have changed since it was chosen): choose it again.',
      error: true,
    };
    if (bytes === null) {
      state.reading--;
      refresh();
      return;
    }
    try {
      const heap = page.image.onHeap(bytes, state.dump);
      state.dump = { name: now.name, file: now, handle, bytes, heap, ...bridge.dumpTexts(core, bytes, heap, now.name) };
      state.inserted = null;  // the last verdict was on another dump
      state.reveal = true;
      await page.image.painted();  // the marks are worked out in a task of their own
      refresh();
      await page.image.painted();  // the marks show while the script goes back in
    } finally {
      state.reading--;
    }
    page.putBack.start(chosen);
  }

  // A character table, read by the core as kestrix-image --table reads it;
  // refused, it says why and the page goes on without one.
  async function readTableFile(file) {
    if (!file) return;
    state.reading++;
    refresh();
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const read = bridge.readTable(core, bytes, file.name);
      if (read.status !== 0) {
        state.letters = null;
        state.notes.table = { text: read.found.map((e) => e.text).join('\n'), error: true };
      } else {
        state.letters = { name: file.name, byCode: read.byCode, bytes };
        state.notes.table = { text: `${file.name}: ${plural(read.byCode.size, 'letter', 'letters')} ` +
          'shown in the list and read in the dump.', error: false };
      }
    } finally {
      state.reading--;
    }
    page.putBack.start();
  }

  // A plan, as kestrix-image --survey writes and --plan reads: its
  // options, all ticked, in place of the survey's.
  async function readPlanFile(file) {
    if (!file) return;
    state.plan = page.survey.planOf(await file.text(), file.name, true);
    state.notes.plan = { text: `${file.name}: ${plural(state.plan.lines.length, 'option', 'options')}` +
      ', used as kestrix-image --plan uses them, under the fields above.', error: false };
    page.putBack.start();
  }

  // A dropped file is a plan when its first option line names one of a
  // plan's options (kestrix-image's table says which), a table when its first entry reads HEX=TEXT, a dump
  // when it reads as one (or is named .txt), an image otherwise.
  async function readDropped(file, handle) {
    const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
    const start = String.fromCharCode(...head).replace(/^\xEF\xBB\xBF/, '');
    const first = file.size < 65536
      ? (await file.slice(0, 4096).text()).replace(/^\uFEFF/, '').split('\n')
          .find((l) => l.trim() !== '' && !l.startsWith('#'))
      : undefined;
    if (first !== undefined && page.options.some((o) => o.plan && o.name === first.trim().split(/\s/)[0])) {
      return readPlanFile(file);
    }
    if (/\.tbl$/i.test(file.name) || (first !== undefined && /^[0-9A-Fa-f]{2}=/.test(first))) {
      return readTableFile(file);
    }
    const translation = bridge.translationKind(core, new Uint8Array(await file.slice(0, 4096).arrayBuffer()));
    const text = /\.(txt|po|pot|csv)$/i.test(file.name) || translation || start.startsWith(BANNER.slice(0, 16)) ||
                 start.startsWith('[') ||
                 (file.size < SMALLEST_IMAGE && !head.includes(0));
    return text ? readDumpFile(file, await handle) : readImageFile(file);
  }

  // What the page says about the files read.
  function show() {
    for (const [id, note] of [['table-note', state.notes.table], ['reread-note', state.notes.reread],
                              ['plan-note', state.notes.plan]]) {
      view.hide(id, !note);
      view.text(id, note ? note.text : '');
    }
    $('table-note').classList.toggle('error', !!(state.notes.table && state.notes.table.error));
  }

  // --- saving ------------------------------------------------------------

  function withLineEnds(bytes) {
    if (state.form.eol === 'lf') return bytes;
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

  const saveText = (bytes, suffix) => download(withLineEnds(bytes), `${page.stem()}-${suffix}`, 'text/plain');

  function wire() {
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
    $('reread').addEventListener('click', () => readDumpFile(state.dump.file, state.dump.handle));
    $('save-plan').addEventListener('click', () => download(new TextEncoder().encode(state.survey.text),
                                                           `${page.stem()}-plan.txt`, 'text/plain'));
    $('save').addEventListener('click', () => saveText(page.editor.dumpBytes(state.run), 'dump.txt'));
    // The dump for translation tools: a PO template, text as the dump is, or
    // CSV, whose rows end in CR LF on every system.
    $('save-translation').addEventListener('click', () => {
      const po = $('translation-format').value === 'po';
      const r = bridge.toTranslation(core, page.editor.dumpBytes(state.run), po, state.image.heap,
                                     state.image.bytes.length, state.image.name);
      if (r.status !== 0) return;
      if (po) download(withLineEnds(r.bytes), `${page.stem()}.pot`, 'text/x-gettext-translation');
      else download(r.bytes, `${page.stem()}.csv`, 'text/csv');
    });
    $('save-shown').addEventListener('click', () => {
      const text = state.shown.map((i) => `${bridge.lineOf(state.run, i)}\n`).join('');
      saveText(new TextEncoder().encode(text), 'shown.txt');
    });
    $('save-letters').addEventListener('click', () => {
      const at = bridge.onHeap(core, state.run.bytes);
      const shown = core._kestrix_web_show(at, state.run.bytes.length);
      const bytes = core.HEAPU8.slice(shown, shown + core._kestrix_web_show_size());
      core._free(at);
      saveText(bytes, 'dump-letters.txt');
    });
    // The image written and its offsets were copied out of the core when the
    // put-back answered: saved as they are.
    $('save-image').addEventListener('click', () => download(state.inserted.image, page.putBack.outName(),
                                                             'application/octet-stream'));
    $('save-offsets').addEventListener('click', () => download(state.inserted.offsets,
                                                               `${page.stem()}-offsets.csv`, 'text/csv'));

    // A file dropped anywhere on the page is the page's, not the browser's.
    const dragging = (over) => {
      if (state.dragging === over) return;
      state.dragging = over;
      refresh();
    };
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      dragging(true);
    });
    document.addEventListener('dragleave', (e) => {
      if (e.relatedTarget === null) dragging(false);
    });
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      dragging(false);
      // A handle (where the browser gives one) reads the file again as it is
      // then; it must be asked for while the drop is being handled.
      const items = [...e.dataTransfer.items].filter((item) => item.kind === 'file');
      const handles = items.map((item) => (item.getAsFileSystemHandle
        ? item.getAsFileSystemHandle().catch(() => null) : Promise.resolve(null)));
      const files = [...e.dataTransfer.files];
      for (let k = 0; k < files.length; k++) await readDropped(files[k], handles[k] || null);
    });
  }

  return { show, wire };
}
