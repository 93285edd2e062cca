// The bridge to the tool's core (kestrix.js, compiled from the tool's
// sources), shared by the page and its Worker (put_back_worker.js): every
// call into the core, and the reading of what it hands back, is here once.
// A classic script, not a module: a page opened from file:// loads no
// module, and a Worker takes it with importScripts.
'use strict';

// eslint-disable-next-line no-unused-vars
const kestrixBridge = (() => {
  // The framed lines of a dump as the core's own reader finds them: seven
  // numbers a line (kestrix_web.cpp), byte offsets into the dump.
  const FIELDS = 7;
  const LINE_FROM = 0, LINE_TO = 1, NUMBER_TO = 2, OFFSET_FROM = 3, TEXT_FROM = 4, TEXT_TO = 5, NUMBER = 6;
  const latin1 = new TextDecoder('latin1');  // the dump is 7-bit text and byte 127

  // A string in the core's memory, as UTF-8 ending in a zero; the caller frees it.
  function utf8(core, text) {
    const size = core.lengthBytesUTF8(text) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(text, at, size);
    return at;
  }

  // Bytes copied into the core's memory; the caller frees them.
  function onHeap(core, bytes) {
    const at = core._malloc(Math.max(bytes ? bytes.length : 0, 1));
    if (bytes && bytes.length) core.HEAPU8.set(bytes, at);
    return at;
  }

  // Runs `fn` with the strings given in the core's memory, freed after.
  function withStrings(core, texts, fn) {
    const at = texts.map((t) => utf8(core, t));
    try {
      return fn(...at);
    } finally {
      at.forEach((p) => core._free(p));
    }
  }

  const copy = (core, at, size) => core.HEAPU8.slice(at, at + size);

  // `kestrix NAME LINES` on the image at `at` (`held` of its `size` bytes
  // there: none for a file too big to read), through the tool's own front
  // end. Its output stays in the core's memory until the next run.
  function run(core, at, held, size, imageName, lines) {
    const status = withStrings(core, [imageName, lines],
                               (name, count) => core._kestrix_web_run(at, held, size, name, count));
    return {
      status,
      out: core._kestrix_web_out(),
      size: core._kestrix_web_out_size(),
      err: core.UTF8ToString(core._kestrix_web_err()),
      cut: core._kestrix_web_cut_line(),
    };
  }

  // The frames of the `size` bytes of a dump at `at` in the core's memory.
  function framesOf(core, at, size) {
    const count = core._kestrix_web_frames(at, size);
    const from = core._kestrix_web_frames_at() >> 2;
    return core.HEAPU32.slice(from, from + count * FIELDS);
  }

  // The frames of the last run's lines, the same, as the run kept them
  // while it printed them.
  function runFrames(core) {
    const count = core._kestrix_web_run_frames();
    const from = core._kestrix_web_frames_at() >> 2;
    return core.HEAPU32.slice(from, from + count * FIELDS);
  }

  // The bytes of the longest framed line the last framesOf or runFrames found.
  const longestFrame = (core) => core._kestrix_web_frames_longest();

  // `kestrix NAME -1` on the image at `at`, with the frames of its lines;
  // both are copied out of the core once.
  function dumpWhole(core, at, size, imageName) {
    const r = run(core, at, size, size, imageName, '-1');
    return { status: r.status, bytes: copy(core, r.out, r.size), frames: runFrames(core),
             longest: longestFrame(core), err: r.err, cut: r.cut };
  }

  // The image the put-backs go into, placed where the core keeps it; its
  // place there, to dump it from.
  function placeOriginal(core, bytes) {
    const at = core._kestrix_web_original_at(bytes.length);
    core.HEAPU8.set(bytes, at);
    return at;
  }

  // Walks the placed image's script, once for all the put-backs into it,
  // and surveys it as kestrix-image --survey does: the plan it writes.
  function walkOriginal(core, imageName) {
    withStrings(core, [imageName], (name) => core._kestrix_web_walk_original(name));
    return core.UTF8ToString(core._kestrix_web_survey());
  }

  // Walks the placed image to the survey plan's script-lines, as the
  // put-backs that follow that plan would, once for all of them.
  const walkPlanned = (core) => core._kestrix_web_walk_planned();

  // The walked image's script: its lines and the byte after its last, or
  // null when the walk could not tell where it ends.
  function script(core) {
    const end = core._kestrix_web_script_end();
    return end === 0 ? null : { end, lines: core._kestrix_web_script_lines() };
  }

  // A character table, read as kestrix-image --table reads it: its status,
  // what reading it found when refused (its report's entries about it),
  // and its letters by code.
  function readTable(core, bytes, name) {
    const at = onHeap(core, bytes);
    const status = withStrings(core, [name], (n) => core._kestrix_web_table(at, bytes.length, n));
    core._free(at);
    const byCode = new Map();
    if (status === 0) {
      for (const entry of core.UTF8ToString(core._kestrix_web_table_entries()).split('\n')) {
        const eq = entry.indexOf('=');
        if (eq > 0) byCode.set(Number(entry.slice(0, eq)), entry.slice(eq + 1));
      }
    }
    const found = status === 0 ? [] : report(core), mine = found.filter((e) => e.file === name);
    return { status, found: mine.length ? mine : found, byCode };
  }

  // What the last table read and the last put-back found, as entries:
  // [{kind, text, file, line, column, scriptLine, subject}] (kestrix_web.cpp,
  // kestrix_web_report, lists the subjects).
  const report = (core) => JSON.parse(core.UTF8ToString(core._kestrix_web_report()));

  // kestrix-image's options: [{name, value, plan, many, ...}] (option_table.h).
  const options = (core) => JSON.parse(core.UTF8ToString(core._kestrix_web_options()));

  // `kestrix-image --framed --into IMAGE DUMP OUT` into the walked image:
  // {id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan}. The
  // image written, its offsets and the report are copied out of the core
  // at once.
  function putBack(core, request) {
    const { id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan } = request;
    if (table) readTable(core, table.bytes, table.name);
    else withStrings(core, [''], (n) => core._kestrix_web_table(0, 0, n));
    withStrings(core, [plan ? plan.text : '', plan ? plan.name : ''], (t, n) => core._kestrix_web_plan(t, n));
    core.HEAPU8.set(dump, core._kestrix_web_dump_at(dump.length));
    const status = withStrings(core, [dumpName, roomTo, outName],
                               (d, r, o) => core._kestrix_web_insert(d, keepTree ? 1 : 0, r, fill, o));
    return {
      id,
      status,
      report: report(core),
      image: copy(core, core._kestrix_web_image(), core._kestrix_web_image_size()),
      offsets: copy(core, core._kestrix_web_offsets(), core._kestrix_web_offsets_size()),
    };
  }

  // `kestrix-image --to-po DUMP --image IMAGE` (`po`), or `--to-csv DUMP`,
  // with the table the core read last: the dump's bytes, the image's in the
  // core's memory at `imageAt`. {status, bytes, err}.
  function toTranslation(core, dump, po, imageAt, imageSize, imageName) {
    const at = onHeap(core, dump);
    const status = withStrings(core, [imageName], (n) =>
      core._kestrix_web_to_translation(at, dump.length, po ? 1 : 0, imageAt, imageSize, n));
    core._free(at);
    return { status, bytes: copy(core, core._kestrix_web_export(), core._kestrix_web_export_size()),
             err: core.UTF8ToString(core._kestrix_web_export_err()) };
  }

  // A translated file's kind, as the put-back tells it: 'PO', 'CSV' or null.
  const TRANSLATION_KINDS = [null, 'PO', 'CSV'];
  function translationKind(core, bytes) {
    const at = onHeap(core, bytes);
    const kind = TRANSLATION_KINDS[core._kestrix_web_translation_kind(at, bytes.length)];
    core._free(at);
    return kind;
  }

  // --- a dump as the page keeps it ------------------------------------------

  // A run's answer. Its text is decoded from its bytes when first asked
  // for, by a search or a comparison: a 2 MiB image's dump is 3 MB, and the
  // rows in view need only their own few bytes.
  // `longest` is the bytes of its longest line.
  function dumpOf({ status, bytes, frames, longest, err, cut }) {
    let text = null;
    return {
      status,
      bytes,
      longest,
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

  // Line i of a dump, whole, as the tool prints it (without its line end).
  function lineOf(r, i) {
    return r.text.slice(r.frames[i * FIELDS + LINE_FROM], r.frames[i * FIELDS + LINE_TO]);
  }

  // How many bytes line i of a dump takes, whole.
  const lineLength = (r, i) => r.frames[i * FIELDS + LINE_TO] - r.frames[i * FIELDS + LINE_FROM];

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

  // Line i's text, from the dump's decoded text.
  function textOf(r, i) {
    return r.text.slice(r.frames[i * FIELDS + TEXT_FROM], r.frames[i * FIELDS + TEXT_TO]);
  }

  // The texts of an edited dump's framed lines, by number, or of a plain
  // script's lines; and where a line of the file stands (its script line,
  // and the column its text begins at), to name the script's place in the
  // put-back's messages. The core tells a dump from a plain script and finds
  // the frames, as kestrix-image does; a dump's are kept (`frames`). `at` is
  // the file in the core's memory.
  function dumpTexts(core, bytes, at, name) {
    const utf8 = new TextDecoder('utf-8');
    // A translated PO or CSV file: the script it stands for, from the core.
    const translation = TRANSLATION_KINDS[core._kestrix_web_translation_kind(at, bytes.length)];
    if (translation) {
      const texts = withStrings(core, [name], (n) =>
        core.UTF8ToString(core._kestrix_web_translated(at, bytes.length, n))).split('\n');
      texts.pop();
      return { texts, placeAt: () => null, translation };
    }
    if (!core._kestrix_web_is_dump(at, bytes.length)) {
      const lines = utf8.decode(bytes).replace(/^\uFEFF/, '').split('\n').map((l) => l.replace(/\r$/, ''));
      if (lines.length && lines[lines.length - 1] === '') lines.pop();
      const placeAt = (fileLine) =>
        (fileLine >= 1 && fileLine <= lines.length ? { line: fileLine - 1, column: 1 } : null);
      return { texts: lines, placeAt };
    }
    const frames = framesOf(core, at, bytes.length);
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
    return { texts, placeAt, frames };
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

  return { utf8, onHeap, withStrings, copy, run, framesOf, runFrames, longestFrame, dumpWhole, placeOriginal, walkOriginal, walkPlanned, script,
           readTable,
           report, options, putBack, toTranslation, translationKind, dumpOf, lineOf, lineLength, framedParts, textOf, dumpTexts };
})();
