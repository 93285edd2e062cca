// Editing in the page, in Debian's headless Chromium or Firefox, driven
// with puppeteer, as node:test tests: rows edited in place and checked as
// typed, the meter against the put-back's own figure, undo and redo, find
// and replace, the count and the filters, the edits kept in IndexedDB
// through a reload and through the browser being killed, and the saved
// dump and image against the command line's for the same text.
//
//   node web/test/editor_test.mjs SITE IMAGES KESTRIX
//
// $BROWSER chooses chromium (the default) or firefox, as for page_test.mjs.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { axeViolations, savedBlob } from './page_support.mjs';

const [site, images, kestrix] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const firefox = process.env.BROWSER === 'firefox';
const LIMIT = 60000;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-editor-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
// Stopped from outside (Ctrl-C, a time limit's SIGTERM): still through
// 'exit', so that the scratch folder and the server go too.
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => process.exit(128 + number));
}

function run(program, args, cwd) {
  const out = path.join(scratch, 'run.out'), err = path.join(scratch, 'run.err');
  const stdio = ['ignore', fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  const r = spawnSync(program, args, { cwd, stdio, timeout: 60000 });
  fs.closeSync(stdio[1]);
  fs.closeSync(stdio[2]);
  return { status: r.status, out: fs.readFileSync(out), err: fs.readFileSync(err, 'utf8') };
}
const kestrixImage = path.join(path.dirname(kestrix), 'kestrix-image');

// The image's dump as kestrix prints it, with `texts` (line -> text) in
// place of those lines' texts.
function editedDump(image, texts, lines = '-1') {
  let dump = run(kestrix, [image, lines], images).out.toString('latin1');
  for (const [line, text] of Object.entries(texts)) {
    const tag = `[${String(line).padStart(4, '0')}][`;
    const from = dump.indexOf('][', dump.indexOf(tag) + tag.length) + 2;
    dump = dump.slice(0, from) + text + dump.slice(dump.indexOf(']\n', from));
  }
  return Buffer.from(dump, 'utf8');
}

// The page's own server, and a browser with a profile of its own (which
// a killed browser leaves behind for the next one).
const server = spawn(process.execPath, [path.join(here, '..', 'serve.js'), site, '0']);
const url = await new Promise((resolve, reject) => {
  server.stdout.on('data', (d) => {
    const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(d.toString());
    if (m) resolve(m[0]);
  });
  server.on('exit', () => reject(new Error('the server did not start')));
});
process.on('exit', () => server.kill());

function browserPath() {
  const set = process.env[firefox ? 'FIREFOX' : 'CHROMIUM'];
  if (set) return set;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of firefox ? ['firefox', 'firefox-esr'] : ['chromium', 'chromium-browser']) {
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  throw new Error('no browser on PATH');
}

// `prefs`: Firefox's own, beside the tests' (a dark theme, say).
async function launch(profile, prefs = {}) {
  fs.mkdirSync(profile, { recursive: true });
  const args = firefox ? [] : ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                               '--disable-component-update', '--disable-sync'];
  if (!firefox && process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    browser: firefox ? 'firefox' : 'chrome', executablePath: browserPath(), headless: true, args,
    userDataDir: profile, protocolTimeout: 60000,
    extraPrefsFirefox: { 'browser.download.dir': scratch, 'browser.download.folderList': 2,
                         'browser.download.useDownloadDir': true, 'app.update.enabled': false, ...prefs },
  });
}

let browser = await launch(path.join(scratch, 'profile'));
// Firefox under puppeteer emulates no colour scheme: a browser of its own,
// told to prefer dark, holds the dark tests' pages.
let darkBrowser = null;
const darkFirefox = async () => (darkBrowser = darkBrowser ||
  await launch(path.join(scratch, 'dark'), { 'layout.css.prefers-color-scheme.content-override': 0 }));
after(async () => {
  await browser.close().catch(() => {});
  if (darkBrowser) await darkBrowser.close().catch(() => {});
  server.kill();
});
const troubles = [];

