// The page's edit state and its keeping, in node alone (no browser): the
// undo and redo over edits, find and replace and its count, the filters,
// an edited dump taken in, the dump made of the edits, the meter's sums
// and words, and the checksum and offer the kept edits are found by.
//
//   node --test web/test/edits_test.mjs   (scripts/web-test runs it)
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import zlib from 'node:zlib';

const require = createRequire(import.meta.url);
const KestrixEdits = require('../edits.js');
const KestrixEditStore = require('../edit_store.js');

// An image's script as the page holds it: its texts, by line.
function script(texts) {
  return KestrixEdits.create({ count: texts.length, text: (i) => texts[i] });
}

test('an edit back to the image text is no edit, and undo and redo walk the steps', () => {
  const e = script(['Hello.', 'Yes.', 'No.']);
  assert.deepEqual(e.set(0, 'Bonjour.'), [0]);
  e.set(1, 'Oui.');
  e.set(1, 'Oui!');
  assert.equal(e.count(), 2);
  assert.deepEqual(e.set(2, 'No.'), [], 'the same text is no step');
  e.set(0, 'Hello.');
  assert.equal(e.count(), 1, 'typed back to the image text: no longer edited');
  assert.ok(!e.isEdited(0));
  assert.deepEqual(e.undo(), [0]);
  assert.equal(e.textOf(0), 'Bonjour.');
  e.undo();
  assert.equal(e.textOf(1), 'Oui.');
  e.undo();
  e.undo();
  assert.deepEqual(e.entries(), []);
  assert.ok(!e.canUndo());
  assert.deepEqual(e.undo(), [], 'nothing left to undo');
  e.redo();
  e.redo();
  assert.deepEqual(e.entries(), [[0, 'Bonjour.'], [1, 'Oui.']]);
  e.set(2, 'Non.');
  assert.ok(!e.canRedo(), 'a new edit drops what could be redone');
});

test('find counts every place before replacing, and a replace is one step', () => {
  const e = script(['the tide, the ship', 'The bell', 'no match', 'a.b a.b']);
  assert.deepEqual(e.find('the'), { lines: [0], matches: 2 });
  assert.deepEqual(e.find('the', { matchCase: false }), { lines: [0, 1], matches: 3 });
  assert.deepEqual(e.find('aa'), { lines: [], matches: 0 });
  assert.deepEqual(e.find(''), { lines: [], matches: 0 });
  // Overlapping places count as the replace makes them: "aaa" holds one "aa".
  assert.deepEqual(script(['aaa']).find('aa').matches, 1);
  assert.deepEqual(e.replaceAll('the', 'le', { matchCase: false }), [0, 1]);
  assert.deepEqual([e.textOf(0), e.textOf(1)], ['le tide, le ship', 'le bell']);
  // The text found is text, not a pattern; the replacement too ("$&").
  e.replaceAll('a.b', '$&!');
  assert.equal(e.textOf(3), '$&! $&!');
  e.undo();
  e.undo();
  assert.deepEqual(e.entries(), [], 'the replace across the script undone at once');
});

test('the filters keep edited, unedited and error rows', () => {
  const e = script(['a', 'b', 'c', 'd']);
  e.set(1, 'B');
  e.set(3, 'D{1}');
  e.setProblems(3, [{ kind: 'warning', text: "'{1}' is not a control code" }]);
  e.setProblems(2, [{ kind: 'error', text: 'x' }]);
  e.setProblems(2, []);
  assert.deepEqual(e.filtered('edited'), [1, 3]);
  assert.deepEqual(e.filtered('unedited'), [0, 2]);
  assert.deepEqual(e.filtered('errors'), [3]);
  assert.deepEqual(e.filtered(''), [0, 1, 2, 3]);
  assert.equal(KestrixEdits.countText(e.count(), 4), '2 of 4 lines edited');
  assert.equal(KestrixEdits.countText(212, 800), '212 of 800 lines edited');
  assert.equal(KestrixEdits.countText(1234, 33000), '1,234 of 33,000 lines edited');
});

test('an edited dump taken in becomes edits, one step, lines past the script left out', () => {
  const e = script(['a', 'b', 'c']);
  e.set(0, 'typed in the page');
  const texts = [];
  texts[1] = 'B';
  texts[2] = 'c';
  texts[5] = 'past the script';
  assert.deepEqual(e.takeDump(texts), [1]);
  assert.deepEqual(e.entries(), [[0, 'typed in the page'], [1, 'B']], 'the page\'s edit stays');
  e.undo();
  assert.deepEqual(e.entries(), [[0, 'typed in the page']]);
});

// A dump as kestrix prints it, and where each line's text stands in it.
const BANNER = 'KESTRIX - Morvane SNES text extractor';
function dumpOf(texts, offsets) {
  const lines = texts.map((t, i) => `[${String(i).padStart(4, '0')}][0x${offsets[i].toString(16).toUpperCase()
    .padStart(6, '0')}][${t}]\n`);
  const text = `${BANNER}\n\n${lines.join('')}`;
  const at = [];
  let from = BANNER.length + 2;
  for (let i = 0; i < texts.length; i++) {
    at.push([from + 17, from + 17 + texts[i].length]);
    from += lines[i].length;
  }
  return { bytes: new TextEncoder().encode(text), at };
}

