// The put-back off the page's main thread: kestrix-image's own core, in a
// Worker of its own, takes the image (and walks its script while the
// translator chooses a dump), then the edited dump, the options and the
// character table, puts the dump back, and hands back what
// `kestrix-image --framed --into IMAGE DUMP OUT` would write, so that the
// page stays responsive while a 2 MiB image is coded.
'use strict';

importScripts('kestrix.js');
// Ready once the core has put a small script of its own back, so that the
// browser has the coder at its fast tier before a real put-back
// (kestrix_web_warm_up says why).
const ready = createKestrix().then((core) => {
  core._kestrix_web_warm_up();
  return core;
});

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

// {image, imageName, imageId}: the image the next put-backs go into, walked at once
// and surveyed; the survey's plan is posted back.
// {id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan}: a
// put-back into it.
self.onmessage = async (e) => {
  const core = await ready;
  if (e.data.image) {
    core.HEAPU8.set(e.data.image, core._kestrix_web_original_at(e.data.image.length));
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
