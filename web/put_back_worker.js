// The put-back off the page's main thread: kestrix-image's own core, in a
// Worker of its own, takes the image (and walks its script while the
// translator chooses a dump), then the edited dump, the options and the
// character table, puts the dump back, and hands back what
// `kestrix-image --framed --into IMAGE DUMP OUT` would write, so that the
// page stays responsive while a 2 MiB image is coded.
'use strict';

importScripts('kestrix.js');
// Ready once the core has dumped a small image of its own, so that the
// browser has the decoder at its fast tier before a real image
// (kestrix_web.cpp's warm_up_image says why). The coder is warmed the same
// way once the first image's dump is posted, so that the dump never waits
// for it, and before that image is walked for a put-back. The memory a
// 2 MiB image's dump takes (the image, the dump as it grows, its copy and
// its frames) is touched once here too: a page of memory costs a fault the
// first time it is written, and on a virtual machine those add up to
// several milliseconds over the first image.
const DUMP_ROOM = 24 << 20;
const ready = createKestrix().then((core) => {
  core._kestrix_web_warm_up_dump();
  const room = core._malloc(DUMP_ROOM);
  if (room) core.HEAPU8.fill(1, room, room + DUMP_ROOM);
  core._free(room);
  return core;
});
let coderWarm = false;

function onHeap(core, bytes) {
  const at = core._malloc(Math.max(bytes.length, 1));
  core.HEAPU8.set(bytes, at);
  return at;
}

function utf8(core, text) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  return at;
}

// `kestrix NAME -1` on the image at `at`, as the page's own core would run
// it, with the frames of its lines found (seven numbers a line, app.js
// reads them); both are copied out of the core once and handed over to
// the page, which copies neither.
function dumpWhole(core, at, size, imageName, imageId) {
  const name = utf8(core, imageName), lines = utf8(core, '-1');
  const status = core._kestrix_web_run(at, size, size, name, lines);
  [name, lines].forEach((p) => core._free(p));
  const out = core._kestrix_web_out(), outSize = core._kestrix_web_out_size();
  const count = core._kestrix_web_frames(out, outSize);
  const from = core._kestrix_web_frames_at() >> 2;
  const dumped = {
    imageId,
    status,
    bytes: core.HEAPU8.slice(out, out + outSize),
    frames: core.HEAPU32.slice(from, from + count * 7),
    err: core.UTF8ToString(core._kestrix_web_err()),
    cut: core._kestrix_web_cut_line(),
  };
  self.postMessage({ dumped }, [dumped.bytes.buffer, dumped.frames.buffer]);
}

// {image, imageName, imageId}: the image chosen, which the next put-backs
// go into. Its whole dump is made here and posted back first, while the
// page shows its first rows; then it is walked and surveyed, and the
// survey's plan is posted back.
// {id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan}: a
// put-back into it.
self.onmessage = async (e) => {
  const core = await ready;
  if (e.data.image) {
    const size = e.data.image.length, at = core._kestrix_web_original_at(size);
    core.HEAPU8.set(e.data.image, at);
    dumpWhole(core, at, size, e.data.imageName, e.data.imageId);
    if (!coderWarm) core._kestrix_web_warm_up_put_back();
    coderWarm = true;
    const name = utf8(core, e.data.imageName);
    core._kestrix_web_walk_original(name);
    core._free(name);
    self.postMessage({ survey: core.UTF8ToString(core._kestrix_web_survey()), imageId: e.data.imageId });
    return;
  }
  const { id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan } = e.data;
  const held = [];
  const heap = (bytes) => { const at = onHeap(core, bytes); held.push(at); return at; };
  const text = (s) => { const at = utf8(core, s); held.push(at); return at; };
  let tableErr = '';
  if (table) {
    if (core._kestrix_web_table(heap(table.bytes), table.bytes.length, text(table.name)) !== 0) {
      tableErr = core.UTF8ToString(core._kestrix_web_table_err());
    }
  } else {
    core._kestrix_web_table(0, 0, text(''));
  }
  core._kestrix_web_plan(text(plan ? plan.text : ''), text(plan ? plan.name : ''));
  core.HEAPU8.set(dump, core._kestrix_web_dump_at(dump.length));
  const status = core._kestrix_web_insert(text(dumpName), keepTree ? 1 : 0, text(roomTo), fill,
                                          text(outName));
  const err = tableErr + core.UTF8ToString(core._kestrix_web_insert_err());
  const copy = (at, size) => core.HEAPU8.slice(at, at + size);
  const result = {
    id,
    status,
    err,
    image: copy(core._kestrix_web_image(), core._kestrix_web_image_size()),
    offsets: copy(core._kestrix_web_offsets(), core._kestrix_web_offsets_size()),
  };
  held.forEach((at) => core._free(at));
  self.postMessage(result, [result.image.buffer, result.offsets.buffer]);
};
