// The put-back off the page's main thread: kestrix-image's own core, in a
// Worker of its own, takes the image (and walks its script while the
// translator chooses a dump), then the edited dump, the options and the
// character table, puts the dump back, and hands back what
// `kestrix-image --framed --into IMAGE DUMP OUT` would write, so that the
// page stays responsive while a 2 MiB image is coded. The calls into the
// core are bridge.js's, the same the page makes when it has no Worker.
'use strict';

importScripts('kestrix.js', 'bridge.js');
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

// {image, imageName, imageId}: the image chosen, which the next put-backs
// go into. Its whole dump (`kestrix NAME -1`, with its frames) is made here
// and posted back first, while the page shows its first rows, handed over
// and not copied again; then it is walked and surveyed, and the survey's
// plan is posted back; then walked to the plan's script-lines, for the
// put-backs that follow it.
// {id, dump, dumpName, keepTree, roomTo, fill, outName, table, plan}: a
// put-back into it.
self.onmessage = async (e) => {
  const core = await ready;
  if (e.data.image) {
    const { image, imageName, imageId } = e.data;
    const at = kestrixBridge.placeOriginal(core, image);
    const dumped = { imageId, ...kestrixBridge.dumpWhole(core, at, image.length, imageName) };
    self.postMessage({ dumped }, [dumped.bytes.buffer, dumped.frames.buffer]);
    if (!coderWarm) core._kestrix_web_warm_up_put_back();
    coderWarm = true;
    const survey = kestrixBridge.walkOriginal(core, imageName);
    self.postMessage({ survey, script: kestrixBridge.script(core), imageId });
    kestrixBridge.walkPlanned(core);
    return;
  }
  // A put-back just over the room is coded again with the thorough coder,
  // which takes seconds: its steps are posted as {progress: {id, done,
  // steps}} while it works.
  core.onCoderProgress = (done, steps) =>
    self.postMessage({ progress: { id: e.data.id, done, steps } });
  const result = kestrixBridge.putBack(core, e.data);
  self.postMessage(result, [result.image.buffer, result.offsets.buffer]);
};
