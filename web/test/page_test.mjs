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

async function newPage(width = 1280, height = 900) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(url);
  await page.waitForSelector('body[data-ready=yes]');
  return page;
}

// Loads `image` with LINES in the field and the line-end choice, as a user
// would; returns the page once the core has run.
async function load(page, image, lines, crlf) {
  await page.$eval('#last-line', (el, v) => { el.value = v; }, lines === '-1' ? '' : lines);
  await page.click(crlf ? 'input[value=crlf]' : 'input[value=lf]');
  const started = Date.now();
  await (await page.$('#file')).uploadFile(image);
  await page.waitForSelector('#save:not([disabled])');
  return Date.now() - started;
}

async function saveDump(page) {
  if (firefox) return savedBlob(page);
  const dir = fs.mkdtempSync(path.join(scratch, 'download-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click('#save');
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

// Firefox has no DevTools download control: take the bytes of the Blob that
// Save dump hands to the download instead.
async function savedBlob(page) {
  await page.evaluate(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.savedBlob = blob; return make(blob); };
  });
  await page.click('#save');
  await page.waitForFunction(() => window.savedBlob);
  const base64 = await page.evaluate(() => new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
    reader.readAsDataURL(window.savedBlob);
  }));
  return Buffer.from(base64, 'base64');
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
function pageTest(name, body, width, height) {
  test(name, { timeout: CHECK_LIMIT }, async (t) => {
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
  await page.waitForSelector('.row.cut');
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
  await report(t, [
    ['all lines counted, few rows made', summary.includes('150000 lines') && rows > 0 && rows < 100,
     `${summary}; ${rows} rows`],
    ['half way down shows line 75000', reached, `rows shown: ${numbers[0]}..${numbers.at(-1)}`],
  ]);
});

pageTest('Tab reaches the file, the fields, the line ends, Save and the list', async (page) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.click('h1');  // Tab goes on from here, as from the top of the page
  const order = [];
  for (let i = 0; i < 8; i++) {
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

// The screenshot for the README: the sample loaded.
pageTest('the page with the sample loaded (screenshot)', async (page) => {
  await load(page, path.join(images, 'sample.smc'), '-1', false);
  await page.screenshot({ path: path.join(images, 'page.png') });
  assert.ok(fs.statSync(path.join(images, 'page.png')).size > 0);
}, 1100, 760);

test('no request left localhost, and the page fetched only its own files', async (t) => {
  const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith('data:') && !r.startsWith('blob:'));
  const local = [...new Set(requests.filter((r) => r.startsWith(url)).map((r) => new URL(r).pathname))];
  // /favicon.ico is Chromium's own request for the site's icon, whatever the
  // page says.
  await report(t, [
    [`nothing beyond localhost (${requests.length} requests)`, foreign.length === 0, foreign.join(', ')],
    ['only the page\'s own four files',
     local.every((p) => ['/', '/style.css', '/kestrix.js', '/app.js', '/favicon.ico'].includes(p)),
     local.join(', ')],
  ]);
});