async function newPage(width = 1280, height = 900, from = browser) {
  const page = await from.newPage();
  await page.setViewport({ width, height });
  page.on('console', (m) => {
    if (['error', 'warn', 'warning'].includes(m.type())) troubles.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => troubles.push(`uncaught: ${e.message}`));
  await page.goto(url);
  await page.waitForSelector('body[data-ready=yes]');
  return page;
}

// An image chosen, and the page ready to edit it: its meter shown.
// Chooses `image` and waits for its meter and its survey: the survey's
// options, once they come, put a dump chosen before them back again.
async function open(page, image) {
  const before = await page.evaluate(() => document.body.dataset.surveyed);
  await (await page.$('#file')).uploadFile(path.join(images, image));
  await page.waitForFunction((was) => document.getElementById('meter').textContent !== '' &&
                             document.body.dataset.surveyed !== was, {}, before);
}

const text = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);

// Opens line `line`'s row with a double click (or Enter on the list) and
// types `typed` in place of its text; `end` is 'Enter', 'Escape' or none.
async function edit(page, line, typed, end = 'Enter', how = 'dblclick') {
  await page.$eval('#list', (el, l) => { el.scrollTop = 0; el.dataset.want = l; }, line);
  if (how === 'dblclick') {
    await page.waitForSelector(`.row[data-line="${line}"]`);
    await page.$eval(`.row[data-line="${line}"]`, (row) => {
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
  } else {
    await page.focus('#list');
    await page.keyboard.press('Enter');
  }
  await page.waitForSelector('#edit-line');
  await page.$eval('#edit-line', (el) => el.select());
  await page.keyboard.type(typed);
  if (end) await page.keyboard.press(end);
}

const saved = savedBlob;

// No edits kept from an earlier test.
const forget = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const request = indexedDB.deleteDatabase('kestrix-edits');
  request.onsuccess = resolve;
  request.onerror = reject;
}));

// Once the edits pause, the put-back runs: its verdict.
const verdict = (page) => page.waitForFunction(
  () => /^(It fits|It cannot)/.test(document.getElementById('fit').textContent), { timeout: 30000 });
// Every edit handed to IndexedDB is written.
const keptAll = (page) => page.waitForFunction(() => document.body.dataset.kept === document.body.dataset.edits);

// `dark`: the page in the dark theme.
function pageTest(name, body, width, height, { dark = false } = {}) {
  test(name, { timeout: LIMIT }, async (t) => {
    const page = await newPage(width, height, dark && firefox ? await darkFirefox() : browser);
    if (dark && !firefox) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), dark);
    try {
      await body(page, t);
    } finally {
      await page.close().catch(() => {});
    }
  });
}

const EDITS = { 2: 'Bonjour, Lira. Le vent tourne.', 5: '{001}Oswin: Encore un navire!' };

pageTest('edits typed, then a reload: offered back, and saved as the command line builds them',
         async (page) => {
  await forget(page);
  await open(page, 'roomy.smc');
  for (const [line, typed] of Object.entries(EDITS)) await edit(page, Number(line), typed);
  assert.match(await text(page, 'edit-count'), /^2 of 34 lines edited$/);
  await keptAll(page);
  await page.reload();
  await page.waitForSelector('body[data-ready=yes]');
  await open(page, 'roomy.smc');
  await page.waitForSelector('#kept-offer:not([hidden])');
  assert.match(await text(page, 'kept-offer-text'),
               /^2 edited lines of roomy\.smc from \d{1,2} [A-Z][a-z]{2}, \d\d:\d\d: take them up again\?$/);
  await page.click('#take-kept');
  assert.equal(await text(page, 'edit-count'), '2 of 34 lines edited');
  await verdict(page);
  // The script's 34 lines (past them the image holds zeros), as kestrix
  // prints them for its last line, with the edits.
  const dump = await saved(page, '#save');
  assert.deepEqual(dump, editedDump('roomy.smc', EDITS, '33'), 'Save dump: kestrix\'s dump with the edits');
  const image = await saved(page, '#save-image');
  fs.writeFileSync(path.join(images, 'editor-roomy.txt'), dump);
  const out = path.join(scratch, 'editor-roomy.smc');
  const r = run(kestrixImage, ['-f', '--framed', '--into', 'roomy.smc', 'editor-roomy.txt', out], images);
  assert.equal(r.status, 0, r.err);
  assert.ok(Buffer.compare(image, fs.readFileSync(out)) === 0, 'Save image: kestrix-image --framed --into\'s');
});

