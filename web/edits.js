// The translator's edits in the page: each line's new text by its number,
// undo and redo over them, find and replace across the script, the count
// of lines edited and the filters over them, an edited dump chosen from
// disk taken in as edits, and the dump the put-back reads: the image's own
// dump (kestrix's output, byte for byte) with the edited texts in place of
// the old ones. Plus the meter's sums: the bytes the script codes to as it
// now stands, a line at a time.
//
// A classic script (the page must load from file://, where modules do
// not): it defines KestrixEdits, and is also read by node's tests.
'use strict';

(function (root) {
  // The edits of one image's script. `image` says what the image holds:
  // its number of lines and each line's text (in the notation, as the
  // list shows it: with a character table, its letters).
  function create(image) {
    const edited = new Map();  // line -> its text, only where it differs from the image's
    const undos = [], redos = [];  // each a step: [{ line, before, after }], undefined: not edited
    const problems = new Map();   // line -> [{ kind: 'error' | 'warning', text }]

    const textOf = (line) => (edited.has(line) ? edited.get(line) : image.text(line));

    // Sets each change's text; a text equal to the image's is no edit.
    function apply(changes, side) {
      for (const change of changes) {
        const text = change[side];
        if (text === undefined || text === image.text(change.line)) edited.delete(change.line);
        else edited.set(change.line, text);
      }
    }

    // One step: the lines given new texts at once (a replace across the
    // script is one step, undone at once). Returns the lines it changed.
    function change(texts) {
      const step = [];
      for (const [line, text] of texts) {
        if (line < 0 || line >= image.count || textOf(line) === text) continue;
        step.push({ line, before: edited.get(line), after: text });
      }
      if (step.length === 0) return [];
      apply(step, 'after');
      undos.push(step);
      redos.length = 0;
      return step.map((c) => c.line);
    }

    function undo() {
      const step = undos.pop();
      if (!step) return [];
      apply([...step].reverse(), 'before');
      redos.push(step);
      return step.map((c) => c.line);
    }

    function redo() {
      const step = redos.pop();
      if (!step) return [];
      apply(step, 'after');
      undos.push(step);
      return step.map((c) => c.line);
    }

    // Every place `wanted` stands in the script as it now is, by line:
    // the count the translator sees before anything is replaced.
    function find(wanted, { matchCase = true } = {}) {
      const lines = [];
      let matches = 0;
      if (wanted === '') return { lines, matches };
      const needle = matchCase ? wanted : wanted.toLowerCase();
      for (let i = 0; i < image.count; i++) {
        const text = matchCase ? textOf(i) : textOf(i).toLowerCase();
        let n = 0;
        for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) n++;
        if (n > 0) {
          lines.push(i);
          matches += n;
        }
      }
      return { lines, matches };
    }

    // Replaces every place find() counts, as one step. Returns the lines.
    function replaceAll(wanted, replacement, options = {}) {
      const { lines } = find(wanted, options);
      const matchCase = options.matchCase !== false;
      const pattern = new RegExp(wanted.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), matchCase ? 'g' : 'gi');
      return change(lines.map((i) => [i, textOf(i).replace(pattern, () => replacement)]));
    }

    // An edited dump's texts, by line number (undefined where it has none),
    // taken in as one step: its lines that differ from the script as it
    // stands become edits, and the translator goes on from there.
    function takeDump(texts) {
      const changes = [];
      const lines = Math.min(texts.length, image.count);
      for (let i = 0; i < lines; i++) {
        if (texts[i] !== undefined) changes.push([i, texts[i]]);
      }
      return change(changes);
    }

    // The rows a filter keeps: 'edited', 'unedited', 'errors' (a line with
    // an error or a warning), or every line.
    function filtered(kind) {
      const keep = {
        edited: (i) => edited.has(i),
        unedited: (i) => !edited.has(i),
        errors: (i) => problems.has(i),
      }[kind] || (() => true);
      const out = [];
      for (let i = 0; i < image.count; i++) if (keep(i)) out.push(i);
      return out;
    }

    // What checking line `line`'s text found; none clears it.
    function setProblems(line, found) {
      if (found && found.length) problems.set(line, found);
      else problems.delete(line);
    }

    // The dump kestrix would print had the image these texts: `dump` is
    // the image's own (bytes), `textAt(i)` the [from, to) of line i's text
    // in it. Only the edited texts change; every other byte is kept.
    function dumpBytes(dump, textAt) {
      const encoder = new TextEncoder();
      const lines = [...edited.keys()].sort((a, b) => a - b);
      const parts = [];
      let done = 0, size = 0;
      for (const line of lines) {
        const [from, to] = textAt(line);
        const text = encoder.encode(edited.get(line));
        parts.push(dump.subarray(done, from), text);
        size += from - done + text.length;
        done = to;
      }
      parts.push(dump.subarray(done));
      size += dump.length - done;
      const out = new Uint8Array(size);
      let at = 0;
      for (const part of parts) {
        out.set(part, at);
        at += part.length;
      }
      return out;
    }

    return {
      textOf,
      isEdited: (line) => edited.has(line),
      count: () => edited.size,
      entries: () => [...edited.entries()].sort((a, b) => a[0] - b[0]),
      change,
      set: (line, text) => change([[line, text]]),
      undo,
      redo,
      canUndo: () => undos.length > 0,
      canRedo: () => redos.length > 0,
      find,
      replaceAll,
      takeDump,
      filtered,
      setProblems,
      problemsOf: (line) => problems.get(line) || [],
      problemLines: () => [...problems.keys()].sort((a, b) => a - b),
      dumpBytes,
    };
  }

  const grouping = new Intl.NumberFormat('en-US');
  const grouped = (n) => grouping.format(n);

  // "212 of 800 lines edited".
  function countText(edited, lines) {
    return `${grouped(edited)} of ${grouped(lines)} ${lines === 1 ? 'line' : 'lines'} edited`;
  }

  // The meter: the bytes the script takes from where its stream begins, a
  // line at a time, against the end of the span and room. `bytes` is each
  // line's coded length with the meter's code; a line is measured again
  // (by the core) when its text changes, and only the sum moves.
  function meter({ textStart, roomEnd, bytes }) {
    let sum = 0;
    for (const n of bytes) sum += n;
    const m = {
      textStart,
      roomEnd,  // moves with the room given
      bytes,
      set(line, n) {
        sum += n - bytes[line];
        bytes[line] = n;
      },
      used: () => textStart + sum,
      left: () => m.roomEnd - (textStart + sum),
    };
    return m;
  }

  // "1,204 bytes left", or "89 bytes over: shorten the lines marked".
  function meterText(left) {
    if (left >= 0) return `${grouped(left)} ${left === 1 ? 'byte' : 'bytes'} left`;
    return `${grouped(-left)} ${left === -1 ? 'byte' : 'bytes'} over: shorten the lines marked`;
  }

  // The `most` lines that grew most from `was` to `now` (bytes by line), as
  // the put-back names them when the script is too long: the most first,
  // the earlier line first where two grew alike. One pass that keeps only
  // the `most` best, for it runs as a line is typed in a script of 33,000.
  function grewMost(was, now, most) {
    const best = [];  // [growth, line], the most first
    for (let i = 0; i < now.length && i < was.length; i++) {
      const grew = now[i] - was[i];
      if (grew <= 0 || (best.length === most && grew <= best[most - 1][0])) continue;
      let k = best.length;
      while (k > 0 && best[k - 1][0] < grew) k--;
      best.splice(k, 0, [grew, i]);
      if (best.length > most) best.pop();
    }
    return best.map(([, line]) => line);
  }

  const api = { create, countText, meter, meterText, grewMost };
  root.KestrixEdits = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
