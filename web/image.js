// The image chosen: its dumps, made by the tool's own front end on the
// page's core, and the Worker (put_back_worker.js) that dumps it whole,
// walks it and surveys it, and puts dumps back into it. Where the browser
// gives no Worker (a page opened from file:// in Chromium), the page's own
// core does the Worker's work, through the same calls (bridge.js).
'use strict';

// The Worker starts as soon as this script is read, before the page's own
// core is compiled (app.js): its core compiles and warms up beside the
// page's, so that an image chosen as soon as the page is ready waits less
// for it.
const pageWorker = (() => {
  try {
    return new Worker('put_back_worker.js');
  } catch (e) {
    return null;
  }
})();

// eslint-disable-next-line no-unused-vars
function pageImage(page) {
  const { core, state, refresh } = page;
  const bridge = kestrixBridge;
  const FIRST_ROWS = '99';  // decoded first, to show something at once
  const worker = pageWorker;

  // Lets the browser show what the page has made before the next step.
  const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));

  // A file's bytes in the core's memory, copied there once for all the runs
  // on it; the file before it gives its place back.
  function onHeap(bytes, before) {
    if (before) core._free(before.heap);
    return bridge.onHeap(core, bytes);
  }

  // `kestrix NAME LINES` on the image, with the frames its lines were
  // printed in.
  async function run(lines) {
    const held = state.image.bytes ? state.image.bytes.length : 0;
    const r = bridge.run(core, state.image.heap, held, state.image.size, state.image.name, lines);
    const bytes = core.HEAPU8.slice(r.out, r.out + r.size);
    const frames = bridge.runFrames(core);
    return bridge.dumpOf({ status: r.status, bytes, frames, longest: bridge.longestFrame(core), err: r.err, cut: r.cut });
  }

  // The image the put-backs go into: its script is walked now, once, and
  // not in each put-back; then it is surveyed, as kestrix-image --survey
  // does, for the plan shown beside it. The Worker dumps it whole before
  // that, while the page shows its first rows: state.wholeAsked is that
  // dump to come, or null when the page makes it itself.
  let imagesSent = 0, wholeWanted = null, surveyWanted = null;
  function send() {
    if (wholeWanted) wholeWanted.resolve(null);  // an older image's dump: no longer waited for
    wholeWanted = null;
    if (surveyWanted) surveyWanted.resolve();
    state.survey = null;
    state.script = null;
    state.wholeAsked = null;
    if (!state.plan || !state.plan.fromFile) {
      state.plan = null;
      if (!state.form.roomTyped) Object.assign(state.form, { roomTo: '', fill: '0x00' });
    }
    state.surveying = new Promise((resolve) => { surveyWanted = { imageId: imagesSent + 1, resolve }; });
    if (state.image.bytes) walk(++imagesSent);
    else surveyed({ imageId: ++imagesSent, survey: '' });
    refresh();
  }
  function walk(imageId) {
    if (worker) {
      state.wholeAsked = new Promise((resolve) => { wholeWanted = { imageId, resolve }; });
      worker.postMessage({ image: state.image.bytes, imageName: state.image.name, imageId });
      return;
    }
    bridge.placeOriginal(core, state.image.bytes);
    surveyed({ imageId, survey: bridge.walkOriginal(core, state.image.name), script: bridge.script(core) });
  }
  if (worker) {
    worker.addEventListener('message', (e) => {
      if (e.data.survey !== undefined) surveyed(e.data);
      if (e.data.dumped && wholeWanted && e.data.dumped.imageId === wholeWanted.imageId) {
        wholeWanted.resolve(bridge.dumpOf(e.data.dumped));
      }
    });
  }
  // The survey's answer (an empty one where the image cannot be surveyed:
  // the put-back then says why).
  function surveyed({ imageId, survey, script }) {
    if (imageId !== imagesSent) return;
    state.script = script;
    if (survey !== '') {
      const name = `the survey of ${state.image.name}`;
      state.survey = { text: survey, plan: page.survey.planOf(survey, name, false) };
      if (!state.plan) page.survey.usePlan(page.survey.planOf(survey, name, false));
    }
    state.surveying = null;
    if (surveyWanted && surveyWanted.imageId === imageId) surveyWanted.resolve();
    surveyWanted = null;
    refresh();
    document.body.dataset.surveyed = String(imageId);  // for the tests: the survey's options are in
  }

  // A put-back into the image sent, by the Worker or by the page's core:
  // `request` as bridge.putBack takes it; its answer, as a promise.
  // `progress({done, steps})` hears of the thorough coder's steps, where
  // the Worker tries it on a script just over the room.
  function putBack(request, progress = () => {}) {
    if (!worker) return Promise.resolve(bridge.putBack(core, request));
    return new Promise((resolve) => {
      const answer = (e) => {
        if (e.data.progress) {
          if (e.data.progress.id === request.id) progress(e.data.progress);
          return;
        }
        if (e.data.id !== request.id) return;
        worker.removeEventListener('message', answer);
        resolve(e.data);
      };
      worker.addEventListener('message', answer);
      // The dump's bytes are copied once and handed over, not copied again
      // on the Worker's side; the page keeps its own.
      const dump = request.dump.slice();
      worker.postMessage({ ...request, dump }, [dump.buffer]);
    });
  }

  // The dump the last-line field asks for; the whole dump first, for the
  // counts and the changes.
  async function dump() {
    if (!state.image) return;
    const lines = state.form.lastLine.trim();
    if (!state.whole) {
      const image = state.image;
      const whole = await (state.wholeAsked || run('-1'));
      if (!whole || state.image !== image) return;  // another image, or another run, came first
      if (!state.whole) {
        state.whole = whole;
        // Laid out in a task of its own, as the Worker's answer already is.
        if (!state.wholeAsked) await painted();
      }
    }
    const shown = lines === '' ? state.whole : await run(lines);
    if (!shown) return;
    state.run = shown;
    state.preview = false;
    state.loading = null;
    refresh();
    document.body.dataset.lastLine = lines;  // for the tests: the field's value is applied
  }

  // The first rows of a new image, from a dump of its first lines only; the
  // whole dump follows in the next task. False when that dump is the whole
  // answer already (the image was refused, or holds no more lines).
  async function showFirstRows() {
    const first = await run(FIRST_ROWS);
    if (!first || first.status !== 0 || first.cut >= 0 || first.count <= Number(FIRST_ROWS)) return false;
    state.run = first;
    state.preview = true;
    state.loading = null;
    refresh();
    return true;
  }

  // For the benchmark: how long the last image took from being chosen to
  // its first rows shown, and the last put-back, from its start and from
  // its dump chosen, in milliseconds.
  function timed(name, started) {
    document.body.dataset[name] = String(performance.now() - started);
  }

  // A new image, `bytes` null for a file too big to read (the core says so).
  // Once the survey has found where its script ends, the list shows the
  // script's lines, unless the translator asked for others.
  async function read(file, bytes, started) {
    const before = state.image;
    state.image = { name: file.name, size: file.size, bytes, heap: 0 };
    state.whole = null;
    if (!state.form.lastLineTyped) state.form.lastLine = '';
    if (worker) send();  // first: the Worker dumps and walks it while its first rows are shown
    state.image.heap = onHeap(bytes, before);
    const early = await showFirstRows();
    if (early) {
      timed('shownMs', started);
      await painted();
    }
    if (!worker) send();
    await dump();
    if (!early) timed('shownMs', started);
    timed('wholeMs', started);
    // Its text is decoded in a task of its own while the translator looks,
    // not in a search's or an edited dump's.
    const whole = state.whole;
    if (whole) setTimeout(() => whole.text, 0);
    const image = state.image;
    await state.surveying;
    if (state.image === image) await showScript();
  }

  // The script's lines, where the survey found its end and kestrix IMAGE
  // -1 decodes on past it: its last line in the last-line field.
  async function showScript() {
    const lines = page.survey.scriptLines();
    if (state.form.lastLineTyped || lines === 0 || !state.whole || state.whole.count <= lines) return;
    state.form.lastLine = String(lines - 1);
    await dump();
  }

  // Every line kestrix IMAGE -1 prints, or the script's only.
  function showPastScript(past) {
    state.form.lastLine = past ? '' : String(page.survey.scriptLines() - 1);
    state.form.lastLineTyped = true;
    return dump();
  }

  return { read, dump, showPastScript, putBack, onHeap, painted, timed };
}