pageTest('Escape cancels, Enter on the list opens a row, and undo and redo walk the edits', async (page) => {
  await open(page, 'sample.smc');
  const before = await text(page, 'meter');
  await edit(page, 0, 'never kept', 'Escape');
  assert.equal(await text(page, 'edit-count'), '0 of 34 lines edited');
  assert.equal(await text(page, 'meter'), before, 'the meter back where it was');
  await edit(page, 0, 'Kept.', 'Enter', 'keyboard');
  assert.equal(await text(page, 'edit-count'), '1 of 34 lines edited');
  await page.click('#undo');
  assert.equal(await text(page, 'edit-count'), '0 of 34 lines edited');
  await page.click('#redo');
  assert.equal(await text(page, 'edit-count'), '1 of 34 lines edited');
  assert.ok(await page.$eval('.row[data-line="0"]', (r) => r.textContent.includes('Kept.')));
});

pageTest('the bytes are checked as typed, at the place typed, and the row marked', async (page) => {
  await open(page, 'sample.smc');
  await edit(page, 3, 'A {1} code', null);
  await page.waitForFunction(() => document.querySelectorAll('#edit-said li').length > 0);
  const said = await page.$$eval('#edit-said li', (els) => els.map((e) => [e.className, e.textContent]));
  assert.deepEqual(said, [['warning', 'Warning: column 3: \'{1}\' is not a control code, which is written ' +
                           '{001}; it stays as the text \'{1}\'']]);
  await page.keyboard.press('Enter');
  await page.select('#row-filter', 'errors');
  await page.waitForFunction(() => document.querySelectorAll('.row').length === 1);
  assert.equal(await page.$eval('.row', (r) => r.dataset.line), '3');
  await page.select('#row-filter', 'edited');
  assert.deepEqual(await page.$$eval('.row', (rs) => rs.map((r) => r.dataset.line)), ['3']);
  await page.select('#row-filter', 'unedited');
  assert.equal(await page.$$eval('.row', (rs) => rs.filter((r) => r.dataset.line === '3').length), 0);
});

pageTest('find counts the places before they are replaced, and a replace undoes at once', async (page) => {
  await open(page, 'sample.smc');
  const dump = run(kestrix, ['sample.smc', '-1'], images).out.toString('latin1');
  const places = dump.split('\n').slice(2).join('\n').split('the').length - 1;
  await page.type('#find', 'the');
  await page.waitForFunction((n) => document.getElementById('find-count').textContent.startsWith(`${n} places`),
                             {}, places);
  await page.type('#replace', 'le');
  await page.click('#replace-all');
  assert.equal(await page.$eval('#find-count', (el) => el.textContent), '0 places in 0 lines');
  assert.match(await text(page, 'edit-count'), /^\d+ of 34 lines edited$/);
  await page.click('#undo');
  assert.equal(await text(page, 'edit-count'), '0 of 34 lines edited');
});

// The meter as one types, against what the put-back then finds: the same
// figure, and the command line's.
pageTest('the meter follows each keystroke, and agrees with the put-back', async (page) => {
  await open(page, 'sample.smc');
  assert.equal(await text(page, 'meter'), '0 bytes left', 'the image as it is fills its span');
  await edit(page, 4, 'Short.');
  await verdict(page);
  const left = await text(page, 'meter');
  const dump = await saved(page, '#save');
  fs.writeFileSync(path.join(images, 'editor-meter.txt'), dump);
  const r = run(kestrixImage, ['-f', '--framed', '--into', 'sample.smc', 'editor-meter.txt',
                               path.join(scratch, 'meter.smc')], images);
  const free = /([\d,]+) bytes? left free/.exec(r.err);
  assert.ok(free, r.err);
  assert.equal(left, `${free[1]} bytes left`);
  // Longer than the span: over, the row marked.
  await edit(page, 4, 'A much longer line than the one the image held here, and longer still. '.repeat(3), null);
  assert.match(await text(page, 'meter'), /^[\d,]+ bytes? over: shorten the lines marked$/);
  await page.keyboard.press('Enter');
  await verdict(page);
  assert.match(await text(page, 'meter'), /^[\d,]+ bytes? over: shorten the lines marked$/);
});

