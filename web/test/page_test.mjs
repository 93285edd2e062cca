// The page in Debian's headless Chromium or Firefox, driven with
// puppeteer, as node:test tests: every saved dump must equal, byte for byte,
// what the command-line tool prints for the same file, and no request may
// leave localhost. Each check is a test of its own with a time limit, so
// one that fails or hangs is one failure and the rest still run.
//
//   node web/test/page_test.mjs SITE IMAGES KESTRIX [KESTRIX_EXE]
//
// $BROWSER chooses chromium (the default) or firefox, found on PATH or named
// by $CHROMIUM or $FIREFOX.
// IMAGES holds the images that scripts/web-test makes; KESTRIX is the native
// tool, KESTRIX_EXE the Windows one (run under wine) for the CR LF cases.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { axeViolations, savedBlob } from './page_support.mjs';

const [site, images, kestrix, kestrixExe] = process.argv.slice(2);
const CASE_LIMIT = 90000;   // ms for one image in one mode, a retry included
const CHECK_LIMIT = 30000;  // ms for any other check

// Each [name, ok, detail] as a test of its own inside `t`.
async function report(t, checks) {
  for (const [name, ok, detail] of checks) {
    await t.test(name, () => assert.ok(ok, detail || name));
  }
}

// What the tool prints for `kestrix NAME LINES`, run beside the file so that
// its notes name the file as the page does. Its output goes to files, not
// pipes: wine leaves helper processes behind that would hold a pipe open.
function tool(image, lines, crlf) {
  const dir = path.dirname(image), name = path.basename(image);
  const out = path.join(scratch, 'tool.out'), err = path.join(scratch, 'tool.err');
  const stdio = ['ignore', fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  const options = { cwd: dir, stdio, timeout: 60000, env: { ...process.env, WINEDEBUG: '-all' } };
  const r = crlf ? spawnSync('wine', [kestrixExe, name, lines], options)
                 : spawnSync(kestrix, [name, lines], options);
  fs.closeSync(stdio[1]);
  fs.closeSync(stdio[2]);
  return { out: fs.readFileSync(out), err: fs.readFileSync(err, 'latin1').replace(/\r/g, '').trim(),
           status: r.status };
}

const firefox = process.env.BROWSER === 'firefox';

function findBrowser() {
  const set = process.env[firefox ? 'FIREFOX' : 'CHROMIUM'];
  if (set) return set;
  const names = firefox ? ['firefox', 'firefox-esr'] : ['chromium', 'chromium-browser'];
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  throw new Error(`no ${names[0]} on PATH (set ${firefox ? 'FIREFOX' : 'CHROMIUM'})`);
}

async function startServer() {
  const server = spawn(process.execPath, [path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'serve.js'), site, '0']);
  const url = await new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => {
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(d.toString());
      if (m) resolve(m[0]);
    });
    server.on('exit', () => reject(new Error('the server did not start')));
  });
  return { server, url };
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-page-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));  // failed or not
// Stopped from outside (Ctrl-C, a time limit's SIGTERM): still through
// 'exit', so that the scratch folder and the server go too.
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => process.exit(128 + number));
}
const { server, url } = await startServer();
process.on('exit', () => server.kill());
after(async () => {
  await browser.close().catch(() => {});
  server.kill();
});
const args = firefox ? [] : ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--user-data-dir=${scratch}/profile`];
if (!firefox && process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium will not start as root without it
const browser = await puppeteer.launch({
  browser: firefox ? 'firefox' : 'chrome', executablePath: findBrowser(), headless: true, args,
  protocolTimeout: 60000,
  // Firefox: save downloads without asking, and make no connections of its own.
  extraPrefsFirefox: { 'browser.download.dir': scratch, 'browser.download.folderList': 2,
                       'browser.download.useDownloadDir': true, 'network.captive-portal-service.enabled': false,
                       'app.update.enabled': false, 'browser.safebrowsing.downloads.enabled': false },
});
console.log(`browser: ${await browser.version()}`);
const requests = [];
const consoleTroubles = [];  // every console error or warning, and uncaught error

// `init` runs in the page before its own script, to change what the page
// finds (no Worker, say).
async function newPage(width = 1280, height = 900, at = url, init = null) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  if (init) await page.evaluateOnNewDocument(init);
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning') {
      consoleTroubles.push(`${m.type()}: ${m.text()}`);
    }
  });
  page.on('pageerror', (e) => consoleTroubles.push(`uncaught: ${e.message}`));
  await page.goto(at);
  await page.waitForSelector('body[data-ready=yes]');
  return page;
}

// Loads `image` with LINES in the field ('-1': the field emptied, every
// line asked for; null: the field as the page sets it) and the line-end
// choice, as a user would; returns the page once the core has run.
// The fields are live once an image is read: LINES and the line ends are
// chosen then, as a user would.
async function load(page, image, lines, crlf) {
  const started = Date.now();
  await (await page.$('#file')).uploadFile(image);
  await page.waitForSelector('#save:not([disabled])');
  const ms = Date.now() - started;
  if (lines !== null) {
    const value = lines === '-1' ? '' : lines;
    await page.$eval('#last-line', (el, v) => {
      delete document.body.dataset.lastLine;
      el.value = v;
      el.dispatchEvent(new Event('change'));
    }, value);
    await page.waitForFunction((v) => document.body.dataset.lastLine === v, {}, value);
    await page.waitForSelector('#save:not([disabled])');
  }
  // Clicked as an element, not at a point: the survey's box may show above
  // it at any moment, once the Worker has walked the image, and move it.
  await page.$eval(crlf ? 'input[value=crlf]' : 'input[value=lf]', (el) => el.click());
  return ms;
}

// What clicking `button` downloads.
async function saveDump(page, button = '#save') {
  if (firefox) return savedBlob(page, button);
  const dir = fs.mkdtempSync(path.join(scratch, 'download-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click(button);
  // Done once the one file is there under its own name and no longer grows.
  let last = -1;
  for (let waited = 0; waited < 20000; waited += 100) {
    await new Promise((r) => setTimeout(r, 100));
    const files = fs.readdirSync(dir);
    if (files.length !== 1 || files[0].endsWith('.crdownload')) continue;
    const size = fs.statSync(path.join(dir, files[0])).size;
    if (size === last) return fs.readFileSync(path.join(dir, files[0]));
    last = size;
  }
  throw new Error('no download');
}


const CASES = [
  ['sample.smc', '-1'], ['sample.smc', '20'], ['sample.smc', '0x05'], ['bench.smc', '-1'],
  ['header.smc', '-1'], ['cut.smc', '-1'], ['cut.smc', '500'], ['too-short.smc', '-1'],
  ['too-big.smc', '-1'], ['bad-rom.smc', '-1'], ['no-tree.smc', '-1'],
];

// Rejects when `promise` takes longer than `ms`: a browser that stops
// answering fails the case instead of hanging the run.
function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// One image in one mode: the checks it makes, as [name, ok, detail].
async function dumpCase(name, lines, crlf) {
  const label = `${name} ${lines} ${crlf ? 'CR LF' : 'LF'}`;
  const image = path.join(images, name);
  const expected = tool(image, lines, crlf);
  const page = await newPage();
  try {
    const ms = await load(page, image, lines, crlf);
    const saved = await saveDump(page);
    const checks = [[`saved dump equals the tool's output: ${label}`, Buffer.compare(saved, expected.out) === 0,
                     `saved ${saved.length} bytes, the tool printed ${expected.out.length}`]];
    const note = await page.$eval('#note', (el) => (el.hidden ? '' : el.textContent));
    checks.push([`note equals the tool's standard error: ${label}`, note === expected.err,
                 `page: ${JSON.stringify(note)}\n     tool: ${JSON.stringify(expected.err)}`]);
    if (expected.status !== 0) {
      const shown = await page.$eval('#message', (el) => el.textContent);
      checks.push([`message shown as the tool prints it: ${label}`,
                   shown === expected.out.toString().replace(/\r/g, '')]);
    }
    if (name === 'too-big.smc') {
      checks.push(['too-big.smc is over the largest image, and refused as such',
                   fs.statSync(image).size > 2 * 1024 * 1024 && expected.status !== 0, expected.err]);
    }
    if (name === 'bench.smc' && !crlf) console.log(`     the 2 MiB image loaded and dumped in ${ms} ms`);
    return checks;
  } finally {
    page.close().catch(() => {});
  }
}

for (const crlf of kestrixExe ? [false, true] : [false]) {
  for (const [name, lines] of CASES) {
    const label = `${name} ${lines} ${crlf ? 'CR LF' : 'LF'}`;
    test(label, { timeout: CASE_LIMIT }, async (t) => {
      let checks;
      // A second try on a new page if the browser stops answering; a wrong
      // dump is never tried again.
      for (let attempt = 1; !checks; attempt++) {
        try {
          checks = await within(CASE_LIMIT / 2 - 1000, dumpCase(name, lines, crlf), label);
        } catch (e) {
          if (attempt === 2) throw e;
          t.diagnostic(`retrying: ${e.message}`);
        }
      }
      await report(t, checks);
    });
  }
}

// A check on one page of its own, closed whatever happens.
function pageTest(name, body, width, height, limit = CHECK_LIMIT) {
  test(name, { timeout: limit }, async (t) => {
    const page = await newPage(width, height);
    try {
      await body(page, t);
    } finally {
      page.close().catch(() => {});
    }
  });
}

pageTest('the cut line is marked where it stands, at the end of the list', async (page) => {
  await load(page, path.join(images, 'cut.smc'), '-1', false);
  await page.$eval('#list', (el) => { el.scrollTop = el.scrollHeight; });
  const row = await page.waitForSelector('.row.cut', { timeout: 5000 }).catch(() => null);
  assert.ok(row, 'no row at the end of the list is marked as cut');
  const cut = await page.$eval('.row.cut .number', (el) => el.textContent);
  const expected = /inside line (\d+)/.exec(tool(path.join(images, 'cut.smc'), '-1', false).err)[1];
  assert.equal(cut, expected);
});

pageTest('the filter shows the lines that hold a text, and counts them', async (page, t) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.type('#filter', 'lira');
  const summary = await page.$eval('#summary', (el) => el.textContent);
  const lines = tool(path.join(images, 'sample.smc'), '-1', false).out.toString().split('\n').slice(2, -1);
  const holding = lines.filter((l) => l.slice(l.indexOf(']', 7) + 2, -1).toLowerCase().includes('lira'));
  const texts = await page.$$eval('.row .text', (els) => els.map((e) => e.textContent));
  await report(t, [
    ['the count', summary.includes(`${holding.length} of ${lines.length} lines`), summary],
    ['the rows all hold the text', texts.length > 0 && texts.every((x) => /lira/i.test(x)),
     texts.join(' | ')],
  ]);
});

