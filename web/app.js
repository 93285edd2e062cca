// Drives the page: reads the chosen image, runs kestrix's own core on it
// (kestrix.js, compiled from the tool's sources) and shows the lines; reads
// an edited dump and puts it back into the image with kestrix-image's own
// core, as `kestrix-image --framed --into IMAGE DUMP OUT` would.
//
// The page is a few classic scripts (a page opened from file:// loads no
// module), each a part that app.js puts together:
//   bridge.js   every call into the core, shared with the Worker
//   image.js    the image's dumps, and the Worker that walks and surveys it
//   list.js     the list of lines: only the rows in view exist
//   survey.js   what the survey found, and the plan the put-back follows
//   putback.js  the put-back: its verdict, its messages, the marks
//   files.js    the files read and saved
//   app.js      the state, refresh() and the wiring
// Every handler changes the state and calls refresh(); refresh() alone
// works out from the state what each part of the page shows.
'use strict';

(async function main() {
  const core = await createKestrix();
  const $ = (id) => document.getElementById(id);

  // Everything the page knows, in one place.
  const state = {
    image: null,     // { name, size, bytes, heap }: the chosen image, and where the core holds it
    loading: null,   // { name }: an image being read, before any of its lines are shown
    whole: null,     // the image's whole dump (kestrix IMAGE -1), for counts and changes
    wholeAsked: null,  // that dump, when the Worker is making it: a promise
    run: null,       // the dump shown and saved (kestrix IMAGE LINES)
    preview: false,  // run holds only the image's first rows, shown while the rest is read
    dump: null,      // { name, file, handle, bytes, heap, texts, placeAt }: the chosen edited dump
    putting: false,  // a put-back is on its way
    coding: null,    // { done, steps }: the thorough coder's progress in it, once it tries that
    reveal: false,   // its verdict, on a file just chosen, is to be brought into view
    inserted: null,  // the last put-back: { status, err, image, offsets }
    shown: [],       // indices of the lines that pass the filter
    changed: new Set(),  // lines the dump holds other text for, of those the image has
    // The lines the last put-back named: line -> { kind, messages }, the kind
    // 'error', 'warning' or 'grew' (one of the lines that grew most, where a
    // script too long for its room is best shortened).
    marks: new Map(),
    visited: null,   // { line, top }: the mark "Next error in the list" went to, and the list's place then
    tops: null,      // each shown row's top, and the end's; null while every row is one line
    metrics: { line: 20, char: 8, perRow: 80, narrow: false },
    relayout: false,  // the list's size changed: its rows are laid out again
    scrollTo: -1,    // a line to bring to the top of the list
    reading: 0,      // files being read or decoded; the saves wait for them
    dragging: false,  // a file is being dragged over the page
    letters: null,   // { name, byCode, bytes }: the chosen character table, letter by code
    survey: null,    // { text, plan }: kestrix-image --survey's plan of the image
    surveying: null,  // the survey to come, a promise, while the image is walked
    script: null,    // { end, lines }: the image's script, as the put-back's walk found it
    problems: new Map(),  // lines whose edited text the put-back would warn about or refuse
    plan: null,      // { name, fromFile, lines: [{ option, note, ticked }] }: what the put-back follows
    // The form's values, and whether the last line and the room were typed
    // (else the page sets them: the script's last line, the survey's room).
    form: { lastLine: '', lastLineTyped: false, filter: '', rows: '', eol: 'lf', keepTree: false, roomTo: '',
            roomTyped: false, fill: '0x00' },
    // What the page says about the files read: { text, error } each, or null.
    notes: { table: null, plan: null, reread: null },
  };

  // Made once, here: the first number formatted sets up the browser's
  // locale data, which would otherwise hold up the first rows by 20 ms.
  const grouping = new Intl.NumberFormat('en-US');
  const grouped = (n) => grouping.format(n);
  const plural = (n, one, many) => `${grouped(n)} ${n === 1 ? one : many}`;

  // The views write only what changed: a live region reads out a text
  // written again, and a field being typed in keeps its caret.
  const set = (property) => (id, value) => {
    const el = $(id);
    if (el[property] !== value) el[property] = value;
  };
  const view = { text: set('textContent'), hide: set('hidden'), value: set('value'), disable: set('disabled') };

  // What refresh() worked out last, and from what: `memo` holds the
  // inputs; true when one of them changed.
  function changed(memo, inputs) {
    if (memo.length === inputs.length && inputs.every((x, k) => x === memo[k])) return false;
    memo.splice(0, memo.length, ...inputs);
    return true;
  }

  // kestrix-image's options, from its own table; the page's controls stand
  // for these of them (the put-back's messages name the control), and the
  // plan's lines are read by their value's form.
  const options = kestrixBridge.options(core);
  const CONTROLS = { 'room-to': '"room to grow up to"', fill: '"free bytes hold"',
                     'keep-tree': '"keep the code tree"' };
  for (const name of Object.keys(CONTROLS)) {
    if (!options.some((o) => o.name === name)) console.error(`kestrix-image has no option ${name}`);
  }

  const page = { core, state, $, view, changed, grouped, plural, refresh, options, CONTROLS };
  page.image = pageImage(page);
  page.list = pageList(page);
  page.survey = pageSurvey(page);
  page.putBack = pagePutBack(page);
  page.files = pageFiles(page);
  page.editor = pageEditor(page);

  // A line's text as the translator reads it: with a character table, each
  // code it maps shown as its letter (a control code's {NNN} too), as
  // kestrix-image --table --show writes it.
  page.inLetters = (text) => {
    if (!state.letters) return text;
    const byCode = state.letters.byCode;
    return text.replace(/\{(\d\d\d)\}|[\x20-\x7f]/g, (m, code) => {
      const c = code !== undefined ? Number(code) : m.charCodeAt(0);
      return code !== undefined && c >= 32 ? m : byCode.get(c) || m;
    });
  };

  // The image's name without its extension, for the files saved.
  page.stem = () => state.image.name.replace(/\.[^.]*$/, '');

  // What the page shows, worked out from the state alone: which lines an
  // edit changed and which the put-back marked, the rows that pass the
  // filter, the survey, the put-back, the notes and which controls may be
  // used. Every change ends here.
  const derived = { changes: [] };
  function refresh() {
    if (changed(derived.changes, [state.dump, state.whole])) markChanges();
    page.putBack.mark();
    page.list.show();
    showStatus();
    page.survey.show();
    page.putBack.show();
    page.files.show();
    page.editor.show();
    showForm();
    enableControls();
    $('drop').classList.toggle('over', state.dragging);
  }

  // Which lines the edited dump changes, of those the image has.
  function markChanges() {
    state.changed = new Set();
    if (!state.dump || !state.whole || state.whole.status !== 0) return;
    const lines = Math.min(state.dump.texts.length, state.whole.count);
    for (let i = 0; i < lines; i++) {
      const text = state.dump.texts[i];
      if (text !== undefined && text !== kestrixBridge.textOf(state.whole, i)) state.changed.add(i);
    }
  }

  // The summary over the list, and what kestrix said beside its lines.
  // Until the survey has said where the script ends, and once it has, when
  // only the script is shown, the bytes after it are not script: that the
  // last of the lines they decode to is cut off by the image's end is no
  // alarm then.
  function showStatus() {
    view.text('summary', summary());
    const run = state.preview ? null : state.run;
    view.hide('note', !run || run.err === '' || !!state.surveying);
    view.text('note', run ? run.err.trim() : '');
    view.hide('message', !run || run.status === 0);
    view.text('message', run && run.status !== 0 ? run.text : '');
    const end = scriptEnd();
    view.hide('script-end', !end);
    if (!end) return;
    const past = state.whole.count - end;
    const four = (n) => String(n).padStart(4, '0');
    view.text('script-end-text', state.run.count <= end
      ? `The script ends at line ${four(end - 1)}. Past it, kestrix IMAGE -1 would decode ` +
        `${plural(past, 'more "line"', 'more "lines"')} from bytes that are not script.`
      : `Lines ${four(end)}-${four(state.whole.count - 1)} are past the script's end at line ` +
        `${four(end - 1)}: bytes that are not script, decoded as if they were.`);
    view.text('past-end', state.run.count <= end ? 'Show them' : 'Show the script only');
  }

  // The script's count of lines, where the survey found its end and the
  // image's whole dump runs on past it; else 0.
  function scriptEnd() {
    if (state.preview || !state.run || state.run.status !== 0 || !state.whole || state.surveying) return 0;
    const lines = page.survey.scriptLines();
    return lines > 0 && state.whole.count > lines ? lines : 0;
  }

  function summary() {
    if (state.loading) return `Reading ${state.loading.name}\u2026`;
    if (!state.run) return 'Choose an image to see its script.';
    if (state.preview) return `${state.image.name}: reading its lines\u2026`;
    if (state.run.status !== 0) return `kestrix could not read ${state.image.name}:`;
    const count = state.run.count, end = scriptEnd();
    const total = end && count <= end ? end : state.whole ? state.whole.count : count;
    let text = `${state.image.name}: `;
    if (state.form.filter !== '') text += `${grouped(state.shown.length)} of ${plural(count, 'line', 'lines')}`;
    else if (end && count === end) text += `the script's ${plural(count, 'line', 'lines')}`;
    else if (count < total) text += `lines 0-${count - 1} of ${grouped(total)}${end ? ' in the script' : ''}`;
    else text += plural(count, 'line', 'lines');
    if (state.run.cut >= 0 && !state.surveying) {
      text += `; line ${state.run.cut} is cut off by the end of the image`;
    }
    return text;
  }

  // The fields show the form's values: set by the translator, or by the page
  // (a plan's room ticked, the filter cleared to show an error's row).
  function showForm() {
    view.value('last-line', state.form.lastLine);
    view.value('filter', state.form.filter);
    view.value('room-to', state.form.roomTo);
    view.value('fill', state.form.fill);
    $('keep-tree').checked = state.form.keepTree;
    for (const eol of document.querySelectorAll('input[name=eol]')) eol.checked = eol.value === state.form.eol;
  }

  // Only what an image makes usable is live: the fields, the line ends and
  // the saves wait for one, and the saves for every file being read.
  function enableControls() {
    const shown = state.run !== null;
    view.disable('last-line', !shown);
    view.disable('filter', !shown);
    const ends = document.querySelector('.line-ends');
    if (ends.disabled === shown) ends.disabled = !shown;
    const ready = state.reading === 0 && shown;
    view.disable('save', !ready);
    // A refused image's message is worth saving, but it is not the page's
    // main action then.
    $('save').classList.toggle('second', shown && state.run.status !== 0);
    if (ready) {
      const end = scriptEnd();
      view.text('save', state.run.status !== 0 ? 'Save dump (the message kestrix prints)'
        : end && state.run.count === end ? `Save dump (the script's ${plural(end, 'line', 'lines')})`
          : state.form.lastLine.trim() === '' || !state.whole || state.run.count >= state.whole.count
            ? `Save dump (all ${plural(state.run.count, 'line', 'lines')})`
            : `Save dump (lines 0-${state.run.count - 1})`);
    }
    view.disable('save-shown', !ready || state.run.status !== 0 || state.shown.length === 0);
    view.disable('save-translation', !ready || state.run.status !== 0 || !state.image.bytes);
    view.disable('translation-format', !ready || state.run.status !== 0 || !state.image.bytes);
    view.hide('save-letters', !state.letters);
    view.disable('save-letters', !ready || state.run.status !== 0 || !state.letters);
    const built = ready && state.inserted !== null && state.inserted.status === 0;
    view.disable('save-image', !built);
    view.disable('save-offsets', !built);
    view.disable('reread', state.reading !== 0 || !state.dump);
    view.hide('next-error', state.marks.size === 0);
  }

  // --- the wiring ------------------------------------------------------------

  const SETTLE_MS = 300;  // a typed field applies once typing pauses

  // Applies `action` once the field has not changed for SETTLE_MS.
  function settling(action) {
    let timer = 0;
    return () => {
      clearTimeout(timer);
      timer = setTimeout(action, SETTLE_MS);
    };
  }

  const typedLastLine = (e) => Object.assign(state.form, { lastLine: e.target.value, lastLineTyped: true });
  $('last-line').addEventListener('input', typedLastLine);
  $('last-line').addEventListener('input', settling(() => page.image.dump()));
  $('last-line').addEventListener('change', (e) => {
    typedLastLine(e);
    page.image.dump();
  });
  $('past-end').addEventListener('click', () => page.image.showPastScript(state.run.count <= scriptEnd()));
  $('filter').addEventListener('input', (e) => {
    state.form.filter = e.target.value;
    if (state.run) refresh();
  });
  for (const eol of document.querySelectorAll('input[name=eol]')) {
    eol.addEventListener('change', (e) => {
      if (e.target.checked) state.form.eol = e.target.value;
      refresh();
    });
  }
  $('keep-tree').addEventListener('change', (e) => {
    state.form.keepTree = e.target.checked;
    page.putBack.start();
  });
  $('room-to').addEventListener('input', (e) => {
    Object.assign(state.form, { roomTo: e.target.value, roomTyped: e.target.value.trim() !== '' });
  });
  $('room-to').addEventListener('input', settling(() => page.putBack.start()));
  $('fill').addEventListener('change', (e) => {
    state.form.fill = e.target.value;
    if (state.form.roomTo.trim() !== '') page.putBack.start();
    else refresh();
  });
  $('next-error').addEventListener('click', () => page.list.nextError());
  page.list.wire();
  page.files.wire();

  // Installed, or opened again with no network: the service worker keeps
  // the page's own files (a page opened from file:// has none).
  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('offline.js').catch(() => {});
  }
  refresh();
  document.body.dataset.ready = 'yes';  // for the tests: the core is loaded
})();