// The lines that grew most, marked as a line is typed and before it is
// kept: long enough to put the script over, the row typed is marked
// "grew most" with no put-back run; typed short again, the mark goes;
// kept long, the put-back's own answer marks it.
pageTest('rows are marked "grew most" as a line is typed, and unmarked as it shrinks', async (page) => {
  await open(page, 'sample.smc');
  const putBacks = () => page.evaluate(() => document.body.dataset.putBacks || '0');
  const before = await putBacks();
  const grew = () => page.$$eval('.row.grew', (rows) => rows.map((r) => r.dataset.line));
  const long = 'A much longer line than the one the image held here, and longer still. '.repeat(3);
  await edit(page, 4, long, null);
  await page.waitForFunction(() => document.querySelectorAll('.row.grew').length > 0);
  assert.deepEqual(await grew(), ['4']);
  assert.match(await page.$eval('.row[data-line="4"] .badge', (b) => b.textContent), /^grew most$/);
  assert.equal(await putBacks(), before, 'marked from the meter: no put-back ran');
  await page.$eval('#edit-line', (el) => el.select());
  await page.keyboard.type('Short.');
  await page.waitForFunction(() => document.querySelectorAll('.row.grew').length === 0);
  assert.match(await text(page, 'meter'), /^[\d,]+ bytes? left$/);
  await page.$eval('#edit-line', (el) => el.select());
  await page.keyboard.type(long);
  await page.waitForFunction(() => document.querySelectorAll('.row.grew').length > 0);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.row.grew').length === 0);
  await edit(page, 4, long);
  await verdict(page);
  assert.ok((await grew()).includes('4'), 'the put-back marks it too');
});

// In both themes, in both browsers.
for (const dark of [false, true]) {
  pageTest(`no axe-core violation while editing${dark ? ', dark' : ''}`, async (page) => {
    await forget(page);
    await open(page, 'sample.smc');
    await page.type('#find', 'the');
    await edit(page, 3, 'A {1} code\there', null);
    await page.waitForFunction(() => document.querySelectorAll('#edit-said li').length === 2);
    assert.deepEqual(await axeViolations(page), [], 'a row open, with an error and a warning');
    await page.keyboard.press('Enter');
    await keptAll(page);
    await page.reload();
    await page.waitForSelector('body[data-ready=yes]');
    await open(page, 'sample.smc');
    await page.waitForSelector('#kept-offer:not([hidden])');
    assert.deepEqual(await axeViolations(page), [], 'kept edits offered back');
    await page.click('#clear-kept');
    await page.waitForSelector('#kept-offer[hidden]', { hidden: true });
  }, undefined, undefined, { dark });
}

// "Clear all edits" asks first, the focus on "Keep them"; once answered
// "Clear them", every edit goes, in the page and in storage (an offer not
// yet taken up too), Undo brings them back, and after a reload nothing is
// offered. Reached and answered by keyboard, in both themes.
for (const dark of [false, true]) {
  pageTest(`"Clear all edits" asks, clears them here and in storage, and undoes${dark ? ', dark' : ''}`,
           async (page) => {
    await forget(page);
    await open(page, 'sample.smc');
    assert.ok(await page.$eval('#clear-edits', (b) => b.disabled), 'nothing to clear yet');
    for (const [line, typed] of Object.entries(EDITS)) await edit(page, Number(line), typed);
    await keptAll(page);
    await page.reload();
    await page.waitForSelector('body[data-ready=yes]');
    await open(page, 'sample.smc');
    await page.waitForSelector('#kept-offer:not([hidden])');
    await edit(page, 9, 'One more, made after the offer.');  // the offer not taken up: kept beside it
    await keptAll(page);
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.focus('#clear-edits');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#clear-ask:not([hidden])');
    assert.equal(await focused(), 'clear-no', 'the answer that keeps them has the focus');
    assert.equal(await text(page, 'clear-ask-text'), 'Clear the 3 edited lines of sample.smc, in the page and ' +
                 'in this browser\'s storage? Undo brings them back while the page stays open.');
    assert.deepEqual(await axeViolations(page), [], 'the question asked');
    const small = await page.$$eval('#clear-edits, #clear-yes, #clear-no', (els) => els
      .map((e) => [e.id, e.getBoundingClientRect()]).filter(([, r]) => r.width < 24 || r.height < 24)
      .map(([id, r]) => `${id} ${r.width}x${r.height}`));
    assert.deepEqual(small, [], 'every target is at least 24x24');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#clear-ask', { hidden: true });
    assert.equal(await focused(), 'clear-edits');
    assert.equal(await text(page, 'edit-count'), '1 of 34 lines edited', 'Escape keeps them');
    assert.ok(await page.$eval('#kept-offer', (o) => !o.hidden), 'and the offer');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#clear-ask:not([hidden])');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focused(), 'clear-yes');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#clear-ask', { hidden: true });
    assert.equal(await text(page, 'edit-count'), '0 of 34 lines edited');
    assert.ok(await page.$eval('#kept-offer', (o) => o.hidden), 'the offer cleared too');
    assert.equal(await focused(), 'undo');
    assert.equal(await text(page, 'edits-announce'),
                 '3 edited lines cleared, in the page and in this browser. Undo brings them back.');
    assert.deepEqual(await axeViolations(page), [], 'the edits cleared');
    await page.keyboard.press('Enter');  // Undo
    assert.equal(await text(page, 'edit-count'), '3 of 34 lines edited', 'Undo brings all three back');
    await page.click('#redo');
    assert.equal(await text(page, 'edit-count'), '0 of 34 lines edited');
    await keptAll(page);
    await page.reload();
    await page.waitForSelector('body[data-ready=yes]');
    await open(page, 'sample.smc');
    await page.waitForSelector('body[data-kept-looked]');
    assert.ok(await page.$eval('#kept-offer', (o) => o.hidden), 'nothing offered back after a reload');
    assert.ok(await page.$eval('#clear-edits', (b) => b.disabled), 'and nothing to clear');
  }, undefined, undefined, { dark });
}