pageTest('150,000 lines: only the rows in view are made, and they scroll', async (page, t) => {
  await load(page, path.join(images, 'many.smc'), '-1', false);
  const summary = await page.$eval('#summary', (el) => el.textContent);
  const rows = await page.$$eval('.row', (els) => els.length);
  await page.$eval('#list', (el) => { el.scrollTop = el.scrollHeight / 2; });
  const reached = await page.waitForFunction(
    () => [...document.querySelectorAll('.row .number')].some((n) => n.textContent === '75000'),
    { timeout: 10000 }).then(() => true, () => false);
  const numbers = await page.$$eval('.row .number', (els) => els.map((e) => e.textContent));
  const places = await page.$$eval('.row', (els) => els.map((e) => [e.getAttribute('aria-setsize'),
    e.getAttribute('aria-posinset'), e.querySelector('.number').textContent]));
  await report(t, [
    ['all lines counted, few rows made', summary.includes('150,000 lines') && rows > 0 && rows < 100,
     `${summary}; ${rows} rows`],
    ['each row tells its place in the whole list', places.length > 0 &&
     places.every(([size, at, n]) => size === '150000' && Number(at) === Number(n) + 1),
     places.slice(0, 3).join(' | ')],
    ['half way down shows line 75000', reached, `rows shown: ${numbers[0]}..${numbers.at(-1)}`],
  ]);
});

pageTest('Tab reaches the file, the fields, the line ends, Save and the list', async (page) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.click('h1');  // Tab goes on from here, as from the top of the page
  const order = [];
  for (let i = 0; i < 22; i++) {  // the survey's plan lines come before the fields
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.value));
  }
  const want = ['file', 'last-line', 'filter', 'lf', 'save', 'list'];
  assert.ok(want.every((id, i) => order.indexOf(id) >= 0 &&
                                  (i === 0 || order.indexOf(id) > order.indexOf(want[i - 1]))),
            order.join(', '));
});

// 200% zoom: half the width in CSS pixels, and nothing runs off the side.
pageTest('at 200% zoom the page fits its width', async (page) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  const overflow = await page.evaluate(
    () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  await page.screenshot({ path: path.join(images, 'page-200.png') });
  assert.ok(overflow <= 0, `${overflow} px too wide`);
}, 640, 450);

// The screenshot for the README: the sample loaded, and an edited dump.
pageTest('the page with the sample and an edited dump (screenshot)', async (page) => {
  const dump = editedDump('sample.smc', 'sample-edited.txt',
                          (d) => replaceLine(d, 0, '{001}Harbour-master Oswin: A ship from the north. Bad news.'));
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await (await page.$('#dump-file')).uploadFile(dump);
  await page.waitForFunction(() => /^It fits/.test(document.getElementById('fit').textContent));
  await page.screenshot({ path: path.join(images, 'page.png') });
  assert.ok(fs.statSync(path.join(images, 'page.png')).size > 0);
}, 1100, 760);

// kestrix-image as the page stands for it, run beside the files so that
// its messages name them as the page does.
const imageBuilder = path.join(path.dirname(kestrix), 'kestrix-image');
function builder(args, dir) {
  const err = path.join(scratch, 'builder.err');
  const stdio = ['ignore', 'ignore', fs.openSync(err, 'w')];
  const r = spawnSync(imageBuilder, args, { cwd: dir, stdio, timeout: 60000 });
  fs.closeSync(stdio[2]);
  return { status: r.status, err: fs.readFileSync(err, 'utf8') };
}

// A copy of `image`'s dump with `edit` applied to it, written beside it.
function editedDump(image, name, edit, lines = '-1') {
  const dump = edit(tool(path.join(images, image), lines, false).out.toString('latin1'));
  const file = path.join(images, name);
  fs.writeFileSync(file, dump, 'latin1');
  return file;
}

function textOf(dump, number) {
  const tag = `[${String(number).padStart(4, '0')}][`;
  const at = dump.indexOf(tag);
  const from = dump.indexOf('][', at + tag.length) + 2;
  return dump.slice(from, dump.indexOf(']\n', from));
}

function replaceLine(dump, number, text) {
  const tag = `[${String(number).padStart(4, '0')}][`;
  const at = dump.indexOf(tag);
  const from = dump.indexOf('][', at + tag.length) + 2;
  return dump.slice(0, from) + text + dump.slice(dump.indexOf(']\n', from));
}

// Loads an image and an edited dump into the page, with the put-back
// options, and waits for the page's verdict.
async function putBack(page, image, dump, { keepTree = false, roomTo = '' } = {}) {
  await load(page, path.join(images, image), '-1', false);
  await (await page.$('#dump-file')).uploadFile(dump);
  const verdict = () => page.waitForFunction(
    () => /^(It fits|It cannot)/.test(document.getElementById('fit').textContent));
  await verdict();
  if (keepTree) await page.click('#keep-tree');
  if (roomTo) {
    await page.$eval('#room-to', (el) => { el.value = ''; });  // the survey's room may stand there
    await page.type('#room-to', roomTo);
    await new Promise((r) => setTimeout(r, 600));  // past the field's pause
  }
  await verdict();
}

const ROUND_TRIPS = [
  { name: 'the sample behind a copier header', image: 'header.smc',
    edit: (d) => replaceLine(d, 3, '{003}The gulls circle. A bell rings.') },
  { name: 'the 2 MiB image, with edits that fit', image: 'bench.smc',
    edit: (d) => replaceLine(replaceLine(d, 0, 'Short.'), 500, 'Also short.') },
  // A kept tree codes what the script already held: line 1 takes line 33's text.
  { name: 'the sample, keeping its code tree', image: 'sample.smc', keepTree: true,
    edit: (d) => replaceLine(d, 1, textOf(d, 33)) },
  // The script's own 34 lines: past them the image holds zeros.
  { name: 'an image with room, a longer line', image: 'roomy.smc', roomTo: '0x0F0000', lines: '33',
    edit: (d) => replaceLine(d, 2, '{001}Harbour-master Oswin: And I am right about every ship, ' +
                                   'every single one, as the harbour knows.{002}') },
  // 1 MiB whose ROM header checksum was right: the new image's is its own sum.
  { name: 'an image whose ROM header checksum is right', image: 'checked.smc', lines: '33',
    checksum: true, edit: (d) => replaceLine(d, 0, 'Short.') },
];

// The SNES ROM header's checksum of a 1 MiB LoROM image, and whether the
// image holds it (and its complement) at 0x7FDC.
function checksumHeld(image) {
  const copy = Buffer.from(image);
  copy.writeUInt16LE(0xFFFF, 0x7FDC);
  copy.writeUInt16LE(0, 0x7FDE);
  let sum = 0;
  for (const b of copy) sum = (sum + b) & 0xFFFF;
  return image.readUInt16LE(0x7FDE) === sum && image.readUInt16LE(0x7FDC) === (sum ^ 0xFFFF);
}

for (const trip of ROUND_TRIPS) {
  pageTest(`the saved image is kestrix-image's: ${trip.name}`, async (page, t) => {
    const dump = editedDump(trip.image, `edited-${trip.image}.txt`, trip.edit, trip.lines);
    await putBack(page, trip.image, dump, trip);
    const saved = await saveDump(page, '#save-image');
    const offsets = await saveDump(page, '#save-offsets');
    const out = path.join(scratch, 'translated.smc'), csv = path.join(scratch, 'moved.csv');
    const args = ['-f', '--framed', '--into', trip.image, '--offsets', csv];
    if (trip.keepTree) args.push('--keep-tree');
    if (trip.roomTo) args.push('--room-to', trip.roomTo);
    const r = builder([...args, path.basename(dump), out], images);
    const changed = await page.$eval('#changed', (el) => el.textContent);
    const marked = await page.$$eval('.row.changed', (els) => els.length);
    await report(t, [
      ['the command line builds it', r.status === 0, r.err],
      ['the saved image is byte for byte its image', r.status === 0 &&
       Buffer.compare(saved, fs.readFileSync(out)) === 0, `${saved.length} bytes saved`],
      ['the saved offsets are its --offsets file', r.status === 0 &&
       Buffer.compare(offsets, fs.readFileSync(csv)) === 0, offsets.toString().slice(0, 80)],
      ['the changed lines are counted', /^[12] lines? of [\d,]+ changed/.test(changed), changed],
      ['the changed rows in view are marked', trip.image === 'bench.smc' || marked >= 1,
       `${marked} marked`],
      ['the ROM header checksum is the new image\'s', !trip.checksum ||
       (checksumHeld(saved) && !Buffer.from(saved).equals(fs.readFileSync(path.join(images, trip.image)))),
       r.err],
    ]);
  }, 1280, 900, 60000);
}

// kestrix-image's standard output for `args`, run beside the files.
function builderOut(args, dir) {
  const out = path.join(scratch, 'builder.out');
  const stdio = ['ignore', fs.openSync(out, 'w'), 'ignore'];
  const r = spawnSync(imageBuilder, args, { cwd: dir, stdio, timeout: 60000 });
  fs.closeSync(stdio[1]);
  return { status: r.status, out: fs.readFileSync(out) };
}

// What "Save for translation tools" saves in the format chosen ('po', 'csv').
async function saveTranslation(page, format) {
  await page.select('#translation-format', format);
  return saveDump(page, '#save-translation');
}

// "Save for translation tools" is kestrix-image --to-po DUMP --image IMAGE
// and --to-csv DUMP on the dump "Save dump" saves: the title from the
// image's header, behind a copier header too.
for (const image of ['sample.smc', 'header.smc']) {
  pageTest(`the PO and CSV saved for translation tools are kestrix-image's: ${image}`, async (page, t) => {
    await load(page, path.join(images, image), '-1', false);
    const dump = await saveDump(page);
    const dumpFile = path.join(images, `for-tools-${image}.txt`);
    fs.writeFileSync(dumpFile, dump);
    const po = await saveTranslation(page, 'po'), csv = await saveTranslation(page, 'csv');
    const toPo = builderOut(['--to-po', path.basename(dumpFile), '--image', image], images);
    const toCsv = builderOut(['--to-csv', path.basename(dumpFile)], images);
    await report(t, [
      ['the command line exports both', toPo.status === 0 && toCsv.status === 0],
      ['the saved PO is byte for byte --to-po\'s', Buffer.compare(po, toPo.out) === 0,
       po.toString().slice(0, 300)],
      ['the saved CSV is byte for byte --to-csv\'s', Buffer.compare(csv, toCsv.out) === 0,
       csv.toString().slice(0, 120)],
      ['the PO has an entry a line of the dump', (po.toString().match(/^msgctxt /gm) || []).length ===
       (dump.toString().match(/^\[\d{4}\]/gm) || []).length, `${po.length} bytes`],
    ]);
  });
}

