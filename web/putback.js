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
  // dump are both there; the answer comes in refresh(). `chosen`: when the
  // dump was chosen, where a dump chosen is what started it.
  async function start(chosen = null) {
    state.coding = null;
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
    const answer = await page.image.putBack(request, ({ done, steps }) => {
      if (request.id !== asked) return;
      // Said once, as the thorough coder starts: its steps are shown, not read out.
      if (!state.coding) view.text('announce', `${TRYING}, which takes longer.`);
      state.coding = { done, steps };
      page.refresh();
    });
    if (answer.id !== asked) return;  // a later put-back is on its way
    state.putting = false;
    state.coding = null;
    state.inserted = answer;
    page.refresh();
    page.image.timed('putBackMs', started);
    if (chosen !== null) page.image.timed('dumpToVerdictMs', chosen);
    document.body.dataset.putBacks = String(++answered);  // for the tests: a verdict came
  }

  const TRYING = 'The script is just over with the fast coder: the thorough coder is trying to fit it';

  function outName() {
    const dot = state.image.name.lastIndexOf('.');
    return dot > 0 ? `${state.image.name.slice(0, dot)}-translated${state.image.name.slice(dot)}`
                   : `${state.image.name}-translated`;
  }

  // --- the put-back's report in the page's words ---------------------------

  const four = (n) => String(n).padStart(4, '0');
  const hex = (n, digits = 6) => `0x${n.toString(16).toUpperCase().padStart(digits, '0')}`;
  const lineList = (lines) => lines.map((n) => `line ${four(n)}`).join(', ');

  // The page's controls, by the option each stands for: an entry about one
  // names the control, not the option. A plan's option is named as the
  // plan's line.
  const control = (option) => page.CONTROLS[option] || `the plan's ${option}`;

  // Each entry is worded from its subject where the command line's words
  // name an option or a command; every other entry's words are the
  // command line's own. Each wording: (subject, entry) => text.
  const WORDS = {
    'option-value': (s, e) => {
      const given = `--${s.option}: `;
      return `${control(s.option)}: ${e.text.startsWith(given) ? e.text.slice(given.length) : e.text}`;
    },
    'past-script-end': (s) => `the dump runs past the script's end: the image's script has ` +
      `${plural(s.lines, 'line', 'lines')}, and line ${four(s.lines)} would begin at ${hex(s.at)}` +
      (s.lines ? `: cut the dump after line ${four(s.lines - 1)}` : ''),
    'empty-lines-in-free-room': (s) => (s.given === s.lines + 1
      ? `line ${four(s.lines)} is empty, and its code looks like free room: if it is a script line`
      : `lines ${four(s.lines)}-${four(s.given - 1)} are empty, and their code looks like free room: if ` +
        'they are script lines') + `, choose a plan that says script-lines ${s.given}`,
    'fewer-script-lines': (s) => `the plan's script-lines asks for ${grouped(s.given)} lines, but the image ` +
      `holds ${plural(s.whole, 'whole line', 'whole lines')}` +
      (s.cutOff ? `, the next cut off by its end at ${hex(s.imageEnd)}` : ' before it ends'),
    'script-end-unknown': (s) => `cannot tell where the image's script ends: its lines, read from ` +
      `${hex(s.textStart)}, reach no free room, and the ${plural(s.lines, 'line', 'lines')} before the image ` +
      `end at ${hex(s.imageEnd)} cut the last one off: this page cannot put a script back into it`,
    'room-past-image-end': (s) => `${control('room-to')} ${hex(s.roomTo)} lies past the image end at ` +
      `${hex(s.imageEnd)}`,
    'room-inside-span': (s) => `${control('room-to')} ${hex(s.roomTo)} lies inside the script's span, which ` +
      `ends at ${hex(s.spanEnd)}`,
    'room-holds-other-byte': (s) => `${control('room-to')} ${hex(s.roomTo)}: the room holds ${hex(s.byte, 2)}, ` +
      `not ${hex(s.fill, 2)}: choose ${hex(s.byte, 2)} for ${control('fill')}`,
    'room-not-free': (s) => `${control('room-to')} ${hex(s.roomTo)}: the byte at ${hex(s.at)} holds ` +
      `${hex(s.byte, 2)}, not the fill byte, so the room after the script is not free`,
    'free-room': (s) => `${plural(s.bytes, 'byte', 'bytes')} of ${hex(s.byte, 2)} follow the script at ` +
      `${hex(s.at)}` + (s.fits ? `: ${control('room-to')} ${hex(s.roomTo)}, with ${hex(s.fill, 2)} for ` +
                                  `${control('fill')}, would fit it`
                               : `, to ${hex(s.roomTo)}: too few even with them`),
    'keep-tree-refused': () => `untick ${control('keep-tree')} to code the script with a new code tree, ` +
      'which codes every letter of it',
    'lines-without-pointer': (s) => `${plural(s.lines.length, 'line has', 'lines have')} no pointer entry in ` +
      `the tables ticked (${lineList(s.lines)}); if the game reaches ${s.lines.length === 1 ? 'it' : 'them'} ` +
      `through another table, ${s.lines.length === 1 ? 'it' : 'they'} will show the wrong text`,
  };

  // Where an entry stands in the script: its line, and its column in that
  // line's text when it names a place in the dump's own file.
  function scriptPlace(e) {
    const inDump = state.dump && e.file === state.dump.name && e.line;
    const at = inDump ? state.dump.placeAt(e.line) : null;
    const line = e.scriptLine !== null && e.scriptLine !== undefined ? e.scriptLine : at ? at.line : null;
    if (line === null) return null;
    return { line, column: at && e.column ? Math.max(1, e.column - at.column + 1) : null };
  }

  // An entry in the page's words: "dump.txt:7:23 (line 0005, column 5): ..."
  // where the command line writes "dump.txt:7:23: ...".
  function worded(e) {
    const s = e.subject;
    let text = s && WORDS[s.type] ? WORDS[s.type](s, e) : e.text;
    const at = scriptPlace(e), prefix = e.file && e.line ? `${e.file}:${e.line}:${e.column ? `${e.column}:` : ''} ` : '';
    if (at && at.column && prefix && text.startsWith(prefix)) {
      text = `${prefix.slice(0, -2)} (line ${four(at.line)}, column ${at.column}): ${text.slice(prefix.length)}`;
    }
    return text;
  }

  // The lines the last put-back names, with its entries, worked out again
  // when the put-back or the dump changed: a line an error is at is marked
  // as an error, one a warning is at as a warning, and where the script is
  // too long for its room, the lines that grew most as such (they are no
  // error: the script's length is).
  // `again`: worked out anew all the same (the editor marked others as a
  // line was typed, and that edit was not kept).
  const RANK = { error: 3, warning: 2, grew: 1 };
  const memo = [];
  function mark(again = false) {
    if (!page.changed(memo, [state.inserted, state.dump]) && !again) return;
    const marks = new Map();
    const add = (line, kind, e) => {
      const m = marks.get(line) || { kind, messages: [] };
      if (RANK[kind] > RANK[m.kind]) m.kind = kind;
      m.messages.push(worded(e));
      marks.set(line, m);
    };
    for (const e of state.inserted ? state.inserted.report : []) {
      if (e.kind === 'note') continue;
      const at = scriptPlace(e);
      if (at) add(at.line, e.kind, e);
      if (e.subject && e.subject.type === 'too-long') e.subject.grew.forEach((g) => add(g.line, 'grew', e));
    }
    // None before and none now keeps the same (empty) map: no new layout.
    if (marks.size !== 0 || state.marks.size !== 0) state.marks = marks;
  }
  const marked = (kind) => [...state.marks.values()].some((m) => m.kind === kind);

  // What to do about a script too long for its room: only what can be
  // done here. A room that would fit it can be given; once the survey's
  // free room is all given, only shortening helps.
  function nextSteps(entries) {
    const subjectOf = (type) => (entries.find((e) => e.subject && e.subject.type === type) || {}).subject;
    const long = subjectOf('too-long');
    if (!long) return [];
    let text = `Next: shorten it by ${plural(long.over, 'byte', 'bytes')}, the lines that grew most first ` +
               '(marked "grew most" in the list)';
    const room = subjectOf('free-room'), found = page.survey.surveyRoom();
    if (room && room.fits) text += `, or give it ${control('room-to')} ${hex(room.roomTo)}`;
    else if (long.roomGiven && found !== null && long.roomEnd >= Number(found)) {
      text += `: the free room the survey found after the script, up to ${found}, is all given`;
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

  // How many lines the dump changes, of those the image has; and what is
  // odd about it: lines past the image's, or none of the image's offsets.
  function changedText() {
    const count = state.changed.size, theirs = state.whole.count, ours = state.dump.texts.length;
    const translated = state.dump.translation ? ' translated' : ' changed';
    let text = count === 0 ? `No line is${translated}.`
      : `${plural(count, 'line', 'lines')} of ${grouped(theirs)}${translated} (marked in the list).`;
    if (ours > theirs) {
      text += ` The dump has ${plural(ours, 'line', 'lines')}, ${grouped(ours - theirs)} more than the image:` +
              ' was it made from another image?';
    }
    return text;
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
    const entries = state.inserted.report, fits = state.inserted.status === 0;
    const notes = entries.filter((e) => e.kind === 'note'), errors = entries.filter((e) => e.kind === 'error');
    const fit = fits
      ? `It fits: ${notes.length ? notes[notes.length - 1].text : 'the script is in'}.`
      : `It cannot go in as it is: ${plural(errors.length, 'error', 'errors')}` +
        (marked('error') ? ', marked in the list' : '') +
        (marked('grew') ? '; the lines that grew most are marked "grew most"' : '') + '.';
    const messages = entries.filter((e) => !fits || e !== notes[notes.length - 1])
      .map((e) => ({ kind: e.kind, text: worded(e) }))
      .concat(leftTables(), fits ? [] : nextSteps(entries).map((text) => ({ kind: 'note', text })));
    return { changed: changedText(), fit, messages };
  }

  // The verdict is worked out again only when what it rests on changed,
  // not as the list scrolls.
  const shown = [];
  let v = null, announced = null;
  function show() {
    view.hide('putback', !state.dump);
    if (!state.dump) return;
    view.text('dump-name', state.dump.name);
    if (page.changed(shown, [state.inserted, state.putting, state.dump, state.image, state.whole,
                             state.changed, state.marks])) {
      v = verdict();
      showMessages(v.messages);
      // Read out once for each answer, not again as the marks change.
      if (state.inserted && state.inserted !== announced) view.text('announce', v.fit);
      announced = state.inserted;
    }
    view.text('changed', v.changed);
    view.text('tables', tablesText());
    view.hide('tables', tablesText() === '');
    view.hide('working', !state.putting);
    showCoding();
    view.text('fit', state.putting && state.coding
      ? `${TRYING}: ${state.coding.done} of ${plural(state.coding.steps, 'step', 'steps')} done\u2026` : v.fit);
    // A verdict on a file just chosen is brought into view, the focus left
    // where it is (on the file's button); every verdict is read out.
    if (state.reveal && state.inserted) {
      state.reveal = false;
      $('fit').scrollIntoView({ block: 'nearest' });
    }
  }

  // The bar fills as the thorough coder's steps go; until then, and for
  // the fast coder, it only says that the put-back is at work.
  function showCoding() {
    const bar = $('working');
    if (!state.coding) {
      if (bar.hasAttribute('value')) bar.removeAttribute('value');
      return;
    }
    if (bar.max !== state.coding.steps) bar.max = state.coding.steps;
    if (bar.value !== state.coding.done) bar.value = state.coding.done;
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