// A script of many distinct lines, from a few words and numbers, as an
// image over nothing: its room ends with its span.
function story(count) {
  const words = ['the', 'tide', 'Lira', 'Ferrow', 'turns', 'at', 'bells', 'keep', 'seal', 'north', 'ship',
                 'harbour', 'news', 'of', 'and', 'a', 'lantern', 'storm', 'crew', 'gold'];
  const lines = [];
  let x = 7;
  for (let i = 0; i < count; i++) {
    let line = '';
    for (let w = 0; w < 6 + i % 7; w++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      line += `${words[(x >>> 16) % 20]} `;
    }
    lines.push(`${line}${i * 37 % 1000}.`);
  }
  return lines;
}

// The story's image and a dump of it just over its span: the fewest first
// lines lengthened that the fast coder (--fast) no longer fits and the
// thorough coder does (the fast coder's size does not grow evenly with
// the text: it may choose another code tree as lines grow).
let over = null;
function justOver() {
  if (over) return over;
  fs.writeFileSync(path.join(images, 'story.txt'), `${story(3000).join('\n')}\n`);
  assert.equal(run(kestrixImage, ['-f', 'story.txt', 'story.smc'], images).status, 0);
  const rows = run(kestrix, ['story.smc', '-1'], images).out.toString('latin1').split('\n');
  const longer = (n) => {
    let k = 0;
    return rows.map((row) => (/^\[\d{4}\]/.test(row) && k++ < n ? row.replace(/\]$/, ' so]') : row)).join('\n');
  };
  const into = (n, ...options) => {
    fs.writeFileSync(path.join(images, 'story-over.txt'), longer(n), 'latin1');
    return run(kestrixImage, [...options, '-f', '--framed', '--into', 'story.smc', 'story-over.txt',
                              path.join(scratch, 'story-over.smc')], images);
  };
  let n = 1, r = null;
  for (; n < 400; n++) {
    if (into(n, '--fast').status === 0) continue;
    r = into(n);
    if (r.status === 0) break;
  }
  assert.ok(n < 400, 'no dump of the story that only the thorough coder fits');
  const said = /^kestrix-image: (the script was [\d,]+ bytes over with the fast coder; .*)$/m.exec(r.err);
  assert.ok(said, r.err);
  fs.writeFileSync(path.join(images, 'story-dump.txt'), rows.join('\n'), 'latin1');
  over = { dump: path.join(images, 'story-over.txt'), image: fs.readFileSync(path.join(scratch, 'story-over.smc')),
           said: said[1], plain: path.join(images, 'story-dump.txt') };
  return over;
}

// What #fit and the status line said, and #working's steps, in turn.
const watchPutBack = (page) => page.evaluate(() => {
  window.seen = { fit: [], announce: [], steps: [] };
  const bar = document.getElementById('working');
  new MutationObserver(() => {
    window.seen.fit.push(document.getElementById('fit').textContent);
  }).observe(document.getElementById('fit'), { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => {
    window.seen.announce.push(document.getElementById('announce').textContent);
  }).observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => {
    if (bar.hasAttribute('value')) window.seen.steps.push(`${bar.value}/${bar.max}`);
  }).observe(bar, { attributes: true });
});