// The command line's export of `image`'s script, as PO ('po') or CSV,
// with lines 0003 and 0005 translated, written beside it as `name`.
function halfTranslated(image, format, name) {
  const dir = path.join(scratch, `export-${name}`);
  fs.mkdirSync(dir, { recursive: true });
  const dump = path.join(dir, 'dump.txt');
  fs.writeFileSync(dump, tool(path.join(images, image), '-1', false).out);
  const args = format === 'po' ? ['--to-po', dump, '--image', image] : ['--to-csv', dump];
  let text = builderOut(args, images).out.toString('utf8');
  for (const [line, translation] of [['0003', 'Bref.'], ['0005', 'Court, "oui".']]) {
    const before = text;
    text = format === 'po'
      ? text.replace(new RegExp(`(msgctxt "${line}"\n(?:.*\n)*?)msgstr ""\n`),
                     `$1msgstr "${translation.replace(/"/g, '\\"')}"\n`)
      : text.replace(new RegExp(`^(${line},.*),\r\n`, 'm'), `$1,"${translation.replace(/"/g, '""')}"\r\n`);
    assert.notEqual(text, before, `line ${line} translated`);
  }
  const file = path.join(images, name);
  fs.writeFileSync(file, text);
  return file;
}

// A half-translated PO or CSV file chosen as the dump: its translated
// lines are marked and counted, the rest kept, and the saved image is
// kestrix-image --po (--csv) --into's.
for (const format of ['po', 'csv']) {
  pageTest(`a half-translated ${format.toUpperCase()} file goes back as kestrix-image --${format} puts it`,
           async (page, t) => {
    const file = halfTranslated('sample.smc', format, `half.${format}`);
    await putBack(page, 'sample.smc', file);
    const saved = await saveDump(page, '#save-image');
    const out = path.join(scratch, `half-${format}.smc`);
    const r = builder(['-f', `--${format}`, '--into', 'sample.smc', path.basename(file), out], images);
    const changed = await page.$eval('#changed', (el) => el.textContent);
    const marked = await page.$$eval('.row.changed', (els) => els.map((el) => el.textContent));
    await report(t, [
      ['the command line puts it back', r.status === 0, r.err],
      ['the saved image is byte for byte its image', r.status === 0 &&
       Buffer.compare(saved, fs.readFileSync(out)) === 0, `${saved.length} bytes saved`],
      ['the translated lines are counted', /^2 lines of 34 translated/.test(changed), changed],
      ['the two translated rows, and only they, are marked edited', marked.length === 2 &&
       marked[0].includes('Bref.') && marked[1].includes('Court, "oui".'), marked.join(' | ')],
    ]);
  }, 1280, 900, 60000);
}

// Without a Worker the page dumps the image, walks it and puts the dump
// back on its own thread, in steps: the same files come out.
test('with no Worker, the 2 MiB image\'s dump and put-back are still the command line\'s',
     { timeout: 60000 }, async (t) => {
  // As in Chromium when the page is opened from a file.
  const page = await newPage(1280, 900, url, () => { delete window.Worker; });
  try {
    const trip = ROUND_TRIPS.find((r) => r.image === 'bench.smc');
    const dump = editedDump(trip.image, 'no-worker-bench.txt', trip.edit);
    await putBack(page, trip.image, dump);
    const [savedDump, saved] = [await saveDump(page), await saveDump(page, '#save-image')];
    const out = path.join(scratch, 'no-worker.smc');
    const r = builder(['-f', '--framed', '--into', trip.image, path.basename(dump), out], images);
    await report(t, [
      ['the page had no Worker', await page.evaluate(() => typeof Worker === 'undefined')],
      // Its lines became edits: Save dump saves kestrix's dump with them.
      ['the saved dump is kestrix\'s with the edits', Buffer.compare(savedDump, fs.readFileSync(dump)) === 0],
      ['the saved image is kestrix-image\'s', r.status === 0 && Buffer.compare(saved, fs.readFileSync(out)) === 0,
       r.err],
      ['the survey is shown', await page.$eval('#survey', (el) => !el.hidden)],
    ]);
  } finally {
    page.close().catch(() => {});
  }
});

// The Worker's dump of the first image is held back here, so that the
// second image is chosen while the page still waits for it: the page then
// shows the second, and its reading ends, so that the saves come live.
test('a second image chosen while the first is still dumped is shown, and can be saved',
     { timeout: 60000 }, async (t) => {
  const page = await newPage(1280, 900, url, () => {
    const add = Worker.prototype.addEventListener;
    Worker.prototype.addEventListener = function (type, listener, ...rest) {
      const late = (e) => (e.data && e.data.dumped && e.data.dumped.imageId === 1
        ? setTimeout(() => listener(e), 1500) : listener(e));
      return add.call(this, type, type === 'message' ? late : listener, ...rest);
    };
  });
  try {
    await (await page.$('#file')).uploadFile(path.join(images, 'bench.smc'));
    await page.waitForFunction(() => document.body.dataset.shownMs);  // its first rows, not its dump
    await load(page, path.join(images, 'sample.smc'), '-1', false);
    await new Promise((r) => setTimeout(r, 2000));  // past the first image's dump
    const summary = await page.$eval('#summary', (el) => el.textContent);
    const saved = await saveDump(page);
    await report(t, [
      ['the second image is shown', /^sample\.smc: 34 lines/.test(summary), summary],
      ['its dump is saved', Buffer.compare(saved, tool(path.join(images, 'sample.smc'), '-1', false).out) === 0],
    ]);
  } finally {
    page.close().catch(() => {});
  }
});

const REFUSED = [
  { name: 'a dump that does not fit', image: 'sample.smc',
    edit: (d) => replaceLine(d, 5, 'A line far longer than it was, '.repeat(8)) },
  { name: 'a damaged dump', image: 'sample.smc',
    edit: (d) => replaceLine(d, 4, 'A typed\ttab').replace('[0007][', '[0007]') },
];

for (const refusal of REFUSED) {
  pageTest(`${refusal.name} shows kestrix-image's errors and saves nothing`, async (page, t) => {
    const dump = editedDump(refusal.image, `refused-${refusal.image}.txt`, refusal.edit);
    await putBack(page, refusal.image, dump);
    const shownErrors = await page.$$eval('#putback-messages li.error', (els) => els.map((e) => e.textContent));
    const r = builder(['--framed', '--into', refusal.image, path.basename(dump),
                       path.join(scratch, 'never.smc')], images);
    const disabled = await page.$eval('#save-image', (el) => el.disabled);
    const offsetsDisabled = await page.$eval('#save-offsets', (el) => el.disabled);
    // The page's words: each error as one, with the script's own line and
    // column beside the dump's place, and no command-line option named.
    const tool = r.err.trim().split('\n').map((l) => l.replace(/^(make_image|kestrix-image): /, ''));
    const inPage = shownErrors.map((e) => e.replace(/^Error: /, '').replace(/ \(line \d{4}, column \d+\)/, ''));
    const notes = await page.$$eval('#putback-messages li.note', (els) => els.map((e) => e.textContent));
    const fit = await page.$eval('#fit', (el) => el.textContent);
    const errors = tool.filter((l) => !l.startsWith('warning: ')).length;
    await report(t, [
      ['the command line refuses it too', r.status === 1, r.err],
      ['the verdict counts its errors', fit.startsWith(`It cannot go in as it is: ${errors} ` +
                                                     `${errors === 1 ? 'error' : 'errors'}`), fit],
      ['a next step where it is too long', !/runs to/.test(r.err) ||
       notes.some((n) => /^Next: shorten it by [\d,]+ bytes?/.test(n)), notes.join('\n')],
      ['the page shows its every error line, as an error', inPage.join('\n') === tool.join('\n') &&
       shownErrors.every((e) => e.startsWith('Error: ')),
       `page: ${shownErrors.join('\n')}\n     tool: ${r.err}`],
      ['no command-line option in the page\'s words', shownErrors.every((e) => !/--[a-z]|kestrix-image/.test(e)),
       shownErrors.join('\n')],
      ['Save image stays disabled', disabled],
      ['Save offsets stays disabled', offsetsDisabled],
    ]);
  });
}

// The numbers of the rows marked as changed, in the list as it is drawn.
const markedRows = (page) => page.$$eval('.row.changed .number', (els) => els.map((e) => e.textContent));

