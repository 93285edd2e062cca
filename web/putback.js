// The put-back panel: `kestrix-image --framed --into IMAGE DUMP OUT` with
// the page's options, run again whenever the dump, the image or an option
// changes; its verdict, its messages in the page's words, and the lines it
// marks in the list.
'use strict';

// eslint-disable-next-line no-unused-vars
function pagePutBack(page) {
  const { state, $, view, grouped, plural } = page;
  let asked = 0;  // the last put-back asked for: an answer to an older one is dropped
  let answered = 0;

  // Whether the image can take a script back at all.
  const imageReady = () => state.image && state.image.bytes && state.whole && state.whole.status === 0;

  // Puts the dump back with the state's options, once the image and the
  // dump are both there; the answer comes in refresh().
  async function start() {
    if (!state.dump || !imageReady()) {
      state.inserted = null;
      state.putting = false;
      page.refresh();
      return;
    }
    const started = performance.now();
    const request = {
      id: ++asked,
      dump: state.dump.bytes,
      dumpName: state.dump.name,
      keepTree: state.form.keepTree,
      roomTo: state.form.roomTo.trim(),
      fill: Number(state.form.fill),
      outName: outName(),
      table: state.letters ? { bytes: state.letters.bytes, name: state.letters.name } : null,
      plan: page.survey.planText(),
    };
    state.inserted = null;
    state.putting = true;
    page.refresh();
    const answer = await page.image.putBack(request);
    if (answer.id !== asked) return;  // a later put-back is on its way
    state.putting = false;
    state.inserted = answer;
    page.refresh();
    page.image.timed('putBackMs', started);
    document.body.dataset.putBacks = String(++answered);  // for the tests: a verdict came
  }

  function outName() {
    const dot = state.image.name.lastIndexOf('.');
    return dot > 0 ? `${state.image.name.slice(0, dot)}-translated${state.image.name.slice(dot)}`
                   : `${state.image.name}-translated`;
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

  // The lines the last put-back names, with their messages, worked out
  // again when the put-back or the dump changed: a line an error is at is
  // marked as an error, one a warning is at as a warning, and where the
  // script is too long for its room, the lines that grew most as such (they
  // are no error: the script's length is).
  const RANK = { error: 3, warning: 2, grew: 1 };
  const memo = [];
  function mark() {
    if (!page.changed(memo, [state.inserted, state.dump])) return;
    const marks = new Map();
    const add = (line, kind, message) => {
      const m = marks.get(line) || { kind, messages: [] };
      if (RANK[kind] > RANK[m.kind]) m.kind = kind;
      m.messages.push(message);
      marks.set(line, m);
    };
    for (const message of state.inserted ? state.inserted.err.split('\n') : []) {
      const at = placeOf(message.replace(/^kestrix-image: (warning: )?/, ''));
      if (at) add(at.line, isWarning(message) ? 'warning' : 'error', message);
      const grew = /the lines that grew most: (.*)$/.exec(message);
      for (const m of grew ? grew[1].matchAll(/line (\d+) \(\+/g) : []) add(Number(m[1]), 'grew', message);
    }
    // None before and none now keeps the same (empty) map: no new layout.
    if (marks.size !== 0 || state.marks.size !== 0) state.marks = marks;
  }
  const marked = (kind) => [...state.marks.values()].some((m) => m.kind === kind);

  // What to do about a script too long for its room: only what can be
  // done here. The room the builder names as one that would fit it can be
  // given; once the survey's free room is all given, only shortening helps.
  function nextSteps(lines) {
    const over = lines.map((l) => /, ([\d,]+) bytes? past 0x[0-9A-F]+/.exec(l)).find((m) => m);
    if (!over) return [];
    let text = `Next: shorten it by ${over[1]} ${over[1] === '1' ? 'byte' : 'bytes'}, the lines that grew ` +
               'most first (marked "grew most" in the list)';
    const room = page.survey.surveyRoom(), given = state.form.roomTo.trim();
    if (lines.some((l) => / would fit it$/.test(l))) text += ', or give it the room named above';
    else if (room && given !== '' && Number(given) >= Number(room)) {
      text += `: the free room the survey found after the script, up to ${room}, is all given`;
    }
    return [`${text}.`];
  }

  // The pointer tables found that the put-back will not rewrite: the game
  // would read their lines from where they were.
  const leftTables = () => page.survey.tables().filter((t) => !t.ticked).map((t) => ({
    kind: 'warning',
    text: `the table at ${t.at} (${plural(t.count, 'entry', 'entries')}) will not be rewritten: ` +
          'the game will read those lines from their old places',
  }));

  // The tables the put-back rewrites, said in the panel.
  function tablesText() {
    const all = page.survey.tables(), rewritten = all.filter((t) => t.ticked);
    if (rewritten.length === 0) return all.length ? 'No pointer table is rewritten.' : '';
    return `Rewritten with the script: ${rewritten.map((t) => `the pointer table at ${t.at} ` +
      `(${plural(t.count, 'entry', 'entries')})`).join(', ')}.`;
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

  // The verdict on the last put-back, and its findings, each as what it
  // is: an error, a warning, a note.
  function verdict() {
    if (!imageReady()) {
      return { changed: state.image ? `${state.image.name} cannot take a script back: kestrix ` +
        'could not read it.' : 'Choose the image to put it into.', fit: '', messages: [] };
    }
    if (!state.inserted) {
      return { changed: changedText(), fit: state.putting ? 'Putting the dump back\u2026' : '', messages: [] };
    }
    const lines = state.inserted.err.trim().split('\n').filter((l) => l !== '');
    const fits = state.inserted.status === 0;
    const fit = fits
      ? `It fits: ${inPageWords(lines[lines.length - 1])}.`
      : `It cannot go in as it is: ${plural(lines.filter((l) => !isWarning(l)).length, 'error', 'errors')}` +
        (marked('error') ? ', marked in the list' : '') +
        (marked('grew') ? '; the lines that grew most are marked "grew most"' : '') + '.';
    const messages = (fits ? lines.slice(0, -1) : lines).map((l) => ({
      kind: isWarning(l) ? 'warning' : fits ? 'note' : 'error',
      text: withScriptPlace(inPageWords(l).replace(/^warning: /, '')),
    })).concat(leftTables(), fits ? [] : nextSteps(lines).map((text) => ({ kind: 'note', text })));
    return { changed: changedText(), fit, messages };
  }

  // The verdict is worked out again only when what it rests on changed,
  // not as the list scrolls.
  const shown = [];
  let v = null;
  function show() {
    view.hide('putback', !state.dump);
    if (!state.dump) return;
    view.text('dump-name', state.dump.name);
    if (page.changed(shown, [state.inserted, state.putting, state.dump, state.image, state.whole,
                             state.changed, state.marks])) {
      v = verdict();
      showMessages(v.messages);
      if (state.inserted) view.text('announce', v.fit);
    }
    view.text('changed', v.changed);
    view.text('tables', tablesText());
    view.hide('tables', tablesText() === '');
    view.hide('working', !state.putting);
    view.text('fit', v.fit);
    // A verdict on a file just chosen is brought into view, the focus left
    // where it is (on the file's button); every verdict is read out.
    if (state.reveal && state.inserted) {
      state.reveal = false;
      $('fit').scrollIntoView({ block: 'nearest' });
    }
  }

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

  return { start, outName, mark, show };
}
