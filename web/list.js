// The list of the dump's lines, a line to a row. A 2 MiB image has 33,000
// lines and a made-up one 150,000: only the rows in view exist, laid over
// a spacer as tall as all of them, and drawn again as the list scrolls.
'use strict';

// eslint-disable-next-line no-unused-vars
function pageList(page) {
  const { state, $ } = page;
  const bridge = kestrixBridge;
  const list = $('list'), spacer = $('spacer');

  // The rows that pass the filter: a line passes when its text, its number
  // or its offset holds it, and it is of the rows chosen (edited, say).
  function applyFilter() {
    const wanted = state.form.filter.toLowerCase();
    if (wanted === '' && state.form.rows === '') {  // every line: no text to look at
      state.shown = new Array(state.run.count);
      for (let i = 0; i < state.run.count; i++) state.shown[i] = i;
      return;
    }
    state.shown = [];
    for (let i = 0; i < state.run.count; i++) {
      if (!page.editor.keeps(i)) continue;
      if (wanted === '' || page.inLetters(bridge.lineOf(state.run, i)).toLowerCase().includes(wanted)) {
        state.shown.push(i);
      }
    }
  }

  // The list as the state has it: filtered and laid out again when what the
  // rows rest on changed, brought to a line when one is asked for, drawn.
  const memo = [];
  function show() {
    list.hidden = !state.run;
    $('empty').hidden = !!state.run;
    if (!state.run) return render();
    if (page.changed(memo, [state.run, state.form.filter, state.form.rows, state.letters, state.changed,
                            state.marks, state.problems])) {
      const keep = topLine();
      applyFilter();
      layout(keep);
    } else if (state.relayout) {
      layout(topLine());
    }
    state.relayout = false;
    if (state.scrollTo >= 0) {
      const k = state.shown.indexOf(state.scrollTo);
      if (k >= 0) list.scrollTop = topOf(k);
      state.scrollTo = -1;
    }
    return render();
  }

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
    const image = page.inLetters(bridge.framedParts(state.run, i).text);
    const badges = badgesOf(i).map((b) => `${b}   `).join('');
    if (!state.changed.has(i)) return { text: badges + image };
    return { text: badges + state.dump.texts[i], was: `was: ${image}` };
  }

  // The words a row is marked with: shown as well as coloured, and read out
  // with the row.
  const BADGES = { error: 'error', warning: 'warning', grew: 'grew most' };
  function badgesOf(i) {
    const m = state.marks.get(i), badges = m ? [BADGES[m.kind]] : [];
    if (state.changed.has(i)) badges.push('edited');
    return badges;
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

  // The widest shown row, in characters: its number, offset and text, or
  // an edited line's new text and its old one's "was: ", with the marks
  // and room for the row's padding. With every line shown, the dump's
  // longest line, which the core found with the frames, and the few edited
  // ones: a loop over 33,000 rows here would hold up the whole dump's
  // first layout by more than the core's scan of all its bytes.
  function widest() {
    const edited = (i) => 24 + state.dump.texts[i].length;
    let most = 0;
    if (state.shown.length === state.run.count) {
      most = state.run.longest;
      for (const i of state.changed) {
        if (i < state.run.count) most = Math.max(most, edited(i));
      }
    } else {
      for (const i of state.shown) {
        let chars = bridge.lineLength(state.run, i);
        if (state.changed.has(i)) chars = Math.max(chars, edited(i));
        if (chars > most) most = chars;
      }
    }
    return most + 24;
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
    // As wide as the widest row, so that the list scrolls sideways to the
    // end of a long line whichever rows exist: a narrow list wraps instead.
    spacer.style.width = state.metrics.narrow ? '1px' : `${widest() * state.metrics.char}px`;
    let k = 0;
    if (keepLine >= 0) {
      while (k < state.shown.length && state.shown[k] < keepLine) k++;
    }
    list.scrollTop = k < state.shown.length ? topOf(k) : 0;
  }

  function render() {
    list.querySelectorAll('.row').forEach((r) => r.remove());
    if (!state.run || state.shown.length === 0) return;
    const first = Math.max(0, rowAt(list.scrollTop) - 5);
    const rows = document.createDocumentFragment();
    for (let k = first; k < state.shown.length && topOf(k) < list.scrollTop + list.clientHeight + 200; k++) {
      rows.appendChild(row(k));
    }
    list.appendChild(rows);
  }

  const MARK_CLASS = { error: 'failed', warning: 'warned', grew: 'grew' };

  // Shown row k.
  function row(k) {
    const i = state.shown[k];
    const p = bridge.framedParts(state.run, i);
    const edited = state.changed.has(i), m = state.marks.get(i);
    const el = document.createElement('div');
    el.className = `row${k % 2 ? ' odd' : ''}${i === state.run.cut ? ' cut' : ''}` +
                   `${edited ? ' changed' : ''}${m ? ` ${MARK_CLASS[m.kind]}` : ''}`;
    el.setAttribute('role', 'listitem');
    // Its place in the whole list, not among the few rows that exist.
    el.setAttribute('aria-setsize', String(state.shown.length));
    el.setAttribute('aria-posinset', String(k + 1));
    el.style.top = `${topOf(k)}px`;
    el.style.height = `${topOf(k + 1) - topOf(k)}px`;
    el.dataset.line = String(i);
    for (const [cls, value] of [['number', p.number], ['offset', p.offset]]) {
      const cell = document.createElement('span');
      cell.className = cls;
      cell.textContent = value;
      el.appendChild(cell);
    }
    const text = document.createElement('span');
    text.className = 'text';
    // The marks are words as well as colours, read out with the row.
    for (const badge of badgesOf(i)) {
      const mark = document.createElement('span');
      mark.className = 'badge';
      mark.textContent = badge;
      text.appendChild(mark);
    }
    text.appendChild(document.createTextNode(edited ? state.dump.texts[i] : page.inLetters(p.text)));
    el.appendChild(text);
    if (edited) {
      const was = document.createElement('span');
      was.className = 'was';
      was.textContent = rowTexts(i).was;
      el.appendChild(was);
    }
    if (m) el.title = m.messages.join('\n');
    return el;
  }

  // Brings the next marked line into view, after the one in view, or
  // after the one it brought there last when the list has not moved since:
  // a row's top is fractional where the list's scroll rounds it, and the
  // list's last rows cannot come to its top. The filter is cleared when it
  // hides that line.
  function nextError() {
    const lines = [...state.marks.keys()].sort((a, b) => a - b);
    if (lines.length === 0) return;
    const moved = !state.visited || Math.abs(state.visited.top - list.scrollTop) > 1;
    const inView = state.shown.length ? state.shown[Math.min(rowAt(list.scrollTop + 1), state.shown.length - 1)]
                                      : -1;
    const after = moved ? inView : state.visited.line;
    const next = lines.find((i) => i > after) ?? lines[0];
    if (!state.shown.includes(next)) state.form.filter = '';
    state.scrollTo = next;
    page.refresh();
    state.visited = { line: next, top: list.scrollTop };
    list.focus();
  }

  function wire() {
    list.addEventListener('scroll', page.refresh);
    new ResizeObserver(() => {
      if (!state.run) return;
      state.relayout = true;
      page.refresh();
    }).observe(list);
  }

  return { show, topLine, nextError, wire };
}