pageTest('the last line\'s edit is marked on its own row, with and without a filter', async (page, t) => {
  const dump = editedDump('sample.smc', 'last-edited.txt',
                          (d) => replaceLine(d, 33, 'The very last line, now another.'));
  await putBack(page, 'sample.smc', dump);
  await page.$eval('#list', (el) => { el.scrollTop = el.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('.row.changed') !== null, { timeout: 5000 })
    .catch(() => {});
  const atTheEnd = await markedRows(page);
  await page.type('#filter', 'the');  // many rows pass, the edited one among them
  await new Promise((r) => setTimeout(r, 200));
  await page.$eval('#list', (el) => { el.scrollTop = el.scrollHeight; });
  await new Promise((r) => setTimeout(r, 200));
  const filtered = await markedRows(page);
  await report(t, [
    ['line 0033 is marked', atTheEnd.length === 1 && atTheEnd[0] === '0033', atTheEnd.join()],
    ['under the filter, the mark is on line 0033\'s own row',
     filtered.length === 1 && filtered[0] === '0033', filtered.join()],
  ]);
});

pageTest('a dump chosen before its image gets its marks once the image is read', async (page, t) => {
  const dump = editedDump('sample.smc', 'dump-first.txt', (d) => replaceLine(d, 5, 'Changed first.'));
  await (await page.$('#dump-file')).uploadFile(dump);
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.waitForFunction(() => /^It fits/.test(document.getElementById('fit').textContent));
  const marked = await markedRows(page);
  await report(t, [['line 0005 is marked', marked.join() === '0005', marked.join()]]);
});

pageTest('an image the tool refuses, after a good pair, disables both image saves', async (page, t) => {
  const dump = editedDump('sample.smc', 'then-bad.txt', (d) => replaceLine(d, 2, 'Fine.'));
  await putBack(page, 'sample.smc', dump);
  const before = await page.$eval('#save-image', (el) => el.disabled);
  await (await page.$('#file')).uploadFile(path.join(images, 'bad-rom.smc'));
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  const image = await page.$eval('#save-image', (el) => el.disabled);
  const offsets = await page.$eval('#save-offsets', (el) => el.disabled);
  await report(t, [
    ['Save image was enabled for the good pair', !before],
    ['Save image is disabled', image],
    ['Save offsets is disabled', offsets],
  ]);
});

// A file that takes its time to read: the saves wait for it.
pageTest('the saves are disabled while a file is read', async (page, t) => {
  const dump = editedDump('sample.smc', 'slow.txt', (d) => replaceLine(d, 2, 'Slow.'));
  await putBack(page, 'sample.smc', dump);
  const text = fs.readFileSync(dump, 'latin1');
  const during = await page.evaluate(async (content) => {
    const file = new File([content], 'slow.txt');
    let release;
    const gate = new Promise((r) => { release = r; });
    const bytes = await file.arrayBuffer();
    file.arrayBuffer = async () => { await gate; return bytes; };
    const input = document.getElementById('dump-file');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
    const ids = ['save', 'save-shown', 'save-image', 'save-offsets'];
    const disabled = ids.map((id) => document.getElementById(id).disabled);
    release();
    return disabled;
  }, text);
  await page.waitForSelector('#save-image:not([disabled])', { timeout: 5000 }).catch(() => {});
  const after = await page.$eval('#save-image', (el) => el.disabled);
  await report(t, [
    ['every save is disabled while the dump is read', during.every((d) => d), during.join()],
    ['Save image comes back once it is read', !after],
  ]);
});

pageTest('a dump that fits with a warning still says it fits, and shows the warning', async (page, t) => {
  const dump = editedDump('sample.smc', 'warned.txt',
                          (d) => replaceLine(d, 2, 'Warned.').replace('[0004][', '[0004][').replace(/\]\n/, '] \n'));
  await putBack(page, 'sample.smc', dump);
  const fit = await page.$eval('#fit', (el) => el.textContent);
  const messages = await page.$$eval('#putback-messages li.warning', (els) => els.map((e) => e.textContent).join('\n'));
  await report(t, [
    ['it says it fits', /^It fits/.test(fit), fit],
    ['the warning is shown as one', /^Warning: .*white space after the closing "\]" ignored/.test(messages),
     messages],
  ]);
});

pageTest('Save dump says what it saves; Save shown lines saves the rows shown', async (page, t) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  const label = await page.$eval('#save', (el) => el.textContent);
  await page.type('#filter', 'lira');
  const shownRows = tool(path.join(images, 'sample.smc'), '-1', false).out.toString().split('\n')
    .slice(2, -1).filter((l) => l.slice(l.indexOf(']', 7) + 2, -1).toLowerCase().includes('lira'));
  const saved = await saveDump(page, '#save-shown');
  const all = await saveDump(page, '#save');
  await report(t, [
    ['Save dump names all the lines', label === 'Save dump (all 34 lines)', label],
    ['Save shown lines saves the filtered rows', saved.toString() === `${shownRows.join('\n')}\n`,
     saved.toString().slice(0, 120)],
    ['Save dump still saves kestrix\'s whole dump',
     Buffer.compare(all, tool(path.join(images, 'sample.smc'), '-1', false).out) === 0],
  ]);
});

pageTest('the filter finds a line by its number or its offset', async (page, t) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  const numbers = async (filter) => {
    await page.$eval('#filter', (el) => { el.value = ''; });
    await page.type('#filter', filter);
    return page.$$eval('.row .number', (els) => els.map((e) => e.textContent));
  };
  // Line 0001's offset as kestrix prints it, so the check follows the sample.
  const dump = tool(path.join(images, 'sample.smc'), '-1', false).out.toString();
  const offset = /^\[0001\]\[(0x[0-9A-F]{6})\]/m.exec(dump)[1];
  const byNumber = await numbers('0005');
  const byOffset = await numbers(offset);
  await report(t, [
    ['"0005" finds line 0005', byNumber.length === 1 && byNumber[0] === '0005', byNumber.join()],
    [`"${offset}" finds line 0001`, byOffset.length === 1 && byOffset[0] === '0001', byOffset.join()],
  ]);
});

pageTest('the last line applies as typed, and the summary reads "lines 0-5 of 34"', async (page, t) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.type('#last-line', '5');  // no Enter, no leaving the field
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('lines 0-5'),
                             { timeout: 5000 }).catch(() => {});
  const summary = await page.$eval('#summary', (el) => el.textContent);
  const label = await page.$eval('#save', (el) => el.textContent);
  const saved = await saveDump(page, '#save');
  await report(t, [
    ['the summary', summary === 'sample.smc: lines 0-5 of 34', summary],
    ['the button', label === 'Save dump (lines 0-5)', label],
    ['the saved dump is kestrix sample.smc 5',
     Buffer.compare(saved, tool(path.join(images, 'sample.smc'), '5', false).out) === 0],
  ]);
});

pageTest('the first line in view stays in view when the filter changes or the window resizes',
  async (page, t) => {
    await load(page, path.join(images, 'bench.smc'), '-1', false);
    await page.$eval('#list', (el) => { el.scrollTop = 400 * el.querySelector('.row').offsetHeight; });
    await new Promise((r) => setTimeout(r, 100));
    const top = async () => page.$eval('#list', (el) => {
      const rows = [...el.querySelectorAll('.row')].filter((r) => r.offsetTop + r.offsetHeight > el.scrollTop);
      rows.sort((a, b) => a.offsetTop - b.offsetTop);
      return Number(rows[0].querySelector('.number').textContent);
    });
    const before = await top();
    await page.setViewport({ width: 900, height: 700 });
    await new Promise((r) => setTimeout(r, 300));
    const resized = await top();
    await page.type('#filter', 'the');
    const filtered = await top();
    await report(t, [
      ['scrolled away from line 0', before > 100, `${before}`],
      ['resizing keeps it', resized === before, `${before} then ${resized}`],
      ['filtering keeps the place', filtered >= before && filtered < before + 50,
       `${before} then ${filtered}`],
    ]);
  });

pageTest('at 400 px a line wraps under its number and offset, nothing runs off the side',
  async (page, t) => {
    await load(page, path.join(images, 'sample.smc'), '-1', false);
    const fits = await page.$eval('#list', (el) => ({
      list: el.scrollWidth - el.clientWidth,
      texts: [...el.querySelectorAll('.row .text')].every((s) => s.scrollWidth <= s.clientWidth + 1 &&
        s.offsetTop + s.offsetHeight <= s.parentElement.clientHeight + 1),
      words: [...el.querySelectorAll('.row .text')].every((s) => {
        // Each line of the wrapped text ends at a space or the text's end,
        // but for a word longer than the line.
        const range = document.createRange();
        const node = s.firstChild;
        if (!node || node.nodeType !== 3) return true;
        let lastTop = null;
        for (let i = 0; i < node.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const top = range.getBoundingClientRect().top;
          if (lastTop !== null && top > lastTop + 1 && node.data[i - 1] !== ' ' && node.data[i] !== ' ') {
            const word = node.data.slice(0, i).split(' ').pop() + node.data.slice(i).split(' ')[0];
            if (word.length * 8 < s.clientWidth) return false;  // a short word broken: wrong
          }
          lastTop = top;
        }
        return true;
      }),
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      first: el.querySelector('.row .text').textContent,
    }));
    await page.screenshot({ path: path.join(images, 'page-400.png') });
    await report(t, [
      ['the list has no sideways scroll', fits.list <= 0, `${fits.list} px`],
      ['every row shows its whole text', fits.texts, fits.first],
      ['lines break between words', fits.words, fits.first],
      ['the page fits its width', fits.page <= 0, `${fits.page} px`],
    ]);
  }, 400, 800);

pageTest('after a failed load, Save dump says it saves kestrix\'s message', async (page) => {
  await load(page, path.join(images, 'bad-rom.smc'), '-1', false);
  const label = await page.$eval('#save', (el) => el.textContent);
  assert.equal(label, 'Save dump (the message kestrix prints)');
});

// Drops the file at `file`, named `name`, on the page's heading, as a
// person dragging it there would.
async function dropFile(page, file, name) {
  await page.evaluate(async (b64, as) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], as));
    document.querySelector('h1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer,
                                                                       bubbles: true }));
  }, fs.readFileSync(file).toString('base64'), name);
}

pageTest('a file dropped anywhere on the page is read by the page', async (page) => {
  await dropFile(page, path.join(images, 'sample.smc'), 'dropped.smc');
  await page.waitForFunction(() => document.getElementById('summary').textContent.startsWith('dropped.smc'));
  assert.equal(await page.$eval('#summary', (el) => el.textContent), 'dropped.smc: 34 lines');
});

// A translation in letters: a table dropped on the page shows them in the
// list, the filter finds them, the put-back reads the dump through the
// table as kestrix-image --table does, and "Save dump with my letters" is
// kestrix-image --table --show's output, while "Save dump" stays kestrix's.
pageTest('a character table: its letters shown, found, read back and saved', async (page, t) => {
  const table = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'samples',
                          'letters.tbl');
  fs.copyFileSync(table, path.join(images, 'letters.tbl'));
  fs.writeFileSync(path.join(images, 'letters.txt'),
                   '{001}Lira: C\u2019est \u00e9crit.\n{001}Ferrow: Gro\u00df.\n', 'utf8');
  const made = builder(['-f', '--table', 'letters.tbl', '--length', '1000000', 'letters.txt',
                        'letters.smc'], images);
  assert.equal(made.status, 0, made.err);
  await load(page, path.join(images, 'letters.smc'), null, false);  // the script's lines
  await dropFile(page, path.join(images, 'letters.tbl'), 'letters.tbl');
  await page.waitForSelector('#save-letters:not([disabled])', { timeout: 5000 }).catch(() => {});
  const texts = await page.$$eval('.row .text', (els) => els.map((e) => e.textContent));
  await page.type('#filter', '\u00e9crit');
  await new Promise((r) => setTimeout(r, 200));
  const found = await page.$$eval('.row .number', (els) => els.map((e) => e.textContent));
  await page.$eval('#filter', (el) => { el.value = ''; el.dispatchEvent(new Event('input')); });
  const lettered = await saveDump(page, '#save-letters');
  const plain = await saveDump(page, '#save');
  // The page shows the script's two lines, the survey having found its end
  // (the zeros after it would decode to more): --show of those is what it
  // saves, and an edit in letters of them goes back through the table.
  fs.writeFileSync(path.join(images, 'letters-script.txt'),
                   tool(path.join(images, 'letters.smc'), '1', false).out);
  const two = spawnSync(imageBuilder, ['--table', 'letters.tbl', '--show', 'letters-script.txt'],
                        { cwd: images, timeout: 60000 });
  const edited = two.stdout.toString('utf8').replace('Gro\u00df.', 'Stra\u00dfe!');
  fs.writeFileSync(path.join(images, 'letters-edited.txt'), edited, 'utf8');
  await (await page.$('#dump-file')).uploadFile(path.join(images, 'letters-edited.txt'));
  await verdict(page);  // with the survey's room, ticked: the image has zeros after its script
  const fit = await page.$eval('#fit', (el) => el.textContent);
  const messages = await page.$eval('#putback-messages', (el) => el.textContent);
  await report(t, [
    ['the list shows the letters', texts[0] === '{001}Lira: C\u2019est \u00e9crit.', texts.join(' | ')],
    ['the filter finds a letter', found.join() === '0000', found.join()],
    ['Save dump with my letters is kestrix-image --show\'s',
     Buffer.compare(lettered, two.stdout) === 0, lettered.toString('utf8').slice(0, 120)],
    ['Save dump is still kestrix\'s own',
     Buffer.compare(plain, tool(path.join(images, 'letters.smc'), '1', false).out) === 0],
    ['the edit in letters goes back in', /^It fits/.test(fit), `${fit} ${messages}`],
  ]);
});