pageTest('a put-back just over its span shows the thorough coder\'s steps, then what it fitted', async (page) => {
  const over = justOver();
  await open(page, 'story.smc');
  await watchPutBack(page);
  await (await page.$('#dump-file')).uploadFile(over.dump);
  await page.waitForFunction(() => /^It fits/.test(document.getElementById('fit').textContent),
                             { timeout: 60000 });
  const seen = await page.evaluate(() => window.seen);
  const steps = seen.fit.filter((f) => /^The script is just over with the fast coder: the thorough coder is trying to fit it: \d+ of \d+ steps done\u2026$/.test(f));
  assert.ok(steps.length >= 2, `the steps shown: ${seen.fit.join(' | ')}`);
  assert.ok(seen.steps.length >= 2, 'the bar filled');
  assert.deepEqual(seen.announce.filter((a) => a.includes('thorough')),
                   ['The script is just over with the fast coder: the thorough coder is trying to fit it, ' +
                    'which takes longer.'], 'said once, not at each step');
  assert.ok(await page.$eval('#working', (w) => w.hidden), 'the bar gone with the answer');
  const messages = await page.$$eval('#putback-messages li', (els) => els.map((e) => e.textContent));
  assert.ok(messages.includes(over.said), `${over.said} in ${messages.join(' | ')}`);
  const image = await saved(page, '#save-image');
  assert.ok(Buffer.compare(image, over.image) === 0, 'Save image: kestrix-image --framed --into\'s');
});

// Another dump dropped on the page as the thorough coder shows its first
// step on the first: its steps go at once, and the verdict is the second
// dump's.
pageTest('a newer put-back supersedes the thorough coder\'s: its steps are gone', async (page) => {
  const { dump, plain } = justOver();
  await open(page, 'story.smc');
  await watchPutBack(page);
  await page.evaluate((b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const fit = document.getElementById('fit');
    const watch = new MutationObserver(() => {
      if (!fit.textContent.includes('thorough')) return;
      watch.disconnect();
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], 'story-dump.txt'));
      document.querySelector('h1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    watch.observe(fit, { childList: true, characterData: true, subtree: true });
  }, fs.readFileSync(plain).toString('base64'));
  await (await page.$('#dump-file')).uploadFile(dump);
  await page.waitForFunction(() => document.getElementById('changed').textContent === 'No line is changed.' &&
                             /^It fits/.test(document.getElementById('fit').textContent), { timeout: 60000 });
  const seen = await page.evaluate(() => window.seen.fit);
  const last = seen.lastIndexOf('Putting the dump back\u2026');
  assert.ok(last > seen.findIndex((f) => f.includes('thorough')), seen.join(' | '));
  assert.ok(!seen.slice(last).some((f) => f.includes('thorough')), `no step after the second: ${seen.join(' | ')}`);
  assert.ok(await page.$eval('#working', (w) => w.hidden));
  const messages = await page.$$eval('#putback-messages li', (els) => els.map((e) => e.textContent));
  assert.ok(!messages.some((m) => m.includes('thorough')), messages.join(' | '));
  assert.equal(await page.evaluate(() => document.body.dataset.putBacks), '1', 'the first one\'s answer dropped');
});

// Killed mid-edits, with no chance to save: the next browser on the same
// profile still offers every edit that was made.
test('the browser killed mid-edits: the edits are offered back', { timeout: LIMIT }, async () => {
  const profile = path.join(scratch, 'killed');
  await browser.close();  // the tests' own browser, done with: this one is killed
  browser = await launch(profile);
  let page = await newPage();
  await forget(page);
  await open(page, 'sample.smc');
  await edit(page, 1, 'Typed before the crash.');
  await edit(page, 7, 'And this one, still being typed', null);
  await keptAll(page);
  const gone = new Promise((r) => browser.process().once('exit', r));
  browser.process().kill('SIGKILL');
  await gone;
  browser = await launch(profile);
  page = await newPage();
  await open(page, 'sample.smc');
  await page.waitForSelector('#kept-offer:not([hidden])');
  assert.match(await text(page, 'kept-offer-text'), /^2 edited lines of sample\.smc from /);
  await page.click('#take-kept');
  assert.ok(await page.$eval('.row[data-line="7"]', (r) => r.textContent.includes('still being typed')));
});

test('no console error or warning', () => assert.deepEqual(troubles, []));
