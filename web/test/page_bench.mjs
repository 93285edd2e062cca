// The page's benchmark, in headless Chromium: how long a 2 MiB image
// (scripts/web-bench gives the one whose lines are nearly all distinct,
// as a game's are) takes from being chosen to its first rows shown, and to all its
// lines, against kestrix's own full dump of it, measured in the same run;
// how long putting
// its dump back takes, from the put-back's start and from the dump chosen,
// against kestrix-image --framed --into; and the
// longest task on the page's main thread while the image is read, and
// while its dump is put back; and, a row of it being edited, the time from
// each keystroke to the meter shown again (the line checked and measured),
// and the longest task while typing and when the edit is kept; and the
// "grew most" marks worked out again as the line typed puts the script over.
//
//   node web/test/page_bench.mjs SITE IMAGE KESTRIX
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const [site, image, kestrix] = process.argv.slice(2);
const RUNS = 7;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
// Stopped from outside (Ctrl-C, a time limit's SIGTERM): still through
// 'exit', so that the scratch folder and the server go too.
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => process.exit(128 + number));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Wall time of a command, its output going to a file.
function wall(command, args) {
  const out = fs.openSync(path.join(scratch, 'out'), 'w');
  const started = process.hrtime.bigint();
  const r = spawnSync(command, args, { stdio: ['ignore', out, 'pipe'] });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  fs.closeSync(out);
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.stderr}`);
  return ms;
}

const dump = path.join(scratch, 'dump.txt');
fs.writeFileSync(dump, spawnSync(kestrix, [image, '-1'], { maxBuffer: 1 << 26 }).stdout);
const builder = path.join(path.dirname(kestrix), 'kestrix-image');
wall(kestrix, [image, '-1']);  // warm the caches
const dumpMs = median(Array.from({ length: RUNS * 3 }, () => wall(kestrix, [image, '-1'])));
const intoMs = median(Array.from({ length: RUNS * 3 },
                                 () => wall(builder, ['--framed', '--into', image, dump, '-'])));

const server = spawn(process.execPath, [path.join(path.dirname(fileURLToPath(import.meta.url)), '..',
                                                  'serve.js'), site, '0']);
const url = await new Promise((resolve) => server.stdout.on('data', (d) => {
  const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(d.toString());
  if (m) resolve(m[0]);
}));
const args = ['--disable-gpu', '--no-first-run', `--user-data-dir=${scratch}/profile`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
                                         headless: true, args });
const shown = [], whole = [], putBack = [], chosenToVerdict = [], tasks = [], putBackTasks = [];
const meter = [], keyToMeter = [], typingTasks = [], keptTasks = [], grewMarks = [];
for (let run = 0; run < RUNS; run++) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready=yes]');
  await page.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  await (await page.$('#file')).uploadFile(image);
  await page.waitForFunction(() => document.body.dataset.wholeMs);
  await new Promise((r) => setTimeout(r, 200));  // for the image's last long task to be reported
  const loading = await page.evaluate(() => { const l = window.longest; window.longest = 0; return l; });
  await (await page.$('#dump-file')).uploadFile(dump);
  await page.waitForFunction(() => document.body.dataset.putBackMs);
  await new Promise((r) => setTimeout(r, 200));
  const [s, w, p, c, l] = await page.evaluate(() => [document.body.dataset.shownMs,
                                                     document.body.dataset.wholeMs,
                                                     document.body.dataset.putBackMs,
                                                     document.body.dataset.dumpToVerdictMs, window.longest]);
  await page.evaluate(() => { window.longest = 0; });
  await typeInRow(page, run);
  shown.push(Number(s));
  whole.push(Number(w));
  putBack.push(Number(p));
  chosenToVerdict.push(Number(c));
  tasks.push(loading);
  putBackTasks.push(l);
  await page.close();
}
await browser.close();
server.kill();

// Opens a row a thousand or so rows down (another each run) and types a
// line into it, a key at a time, each keystroke's meter figures read
// before the next; then keeps it.
async function typeInRow(page, run) {
  await page.waitForFunction(() => document.getElementById('meter').textContent !== '');
  await page.$eval('#list', (el, r) => { el.scrollTop = (1000 + 50 * r) * 20; }, run);
  await new Promise((r) => setTimeout(r, 100));
  await page.$$eval('.row', (rows) => rows[5].dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForSelector('#edit-line');
  for (const key of 'The harbour bell rings twice, and Lira answers it.') {
    await page.keyboard.type(key);
    const [m, k] = await page.evaluate(() => [document.body.dataset.meterMs, document.body.dataset.keyToMeterMs]);
    meter.push(Number(m));
    keyToMeter.push(Number(k));
  }
  await new Promise((r) => setTimeout(r, 100));
  grewMarks.push(await page.evaluate(() => [Number(document.body.dataset.grewMs || -1),
                                             document.querySelectorAll('.row.grew').length]));
  typingTasks.push(await page.evaluate(() => { const l = window.longest; window.longest = 0; return l; }));
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => Number(document.body.dataset.putBacks) >= n, {}, 2);
  await new Promise((r) => setTimeout(r, 200));
  keptTasks.push(await page.evaluate(() => window.longest));
}

const f = (ms) => `${ms.toFixed(1)} ms`;
// The browser reports only tasks over 50 ms.
const task = (ms) => (ms > 0 ? f(ms) : 'none over 50 ms');
console.log(`kestrix IMAGE -1, the whole dump:      ${f(dumpMs)} (median of ${RUNS * 3})`);
console.log(`the page, image chosen to rows shown:  ${f(median(shown))} (median of ${RUNS}), ` +
            `${(median(shown) / dumpMs).toFixed(2)} times kestrix's (goal at most 2.5)`);