// Chromium emulates the system's setting; Firefox's BiDi cannot, so there
// the page's dark rule itself is looked at.
pageTest('the page follows the system\'s dark mode', async (page) => {
  const level = (c) => c.match(/\d+/g).slice(0, 3).reduce((a, v) => a + Number(v), 0);
  if (firefox) {
    const paper = await page.evaluate(() => {
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule.media && rule.media.mediaText.includes('prefers-color-scheme: dark')) {
            return rule.cssRules[0].style.getPropertyValue('--paper').trim();
          }
        }
      }
      return '';
    });
    const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
    assert.ok(/^#[0-9a-f]{6}$/i.test(paper) && level(rgb(paper)) < 150, `dark --paper: ${paper}`);
    return;
  }
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const dark = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  const light = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.ok(level(dark) < 150 && level(light) > 600, `dark ${dark}, light ${light}`);
});

// --- the edit loop ---------------------------------------------------------

const verdict = (page) => page.waitForFunction(
  () => /^(It fits|It cannot)/.test(document.getElementById('fit').textContent));

// The verdict of the put-back that `action` starts, not the one before it:
// the page counts the put-backs answered.
const putBacksAnswered = (page) => page.evaluate(() => Number(document.body.dataset.putBacks || 0));
async function verdictAfter(page, action) {
  const before = await putBacksAnswered(page);
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.putBacks || 0) > n, {}, before);
  return page.$eval('#fit', (el) => el.textContent);
}

pageTest('the same dump chosen again after an edit on disk is read again', async (page, t) => {
  const dump = editedDump('sample.smc', 'again.txt', (d) => replaceLine(d, 2, 'Short.'));
  await putBack(page, 'sample.smc', dump);
  const first = await page.$eval('#fit', (el) => el.textContent);
  // Now too long to fit, and chosen again under the same name.
  fs.writeFileSync(dump, replaceLine(fs.readFileSync(dump, 'latin1'), 5, 'Far too long now. '.repeat(12)),
                   'latin1');
  const second = await verdictAfter(page, async () => (await page.$('#dump-file')).uploadFile(dump));
  // Mended on disk, then "Read the dump again": read as it is now, or, in a
  // browser that will not read a changed file, a word to choose it again.
  fs.writeFileSync(dump, replaceLine(fs.readFileSync(dump, 'latin1'), 5, 'Short too.'), 'latin1');
  const before = await putBacksAnswered(page);
  await page.click('#reread');
  await page.waitForFunction((n) => Number(document.body.dataset.putBacks || 0) > n ||
                                    !document.getElementById('reread-note').hidden, {}, before);
  const third = await page.$eval('#fit', (el) => el.textContent);
  const note = await page.$eval('#reread-note', (el) => (el.hidden ? '' : el.textContent));
  await report(t, [
    ['the first choice fits', /^It fits/.test(first), first],
    ['chosen again, the edited file is read', /^It cannot/.test(second), second],
    ['read again, it fits, or the page asks for it to be chosen again',
     /^It fits/.test(third) || /choose it again/.test(note), `${third} ${note}`],
  ]);
});

pageTest('an edited row shows its new text, the old under it, and a mark that is a word', async (page, t) => {
  const dump = editedDump('sample.smc', 'shown.txt', (d) => replaceLine(d, 3, 'The gulls are gone.'));
  const old = textOf(tool(path.join(images, 'sample.smc'), '-1', false).out.toString('latin1'), 3);
  await putBack(page, 'sample.smc', dump);
  const row = await page.$eval('.row.changed', (el) => ({
    text: el.querySelector('.text').textContent, was: el.querySelector('.was').textContent,
    badge: el.querySelector('.badge').textContent, height: el.offsetHeight,
    line: el.querySelector('.text').offsetHeight,
  }));
  await report(t, [
    ['the new text', row.text === 'editedThe gulls are gone.', row.text],
    ['the old under it', row.was === `was: ${old}`, row.was],
    ['the mark is the word "edited"', row.badge === 'edited', row.badge],
    ['the row is two lines high', row.height >= 2 * row.line - 1, `${row.height} for lines of ${row.line}`],
  ]);
});

pageTest('a damaged dump marks its rows, names the script\'s line and column, and the list jumps there',
  async (page, t) => {
    const dump = editedDump('sample.smc', 'marked.txt', (d) => replaceLine(d, 20, 'A typed\ttab'));
    await putBack(page, 'sample.smc', dump);
    const errors = await page.$$eval('#putback-messages li.error', (els) => els.map((e) => e.textContent));
    await page.click('#next-error');
    await page.waitForSelector('.row.failed', { timeout: 5000 }).catch(() => {});
    const marked = await page.$$eval('.row.failed .number', (els) => els.map((e) => e.textContent));
    await report(t, [
      ['the place as script line and column', errors.some((e) => /\(line 0020, column 8\)/.test(e)),
       errors.join('\n')],
      ['the row is marked, and in view', marked.includes('0020'), marked.join()],
    ]);
  });