test('the edited dump is the image\'s dump with only the edited texts changed', () => {
  const texts = ['Hello.', '{001}Yes.', '', 'Last line.'];
  const offsets = [0x0E8008, 0x0E8010, 0x0E8018, 0x0E8019];
  const { bytes, at } = dumpOf(texts, offsets);
  const e = script(texts);
  assert.deepEqual(e.dumpBytes(bytes, (i) => at[i]), bytes, 'no edit: the image\'s dump itself');
  e.set(0, 'Bonjour à tous.');
  e.set(2, 'was empty');
  e.set(3, '');
  const wanted = texts.slice();
  wanted[0] = 'Bonjour à tous.';
  wanted[2] = 'was empty';
  wanted[3] = '';
  assert.equal(new TextDecoder().decode(e.dumpBytes(bytes, (i) => at[i])),
               new TextDecoder().decode(dumpOf(wanted, offsets).bytes));
});

test('the meter moves by the line measured again, and says left or over', () => {
  const m = KestrixEdits.meter({ textStart: 0x8100, roomEnd: 0x8100 + 100, bytes: new Uint32Array([40, 30, 20]) });
  assert.equal(m.left(), 10);
  m.set(1, 45);
  assert.equal(m.left(), -5);
  assert.equal(m.used(), 0x8100 + 105);
  m.set(1, 30);
  assert.equal(m.left(), 10);
  assert.equal(KestrixEdits.meterText(1204), '1,204 bytes left');
  assert.equal(KestrixEdits.meterText(1), '1 byte left');
  assert.equal(KestrixEdits.meterText(0), '0 bytes left');
  assert.equal(KestrixEdits.meterText(-89), '89 bytes over: shorten the lines marked');
  assert.equal(KestrixEdits.meterText(-1), '1 byte over: shorten the lines marked');
  assert.deepEqual(KestrixEdits.grewMost([10, 10, 10, 10], [12, 9, 15, 12], 2), [2, 0]);
});

// The lines marked "grew most" as a line is typed: the most grown first,
// the earlier of two that grew alike, none that shrank or kept its size,
// and no more than asked for, wherever the best stand in the script.
test('the lines that grew most: the most first, ties by line, only the most kept', () => {
  const cases = [
    [[10, 10, 10, 10], [12, 9, 15, 12], 2, [2, 0]],
    [[10, 10, 10, 10], [12, 9, 15, 12], 5, [2, 0, 3]],
    [[5, 5, 5, 5, 5, 5, 5], [6, 9, 6, 9, 6, 9, 9], 3, [1, 3, 5]],
    [[5, 5, 5], [5, 4, 5], 5, []],
    [[1, 1, 1, 1, 1, 1, 1], [2, 3, 4, 5, 6, 7, 8], 5, [6, 5, 4, 3, 2]],
    [[1, 1, 1], [9, 9, 9, 9], 2, [0, 1]],  // a line past the image's is not one it grew
  ];
  for (const [was, now, most, want] of cases) {
    assert.deepEqual(KestrixEdits.grewMost(was, now, most), want, `${now} from ${was}, ${most}`);
  }
  const was = new Uint32Array(33000).fill(30), now = was.slice();
  now[32999] = 90;
  now[0] = 31;
  now[16500] = 60;
  assert.deepEqual(KestrixEdits.grewMost(was, now, 5), [32999, 16500, 0]);
});

test('the checksum is CRC-32 (as zlib has it) and FNV-1a, with the length', () => {
  const bytes = new Uint8Array(300000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xFF;
  const [size, crc, fnv] = KestrixEditStore.checksum(bytes).split(':');
  assert.equal(Number(size), bytes.length);
  assert.equal(parseInt(crc, 16), zlib.crc32(bytes));
  assert.equal(KestrixEditStore.checksum(new TextEncoder().encode('a')).split(':')[2], 'E40C292C');
  const other = bytes.slice();
  other[150000] ^= 1;
  assert.notEqual(KestrixEditStore.checksum(other), KestrixEditStore.checksum(bytes));
});

test('the offer names the lines, the image and when they were kept', () => {
  const savedAt = new Date(2026, 11, 20, 18, 4).getTime();
  const lines = Array.from({ length: 212 }, (_, i) => [i, 'x']);
  assert.equal(KestrixEditStore.offerText({ name: 'cart.smc', savedAt, lines }),
               '212 edited lines of cart.smc from 20 Dec, 18:04: take them up again?');
  assert.equal(KestrixEditStore.offerText({ name: 'a.sfc', savedAt: new Date(2026, 0, 3, 9, 30).getTime(),
                                            lines: [[0, 'y']] }),
               '1 edited line of a.sfc from 3 Jan, 09:30: take them up again?');
});

test('the keeper writes the latest edits once the write under way is done', async () => {
  const written = [];
  let release;
  const kept = {
    put: (key, record) => new Promise((resolve) => {
      written.push(record.lines.length);
      release = resolve;
    }),
    clear: async () => written.push('cleared'),
  };
  const k = KestrixEditStore.keeper(kept, '2097152:0:0', 'cart.smc');
  k.write([[0, 'a']]);
  k.write([[0, 'a'], [1, 'b']]);
  k.write([[0, 'a'], [1, 'b'], [2, 'c']]);
  assert.deepEqual(written, [1], 'one write at a time');
  release();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(written, [1, 3], 'then only the latest');
  release();
  k.write([]);
  await k.idle();
  assert.deepEqual(written, [1, 3, 'cleared'], 'no edits left: the record goes');
});