console.log(`the page, image chosen to all lines:   ${f(median(whole))} (median of ${RUNS}), ` +
            `${(median(whole) / dumpMs).toFixed(2)} times kestrix's (goal at most 2)`);
console.log(`kestrix-image --framed --into:         ${f(intoMs)} (median of ${RUNS * 3})`);
console.log(`the page, putting the dump back:       ${f(median(putBack))} (median of ${RUNS}), ` +
            `${(median(putBack) / intoMs).toFixed(2)} times kestrix-image's (goal at most 2.5)`);
// kestrix-image reads and parses the dump in its time; the figure above
// starts once the page has read it, this one when it is chosen.
console.log(`the page, dump chosen to its verdict:  ${f(median(chosenToVerdict))} (median of ${RUNS}), ` +
            `${(median(chosenToVerdict) / intoMs).toFixed(2)} times kestrix-image's, the dump's reading included`);
// The browser reports a task only past 50 ms, which is the goal: none.
console.log(`longest main-thread task, image read:  ${task(Math.max(...tasks))} (goal: none over 50 ms)`);
console.log(`longest main-thread task, put-back:    ${task(Math.max(...putBackTasks))} ` +
            '(goal: none over 50 ms; from the dump chosen to the verdict shown)');
const most = (xs) => Math.max(...xs);
console.log(`editing, a keystroke checked and metered: ${f(median(meter))} median, ${f(most(meter))} at most, ` +
            `of ${meter.length} keystrokes`);
console.log(`editing, from a key's event to the meter: ${f(median(keyToMeter))} median, ` +
            `${f(most(keyToMeter))} at most (goal under 16 ms)`);
const grewMs = grewMarks.map(([ms]) => ms).filter((ms) => ms >= 0);
console.log(`editing, "grew most" marked as typed:   ${grewMs.length ? f(Math.max(...grewMs)) : 'never'} at most, ` +
            `the list laid out again (${grewMarks.filter(([, rows]) => rows > 0).length} of ${grewMarks.length} ` +
            'runs over, with rows marked)');
console.log(`longest main-thread task, typing:      ${task(most(typingTasks))} (goal: none over 50 ms)`);
console.log(`longest main-thread task, edit kept:   ${task(most(keptTasks))} ` +
            '(goal: none over 50 ms; the edited dump made, put back, and the meter measured again)');