pageTest('a dump of another image is warned about, and counted against the image\'s lines', async (page, t) => {
  // Offsets that are not the image's, as a dump of another image has.
  const dump = editedDump('sample.smc', 'other.txt', (d) => d.replace(/^(\[0000\]\[0x)([0-9A-F]{6})/m,
    (m, head, at) => head + (parseInt(at, 16) + 2).toString(16).toUpperCase().padStart(6, '0')));
  await putBack(page, 'sample.smc', dump);
  const warnings = await page.$$eval('#putback-messages li.warning', (els) => els.map((e) => e.textContent));
  const big = path.join(images, 'bench-dump.txt');
  fs.writeFileSync(big, tool(path.join(images, 'bench.smc'), '-1', false).out);
  await (await page.$('#dump-file')).uploadFile(big);
  await page.waitForFunction(() => /^It cannot/.test(document.getElementById('fit').textContent),
                             { timeout: 20000 });
  const changed = await page.$eval('#changed', (el) => el.textContent);
  await report(t, [
    ['the offsets are not the image\'s', warnings.some((w) => /offsets are not sample\.smc's/.test(w)),
     warnings.join('\n')],
    ['a longer dump is counted as such', /of 34 changed.*more than the image/.test(changed), changed],
  ]);
});

pageTest('before an image is read, only what can be used is live', async (page, t) => {
  const state = await page.evaluate(() => ({
    disabled: ['last-line', 'filter', 'save'].map((id) => document.getElementById(id).disabled),
    ends: document.querySelector('.line-ends').disabled,
    list: document.getElementById('list').hidden,
    empty: document.getElementById('empty').hidden ? '' : document.getElementById('empty').textContent,
  }));
  await report(t, [
    ['the fields and Save dump are disabled', state.disabled.every((d) => d), state.disabled.join()],
    ['the line ends are disabled', state.ends],
    ['no empty list, a word on what to do', state.list && /Choose a ROM image/.test(state.empty), state.empty],
  ]);
});

// --- the survey and the plan -----------------------------------------------

const roomyEdit = (d) => replaceLine(d, 2, '{001}Harbour-master Oswin: And I am right about every ship, ' +
                                         'every single one, as the harbour knows, and as the gulls know.{002}');

pageTest('Save plan saves what kestrix-image --survey writes', async (page, t) => {
  await load(page, path.join(images, 'roomy.smc'), '-1', false);
  await page.waitForSelector('#save-plan:not([disabled])', { timeout: 10000 });
  const facts = await page.$$eval('#survey-facts li', (els) => els.map((e) => e.textContent));
  const saved = await saveDump(page, '#save-plan');
  const cli = spawnSync(imageBuilder, ['--survey', 'roomy.smc'], { cwd: images, timeout: 60000 });
  await report(t, [
    ['the survey is shown', facts.some((f) => /lines 0000-0033; [\d,]+ bytes of 0x00 follow/.test(f)),
     facts.join(' | ')],
    ['the saved plan is the command line\'s', cli.status === 0 && Buffer.compare(saved, cli.stdout) === 0,
     saved.toString()],
  ]);
});

// Clicks the box of the plan line whose option starts with `option`.
const tickPlanLine = (page, option) => page.evaluate((o) => [...document.querySelectorAll('#plan-lines label')]
  .find((l) => l.querySelector('code').textContent.startsWith(o)).querySelector('input').click(), option);

pageTest('the survey\'s options start ticked: its room is in the fields and the put-back uses it',
  async (page, t) => {
    const dump = editedDump('roomy.smc', 'roomy-survey.txt', roomyEdit, '33');
    await putBack(page, 'roomy.smc', dump);
    const ticked = await page.$$eval('#plan-lines input', (els) => els.map((e) => e.checked));
    const fit = await page.$eval('#fit', (el) => el.textContent);
    const room = await page.$eval('#room-to', (el) => el.value);
    const saved = await saveDump(page, '#save-image');
    const out = path.join(scratch, 'survey-room.smc');
    const r = builder(['-f', '--framed', '--into', 'roomy.smc', '--room-to', room, '--fill', '0x00',
                       path.basename(dump), out], images);
    const unticked = await verdictAfter(page, () => tickPlanLine(page, 'room-to'));
    const emptied = await page.$eval('#room-to', (el) => el.value);
    const said = await page.$$eval('#putback-messages li', (els) => els.map((e) => e.textContent));
    await report(t, [
      ['every option of the survey is ticked', ticked.length >= 3 && ticked.every((c) => c), ticked.join()],
      ['the room is filled in', /^0x[0-9A-F]{6}$/.test(room), room],
      ['with it, it fits', /^It fits/.test(fit), fit],
      ['the saved image is kestrix-image\'s', r.status === 0 && Buffer.compare(saved, fs.readFileSync(out)) === 0,
       r.err],
      ['unticked, the room leaves the field', emptied === '', emptied],
      ['and without it, it does not fit', /^It cannot/.test(unticked), unticked],
      ['the room that would fit it is named by the page\'s fields, not options',
       said.some((m) => m.includes(`"room to grow up to" ${room}, with 0x00 for "free bytes hold", would fit it`)) &&
       said.some((m) => /^Next: .*, or give it "room to grow up to" 0x/.test(m)) &&
       said.every((m) => !/--[a-z]|kestrix-image/.test(m)), said.join('\n')],
    ]);
    // A room the builder cannot read is named by its field too.
    await page.$eval('#room-to', (el) => { el.value = ''; });
    const typed = await verdictAfter(page, () => page.type('#room-to', 'zz'));
    const refused = await page.$$eval('#putback-messages li.error', (els) => els.map((e) => e.textContent));
    await report(t, [
      ['a room that is no number is refused', /^It cannot/.test(typed), typed],
      ['by the field\'s name', refused.length > 0 && refused.every((m) => m.startsWith('Error: "room to grow up to": ') &&
                                                            !/--[a-z]/.test(m)), refused.join('\n')],
    ]);
  }, 1280, 900, 60000);

// --- a cartridge: a short script, its pointer table, game data after it ------

// The sample's short script in a 1 MiB image with a LoROM table of its
// lines' starts at 0x10000, 64 bytes of free room after the script, and
// game data (bytes like noise) from there to the image's end, which
// kestrix IMAGE -1 decodes to thousands of "lines" past the script.
function cartridge() {
  const file = path.join(images, 'cart.smc');
  if (fs.existsSync(file)) return file;
  const samples = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'samples');
  const made = builder(['-f', '--length', '0x100000', path.join(samples, 'dialogue.txt'), 'cart.smc'], images);
  assert.equal(made.status, 0, made.err);
  const image = fs.readFileSync(file);
  const starts = [...tool(file, '34', false).out.toString().matchAll(/^\[\d{4}\]\[0x([0-9A-F]+)\]/mg)]
    .map((m) => parseInt(m[1], 16));
  const end = starts.pop();  // line 0034 begins where the script's free room does
  starts.forEach((at, k) => {
    const address = ((at >> 15) << 16) | 0x8000 | (at & 0x7FFF);
    image.writeUIntLE(address, 0x10000 + 3 * k, 3);
  });
  let x = 12345;
  for (let i = end + 64; i < image.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    image[i] = x >>> 16 & 255;
  }
  fs.writeFileSync(file, image);
  return file;
}

// The survey as kestrix-image --survey writes it, as a plan file beside the image.
function surveyPlan(image, name, edit = (p) => p) {
  const cli = spawnSync(imageBuilder, ['--survey', path.basename(image)], { cwd: images, timeout: 60000 });
  fs.writeFileSync(path.join(images, name), edit(cli.stdout.toString()));
  return name;
}

pageTest('a cartridge: the list holds the script, and Save dump is kestrix IMAGE N for its last line',
  async (page, t) => {
    const cart = cartridge();
    await load(page, cart, null, false);
    await page.waitForSelector('#script-end:not([hidden])', { timeout: 10000 }).catch(() => {});
    const shown = () => page.evaluate(() => ({
      summary: document.getElementById('summary').textContent,
      note: document.getElementById('note').hidden ? '' : document.getElementById('note').textContent,
      end: document.getElementById('script-end').hidden ? '' : document.getElementById('script-end-text').textContent,
      field: document.getElementById('last-line').value,
      save: document.getElementById('save').textContent,
    }));
    const script = await shown();
    const saved = await saveDump(page);
    const whole = tool(cart, '-1', false), past = whole.out.toString().split('\n').length - 3 - 34;
    await page.click('#past-end');
    await page.waitForFunction(() => document.body.dataset.lastLine === '');
    const all = await shown();
    const savedAll = await saveDump(page);
    await page.click('#past-end');
    await page.waitForFunction(() => document.body.dataset.lastLine === '33');
    const back = await shown();
    await report(t, [
      ['the last-line field holds the script\'s last line', script.field === '33', script.field],
      ['the summary says it is the script', script.summary === 'cart.smc: the script\'s 34 lines', script.summary],
      ['Save dump says so', script.save === 'Save dump (the script\'s 34 lines)', script.save],
      ['Save dump saves kestrix cart.smc 33', Buffer.compare(saved, tool(cart, '33', false).out) === 0,
       `${saved.length} bytes`],
      ['no alarm about bytes that are not script', script.note === '' && !/cut off/.test(script.summary),
       `${script.note} ${script.summary}`],
      ['a note counts the "lines" past the script', past > 1000 &&
       script.end.includes(`${past.toLocaleString('en-US')} more "lines"`), `${past}: ${script.end}`],
      ['shown, all of them are kestrix cart.smc -1', Buffer.compare(savedAll, whole.out) === 0 &&
       all.field === '', all.field],
      ['and then the cut line is an alarm', all.note === whole.err && /cut off/.test(all.summary),
       `${all.note} | ${all.summary}`],
      ['the script alone again', back.field === '33' && back.summary === script.summary, back.summary],
    ]);
  }, 1280, 900, 60000);

pageTest('a cartridge: the survey\'s table is rewritten; unticked, the verdict warns of it', async (page, t) => {
  const cart = cartridge();
  const dump = editedDump('cart.smc', 'cart-edited.txt', (d) => replaceLine(d, 3, 'The gulls are gone.'), '33');
  await putBack(page, 'cart.smc', dump);
  const tables = await page.$eval('#tables', (el) => el.textContent);
  const fit = await page.$eval('#fit', (el) => el.textContent);
  const saved = await saveDump(page, '#save-image');
  const out = path.join(scratch, 'cart-table.smc'), plan = surveyPlan(cart, 'cart.plan');
  const r = builder(['-f', '--plan', plan, '--framed', '--into', 'cart.smc', path.basename(dump), out], images);
  const unticked = await verdictAfter(page, () => tickPlanLine(page, 'pointer-table'));
  const warnings = await page.$$eval('#putback-messages li.warning', (els) => els.map((e) => e.textContent));
  const savedOld = await saveDump(page, '#save-image');
  const outOld = path.join(scratch, 'cart-no-table.smc');
  const noTable = surveyPlan(cart, 'cart-no-table.plan', (p) => p.replace(/^pointer-table .*\n/m, ''));
  const rOld = builder(['-f', '--plan', noTable, '--framed', '--into', 'cart.smc', path.basename(dump), outOld],
                       images);
  await report(t, [
    ['it fits', /^It fits/.test(fit), fit],
    ['the panel lists the table rewritten', /the pointer table at 0x010000 \(34 entries\)/.test(tables), tables],
    ['the saved image is kestrix-image --plan\'s, the table rewritten', r.status === 0 &&
     Buffer.compare(saved, fs.readFileSync(out)) === 0 && !saved.subarray(0x10000, 0x10000 + 102)
       .equals(fs.readFileSync(cart).subarray(0x10000, 0x10000 + 102)), r.err],
    ['unticked, it still fits', /^It fits/.test(unticked), unticked],
    ['with the warning', warnings.includes('Warning: the table at 0x010000 (34 entries) will not be rewritten: ' +
                                           'the game will read those lines from their old places'),
     warnings.join('\n')],
    ['the image saved then is kestrix-image\'s without the table', rOld.status === 0 &&
     Buffer.compare(savedOld, fs.readFileSync(outOld)) === 0, rOld.err],
  ]);
}, 1280, 900, 60000);

pageTest('a cartridge: a script too long for all its free room is told to be shortened, nothing else',
  async (page, t) => {
    cartridge();
    const dump = editedDump('cart.smc', 'cart-long.txt',
                            (d) => replaceLine(d, 5, 'A line far longer than it was, '.repeat(8)), '33');
    await putBack(page, 'cart.smc', dump);
    const fit = await page.$eval('#fit', (el) => el.textContent);
    const notes = await page.$$eval('#putback-messages li.note', (els) => els.map((e) => e.textContent));
    await report(t, [
      ['it does not fit', /^It cannot/.test(fit), fit],
      ['shorten it', notes.some((n) => /^Next: shorten it by [\d,]+ bytes/.test(n)), notes.join('\n')],
      ['no room to give that is not there', notes.every((n) => !/room to grow|give it the room/.test(n)) &&
       notes.some((n) => /up to 0x0E[0-9A-F]{4}, is all given/.test(n)), notes.join('\n')],
    ]);
  });

pageTest('a plan chosen is used as kestrix-image --plan uses it', async (page, t) => {
  const dump = editedDump('roomy.smc', 'roomy-plan.txt', roomyEdit, '33');
  const planFile = path.join(images, 'roomy-plan.plan');
  fs.writeFileSync(planFile, '# my plan\r\nroom-to 0x0F0000\r\nfill 0x00\r\n');
  await load(page, path.join(images, 'roomy.smc'), '-1', false);
  await (await page.$('#plan-file')).uploadFile(planFile);
  await (await page.$('#dump-file')).uploadFile(dump);
  await verdict(page);
  const fit = await page.$eval('#fit', (el) => el.textContent);
  const saved = await saveDump(page, '#save-image');
  const out = path.join(scratch, 'plan-room.smc');
  const r = builder(['-f', '--framed', '--into', 'roomy.smc', '--plan', 'roomy-plan.plan',
                     path.basename(dump), out], images);
  await report(t, [
    ['it fits with the plan\'s room', /^It fits/.test(fit), fit],
    ['the saved image is kestrix-image --plan\'s', r.status === 0 &&
     Buffer.compare(saved, fs.readFileSync(out)) === 0, r.err],
  ]);
}, 1280, 900, 60000);

// --- what a translator's trial found ------------------------------------------

// Each line named in `lines` with a typo that is only a warning: {1}.
const typos = (lines) => (d) => lines.reduce((dump, n) => replaceLine(dump, n, `Hello {1} there, ${n}.`), d);

// The rows drawn with the class `cls`, by their numbers.
const rowsWith = (page, cls) => page.$$eval(`.row.${cls}`, (els) => els.map((e) => [
  e.querySelector('.number').textContent, e.querySelector('.badge') ? e.querySelector('.badge').textContent : '']));

pageTest('marks: a typo is a warning, and a script too long marks the lines that grew most, not errors',
  async (page, t) => {
    const warned = editedDump('sample.smc', 'typo.txt', typos([3]));
    await putBack(page, 'sample.smc', warned);
    const fit = await page.$eval('#fit', (el) => el.textContent);
    const warnings = await rowsWith(page, 'warned'), errorsThen = await rowsWith(page, 'failed');
    const long = editedDump('sample.smc', 'grew.txt',
                            (d) => replaceLine(d, 5, 'A line far longer than it was, '.repeat(8)));
    const tooLong = await verdictAfter(page, async () => (await page.$('#dump-file')).uploadFile(long));
    const grew = await rowsWith(page, 'grew'), errorsNow = await rowsWith(page, 'failed');
    const next = await page.$eval('#next-error', (el) => !el.hidden);
    await report(t, [
      ['a typo still fits', /^It fits/.test(fit), fit],
      ['its row is marked as a warning', warnings.length === 1 && warnings[0].join() === '0003,warning',
       JSON.stringify(warnings)],
      ['and not as an error', errorsThen.length === 0, JSON.stringify(errorsThen)],
      ['too long, the verdict names the lines that grew most', /grew most/.test(tooLong), tooLong],
      ['the line that grew most is marked "grew most"', grew.some(([n, b]) => n === '0005' && b === 'grew most'),
       JSON.stringify(grew)],
      ['no line is marked as an error', errorsNow.length === 0, JSON.stringify(errorsNow)],
      ['"Next error in the list" goes to them', next],
    ]);
  });

// The 2 MiB image with typos spread over it, the last two in the list's
// last screen, where their rows cannot come to the list's top.
for (const [width, height] of [[1280, 900], [400, 800]]) {
  pageTest(`"Next error in the list" visits every marked row in turn, at ${width} px`, async (page, t) => {
    const marks = [7, 1234, 20000, 33400, 33406];
    const dump = editedDump('bench.smc', `typos-${width}.txt`, typos(marks));
    await putBack(page, 'bench.smc', dump);
    const visits = [];
    for (let k = 0; k <= marks.length; k++) {
      await page.click('#next-error');
      await new Promise((r) => setTimeout(r, 150));
      visits.push(await page.$eval('#list', (list, want) => {
        const row = list.querySelector(`.row[data-line="${want}"]`);
        if (!row) return `${want}: no row`;
        const a = row.getBoundingClientRect(), b = list.getBoundingClientRect();
        return a.top >= b.top - 1 && a.top < b.bottom - 10 ? 'in view' : `${want}: at ${a.top} of ${b.top}-${b.bottom}`;
      }, marks[k % marks.length]));
    }
    await report(t, [['each marked row in turn, then the first again', visits.every((v) => v === 'in view'),
                      visits.join(' | ')]]);
  }, width, height, 90000);
}

pageTest('a long line can be read whole: the list scrolls sideways to its end, and stays', async (page, t) => {
  const text = `${'A line far longer than the list is wide, '.repeat(7)}THE END.`;
  const dump = editedDump('sample.smc', 'wide.txt', (d) => replaceLine(d, 5, text));
  await putBack(page, 'sample.smc', dump);
  const seen = await page.$eval('#list', async (list) => {
    list.scrollLeft = list.scrollWidth;
    list.dispatchEvent(new Event('scroll'));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    const row = list.querySelector('.row[data-line="5"] .text');
    const range = document.createRange();
    range.selectNodeContents(row);
    const end = range.getBoundingClientRect().right, right = list.getBoundingClientRect().right;
    return { wider: list.scrollWidth > list.clientWidth, end, right, left: list.scrollLeft };
  });
  await report(t, [
    ['the list is as wide as the line', seen.wider],
    ['scrolled to the end, the line\'s end is in view', seen.left > 0 && seen.end <= seen.right + 1,
     JSON.stringify(seen)],
  ]);
});

pageTest('the verdict on a dump chosen is brought into view and read out', async (page, t) => {
  cartridge();
  const dump = editedDump('cart.smc', 'cart-view.txt', typos([1, 2, 3, 4, 5, 6]), '33');
  await putBack(page, 'cart.smc', dump);
  const seen = await page.evaluate(() => {
    const fit = document.getElementById('fit').getBoundingClientRect();
    const panel = document.querySelector('.panel').getBoundingClientRect();
    return { top: fit.top, bottom: fit.bottom, panel: [panel.top, panel.bottom], height: innerHeight,
             said: document.getElementById('announce').textContent,
             fit: document.getElementById('fit').textContent };
  });
  await report(t, [
    ['the verdict is in view', seen.top >= Math.max(0, seen.panel[0]) - 1 &&
     seen.bottom <= Math.min(seen.height, seen.panel[1]) + 1, JSON.stringify(seen)],
    ['and read out', seen.said === seen.fit && /^It fits/.test(seen.said), seen.said],
  ]);
}, 1280, 784);

pageTest('a plan box ticked with Space keeps the focus', async (page, t) => {
  await load(page, cartridge(), null, false);
  await page.waitForSelector('#plan-lines input', { timeout: 10000 });
  await page.evaluate(() => [...document.querySelectorAll('#plan-lines label')]
    .find((l) => l.querySelector('code').textContent.startsWith('pointer-table')).querySelector('input').focus());
  await page.keyboard.press(' ');
  await new Promise((r) => setTimeout(r, 300));
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return { box: el.type === 'checkbox' && el.closest('#plan-lines') !== null,
             option: el.parentElement.querySelector('code') ? el.parentElement.querySelector('code').textContent : '',
             checked: el.checked };
  });
  await report(t, [
    ['the focus is on the box', focus.box && focus.option.startsWith('pointer-table'), JSON.stringify(focus)],
    ['which is unticked', !focus.checked],
  ]);
});

pageTest('at 400 px the buttons stay where they were once an image is read, each target 24 px or more',
  async (page, t) => {
    const places = () => page.$$eval('label[for=file], label[for=dump-file], #save',
                                     (els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
    const before = await places();
    await load(page, cartridge(), null, false);
    await page.waitForSelector('#survey:not([hidden])', { timeout: 10000 });
    await (await page.$('#dump-file')).uploadFile(editedDump('cart.smc', 'cart-400.txt', typos([2]), '33'));
    await verdict(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    const after = await places();
    const small = await page.evaluate(() => [...document.querySelectorAll(
      'input[type=checkbox], input[type=radio], button, .button, input[type=text], input[type=search], select')]
      .filter((e) => e.offsetParent !== null)
      .map((e) => [e.id || e.textContent.trim().slice(0, 20) || e.type, e.getBoundingClientRect()])
      .filter(([, r]) => r.width < 24 || r.height < 24).map(([id, r]) => `${id} ${r.width}x${r.height}`));
    await report(t, [
      ['the buttons did not move', before.join() === after.join(), `${before} then ${after}`],
      ['every target is at least 24x24', small.length === 0, small.join(', ')],
    ]);
  }, 400, 800);

// --- what the tests missed -----------------------------------------------------

pageTest('"keep the code tree" reaches the core: ticked, it puts the dump back again with the old tree',
  async (page, t) => {
    // 'q' is not in the sample's code tree: only a new tree codes it.
    const dump = editedDump('sample.smc', 'new-letter.txt', (d) => replaceLine(d, 3, 'Zany ~ quip.'));
    await putBack(page, 'sample.smc', dump);
    const free = await page.$eval('#fit', (el) => el.textContent);
    const saved = await saveDump(page, '#save-image');
    const kept = await verdictAfter(page, () => page.click('#keep-tree'));
    const errors = await page.$$eval('#putback-messages li.error', (els) => els.map((e) => e.textContent));
    const again = await verdictAfter(page, () => page.click('#keep-tree'));
    const out = path.join(scratch, 'new-tree.smc');
    const r = builder(['-f', '--framed', '--into', 'sample.smc', path.basename(dump), out], images);
    const k = builder(['-n', '--keep-tree', '--framed', '--into', 'sample.smc', path.basename(dump),
                       path.join(scratch, 'never.smc')], images);
    await report(t, [
      ['without it, a new tree: it fits', /^It fits/.test(free) && !/code tree kept/.test(free), free],
      ['the saved image is kestrix-image\'s', r.status === 0 && Buffer.compare(saved, fs.readFileSync(out)) === 0,
       r.err],
      ['ticked, it cannot, as kestrix-image --keep-tree cannot', /^It cannot/.test(kept) && k.status === 1 &&
       errors.some((e) => /'q' \(code 113\) has no code in the original's code tree/.test(e)), errors.join('\n')],
      ['unticked, it fits again', /^It fits/.test(again), again],
    ]);
  });

// A Worker whose answers of one kind come late: `late(data)` says which.
const lateWorker = (late) => `(() => {
  const add = Worker.prototype.addEventListener;
  Worker.prototype.addEventListener = function (type, listener, ...rest) {
    const held = (e) => ((${late})(e.data) ? setTimeout(() => listener(e), 1500) : listener(e));
    return add.call(this, type, type === 'message' ? held : listener, ...rest);
  };
})()`;

test('a second image chosen before the first image\'s survey arrives: the survey shown is the second\'s',
     { timeout: 60000 }, async (t) => {
  const page = await newPage(1280, 900, url, lateWorker('(d) => d.survey !== undefined && d.imageId === 1'));
  try {
    await (await page.$('#file')).uploadFile(path.join(images, 'roomy.smc'));
    await load(page, path.join(images, 'sample.smc'), null, false);
    await new Promise((r) => setTimeout(r, 2000));  // past the first image's survey
    const seen = await page.evaluate(() => ({
      name: document.getElementById('survey-name').textContent,
      plan: [...document.querySelectorAll('#plan-lines code')].map((c) => c.textContent),
      room: document.getElementById('room-to').value,
    }));
    await report(t, [
      ['the survey is the second image\'s', seen.name === 'sample.smc', seen.name],
      ['so is its plan, with no room', seen.plan.join() === 'script-lines 34' && seen.room === '',
       JSON.stringify(seen)],
    ]);
  } finally {
    page.close().catch(() => {});
  }
});

test('a second put-back started before the first answers: its verdict stands, the first\'s is dropped',
     { timeout: 60000 }, async (t) => {
  const page = await newPage(1280, 900, url, lateWorker('(d) => d.id === 1'));
  try {
    const dump = editedDump('sample.smc', 'twice.txt', (d) => replaceLine(d, 3, 'Zany ~ quip.'));
    await load(page, path.join(images, 'sample.smc'), '-1', false);
    await (await page.$('#dump-file')).uploadFile(dump);
    await page.waitForFunction(() => /Putting/.test(document.getElementById('fit').textContent));
    await page.click('#keep-tree');  // the second put-back, while the first is held back
    await verdict(page);
    const second = await page.$eval('#fit', (el) => el.textContent);
    await new Promise((r) => setTimeout(r, 2000));  // past the first one's answer
    const after = await page.evaluate(() => ({ fit: document.getElementById('fit').textContent,
                                               save: document.getElementById('save-image').disabled }));
    await report(t, [
      ['the second\'s verdict: the old tree cannot code it', /^It cannot/.test(second), second],
      ['the first\'s late answer changes nothing', after.fit === second && after.save, JSON.stringify(after)],
    ]);
  } finally {
    page.close().catch(() => {});
  }
});

pageTest('error marks are cleared by a put-back that fits', async (page, t) => {
  const bad = editedDump('sample.smc', 'marks-bad.txt', (d) => replaceLine(d, 4, 'A typed\ttab'));
  await putBack(page, 'sample.smc', bad);
  const before = await page.evaluate(() => ({ marked: document.querySelectorAll('.row.failed').length,
                                              next: !document.getElementById('next-error').hidden }));
  const good = editedDump('sample.smc', 'marks-good.txt', (d) => replaceLine(d, 4, 'Short now.'));
  const fit = await verdictAfter(page, async () => (await page.$('#dump-file')).uploadFile(good));
  const after = await page.evaluate(() => ({ marked: document.querySelectorAll('.row.failed').length,
                                             next: !document.getElementById('next-error').hidden }));
  await report(t, [
    ['the refused dump marked its row', before.marked === 1 && before.next, JSON.stringify(before)],
    ['the dump that fits', /^It fits/.test(fit), fit],
    ['leaves no mark, and no "Next error"', after.marked === 0 && !after.next, JSON.stringify(after)],
  ]);
});

pageTest('a good character table, then a refused one: the Worker reads the dump with neither', async (page, t) => {
  await load(page, path.join(images, 'letters.smc'), null, false);  // made by the table's test above
  await dropFile(page, path.join(images, 'letters.tbl'), 'letters.tbl');
  await page.waitForSelector('#save-letters:not([hidden])', { timeout: 5000 });
  await (await page.$('#dump-file')).uploadFile(path.join(images, 'letters-edited.txt'));
  await verdict(page);
  const good = await page.$eval('#fit', (el) => el.textContent);
  fs.writeFileSync(path.join(images, 'refused.tbl'), '7E=\u00e9\n7E=\u00df\n', 'utf8');
  const refused = await verdictAfter(page, async () => (await page.$('#table-file'))
    .uploadFile(path.join(images, 'refused.tbl')));
  const note = await page.$eval('#table-note', (el) => ({ text: el.textContent, error: el.classList.contains('error') }));
  const errors = await page.$$eval('#putback-messages li.error', (els) => els.map((e) => e.textContent));
  await report(t, [
    ['with the good table, the letters go back in', /^It fits/.test(good), good],
    ['the second table is refused', note.error, note.text],
    ['and the dump is read with no table: its letters are not 7-bit', /^It cannot/.test(refused) &&
     errors.some((e) => /not in the game's 7-bit character set/.test(e)), `${refused}\n${errors.join('\n')}`],
  ]);
});

// --- access for everyone -----------------------------------------------------

pageTest('no axe-core violation at levels A and AA, in each state of the page', async (page, t) => {
  const checks = [];
  const check = async (state) => {
    const found = await axeViolations(page);
    checks.push([`${state}: no violation`, found.length === 0, found.join('\n')]);
  };
  await check('the empty page');
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await check('an image read');
  const fits = editedDump('sample.smc', 'axe-fits.txt', (d) => replaceLine(d, 3, 'Now shorter.'));
  await (await page.$('#dump-file')).uploadFile(fits);
  await verdict(page);
  await check('an edited dump that fits');
  const refused = editedDump('sample.smc', 'axe-refused.txt', (d) => replaceLine(d, 4, 'A typed\ttab'));
  await (await page.$('#dump-file')).uploadFile(refused);
  await page.waitForFunction(() => /^It cannot/.test(document.getElementById('fit').textContent));
  await check('a refused dump, its rows marked');
  await (await page.$('#dump-file')).uploadFile(halfTranslated('sample.smc', 'po', 'axe-half.po'));
  await page.waitForFunction(() => /translated/.test(document.getElementById('changed').textContent));
  await verdict(page);
  await check('a half-translated PO file, its rows marked');
  await (await page.$('#file')).uploadFile(path.join(images, 'bad-rom.smc'));
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  await check('a refused image');
  await load(page, cartridge(), null, false);
  await page.waitForSelector('#script-end:not([hidden])', { timeout: 10000 }).catch(() => {});
  await check('a cartridge: the script, its survey and the note past its end');
  if (!firefox) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await check('dark mode: the cartridge');
    await (await page.$('#file')).uploadFile(path.join(images, 'sample.smc'));
    await verdict(page);
    await check('dark mode');
  }
  await report(t, checks);
}, 1280, 900, 60000);

// The contrast of what axe-core does not measure, from the computed
// styles: fields' edges, the focus ring, the placeholder, the edited row's
// mark, and the buttons' labels, in both themes where the browser can
// be told the theme.
pageTest('borders, focus rings and marks 3:1, placeholder and labels 4.5:1, in both themes', async (page, t) => {
  const dump = editedDump('sample.smc', 'contrast.txt', (d) => replaceLine(d, 1, 'Changed.'));
  await putBack(page, 'sample.smc', dump);
  const measure = () => page.evaluate(() => {
    const rgb = (c) => (c.match(/[\d.]+/g) || ['0', '0', '0']).slice(0, 3).map(Number);
    const lum = (c) => {
      const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const css = (el) => getComputedStyle(el);
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = css(e).backgroundColor;
        if (!/rgba\(.*, 0\)|transparent/.test(c)) return c;
      }
      return css(document.documentElement).backgroundColor;
    };
    const vars = css(document.documentElement);
    const v = (name) => vars.getPropertyValue(name).trim();
    const hex = (h) => `rgb(${[1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)).join(', ')})`;
    const field = document.getElementById('filter');
    const button = document.getElementById('save');
    const row = document.querySelector('.row.changed');
    return {
      'a field\'s edge': ratio(css(field).borderTopColor, background(field.parentElement)),
      'the focus ring': ratio(hex(v('--focus')), background(document.body)),
      'the placeholder': ratio(hex(v('--muted')), css(field).backgroundColor),
      'a button\'s label': ratio(css(button).color, css(button).backgroundColor),
      'the edited row\'s mark': ratio(hex(v('--mark')), css(row).backgroundColor),
      'the edited row\'s text': ratio(css(row.querySelector('.text')).color, css(row).backgroundColor),
    };
  });
  const needs = { 'a field\'s edge': 3, 'the focus ring': 3, 'the placeholder': 4.5, 'a button\'s label': 4.5,
                  'the edited row\'s mark': 3, 'the edited row\'s text': 4.5 };
  const themes = firefox ? ['light'] : ['light', 'dark'];
  const checks = [];
  for (const theme of themes) {
    if (!firefox) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
    const got = await measure();
    for (const [what, at] of Object.entries(needs)) {
      checks.push([`${theme}: ${what} at least ${at}:1`, got[what] >= at, `${got[what].toFixed(2)}:1`]);
    }
  }
  await report(t, checks);
});

// Every control shows where the keyboard is: a ring of at least 2 px on it,
// or, for a file field, on the button that is its label.
pageTest('focus is visible on each control', async (page, t) => {
  const dump = editedDump('sample.smc', 'focus.txt', (d) => replaceLine(d, 1, 'Changed.'));
  await putBack(page, 'sample.smc', dump);
  await page.click('h1');
  const seen = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    const f = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const shown = el.type === 'file' ? document.querySelector(`label[for="${el.id}"]`) : el;
      const s = getComputedStyle(shown);
      return { id: el.id || el.value, ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 };
    });
    if (f && !seen.some((x) => x.id === f.id)) seen.push(f);
  }
  const missing = seen.filter((f) => !f.ring).map((f) => f.id);
  await report(t, [
    ['the controls were reached', ['file', 'dump-file', 'keep-tree', 'room-to', 'filter', 'save', 'list']
      .every((id) => seen.some((f) => f.id === id)), seen.map((f) => f.id).join()],
    ['each shows its focus', missing.length === 0, missing.join()],
  ]);
});

// --- offline -----------------------------------------------------------------

// Once opened, the page comes back with no network: served by a server of
// its own, which then stops, a reload still reads an image as ever.
test('the page works after a reload with no network', { timeout: CHECK_LIMIT }, async () => {
  const own = await startServer();
  const page = await newPage(1280, 900, own.url);
  try {
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();  // now under the service worker
    await page.waitForSelector('body[data-ready=yes]');
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 10000 });
    await new Promise((done) => {
      own.server.on('exit', done);
      own.server.kill();
    });
    await page.reload();
    await page.waitForSelector('body[data-ready=yes]', { timeout: 15000 });
    await load(page, path.join(images, 'sample.smc'), '-1', false);
    assert.equal(await page.$eval('#summary', (el) => el.textContent), 'sample.smc: 34 lines');
  } finally {
    page.close().catch(() => {});
    own.server.kill();
  }
});

test('no request left localhost, and the page fetched only its own files', async (t) => {
  // Any port of 127.0.0.1 is this machine: the offline check has a server of its own.
  const here = (r) => r.startsWith('http://127.0.0.1:');
  const foreign = requests.filter((r) => !here(r) && !r.startsWith('data:') && !r.startsWith('blob:'));
  const local = [...new Set(requests.filter(here).map((r) => new URL(r).pathname))];
  await report(t, [
    ['no console error or warning, from the first load on', consoleTroubles.length === 0,
     consoleTroubles.join('\n     ')],
    [`nothing beyond localhost (${requests.length} requests)`, foreign.length === 0, foreign.join(', ')],
    ['only the page\'s own files',
     local.every((p) => ['/', '/style.css', '/kestrix.js', '/bridge.js', '/image.js', '/list.js', '/survey.js',
                         '/putback.js', '/files.js', '/edits.js', '/edit_store.js', '/editor.js', '/app.js',
                         '/put_back_worker.js', '/offline.js',
                         '/manifest.webmanifest', '/icon.svg'].includes(p)),
     local.join(', ')],
  ]);
});
