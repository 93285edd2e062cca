// Drives the page: reads the chosen image, runs kestrix's own core on it
// (kestrix.js, compiled from the tool's sources) and shows the lines.
'use strict';

(async function main() {
  const MAX_FILE_SIZE = 0x200000;  // a longer file is measured, never read
  const core = await createKestrix();
  const $ = (id) => document.getElementById(id);
  const list = $('list'), spacer = $('spacer');

  let image = null;  // { name, size, bytes }
  let dump = null;   // { bytes, lines, cut, status }
  let shown = [];    // indices into dump.lines that pass the filter
  let rowHeight = 0;

  function utf8(text) {
    const size = core.lengthBytesUTF8(text) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(text, at, size);
    return at;
  }

  // `kestrix NAME LINES` on the image, through the tool's own front end.
  function runKestrix(lines) {
    const held = image.bytes ? image.bytes.length : 0;
    const bytes = core._malloc(Math.max(held, 1));
    if (held) core.HEAPU8.set(image.bytes, bytes);
    const name = utf8(image.name), count = utf8(lines);
    const status = core._kestrix_web_run(bytes, held, image.size, name, count);
    [bytes, name, count].forEach((p) => core._free(p));
    const out = core._kestrix_web_out();
    return {
      status,
      bytes: core.HEAPU8.slice(out, out + core._kestrix_web_out_size()),
      err: core.UTF8ToString(core._kestrix_web_err()),
      cut: core._kestrix_web_cut_line(),
    };
  }

  function linesArgument() {
    const text = $('last-line').value;
    return text === '' ? '-1' : text;  // empty: every line, as -1 asks
  }

  function dumpImage() {
    if (!image) return;
    const run = runKestrix(linesArgument());
    const text = new TextDecoder('latin1').decode(run.bytes);
    const all = text.split('\n');
    all.pop();  // after the last line end
    dump = { bytes: run.bytes, status: run.status, cut: run.cut, lines: [] };
    $('note').hidden = run.err === '';
    $('note').textContent = run.err.trim();
    if (run.status !== 0) {
      $('message').hidden = false;
      $('message').textContent = text;
      $('summary').textContent = `kestrix could not read ${image.name}:`;
    } else {
      $('message').hidden = true;
      dump.lines = all.slice(2);  // after the banner and the empty line
    }
    $('save').disabled = false;
    applyFilter();
  }

  // The number, offset and text of a framed line "[NNNN][0xHHHHHH][text]".
  function framedParts(line) {
    const a = line.indexOf(']');
    const b = line.indexOf(']', a + 1);
    return { number: line.slice(1, a), offset: line.slice(a + 2, b), text: line.slice(b + 2, -1) };
  }

  function applyFilter() {
    const wanted = $('filter').value.toLowerCase();
    shown = [];
    dump.lines.forEach((line, i) => {
      if (wanted === '' || framedParts(line).text.toLowerCase().includes(wanted)) shown.push(i);
    });
    if (dump.status === 0) {
      const total = dump.lines.length;
      const of = wanted === '' ? '' : `${shown.length} of `;
      $('summary').textContent =
        `${image.name}: ${of}${total} line${total === 1 ? '' : 's'}` +
        (dump.cut >= 0 ? `; line ${dump.cut} is cut off by the end of the image` : '');
    }
    spacer.style.height = `${shown.length * measureRow()}px`;
    list.scrollTop = 0;
    render();
  }

  function measureRow() {
    const probe = document.createElement('div');
    probe.className = 'row';
    probe.textContent = 'x';
    list.appendChild(probe);
    rowHeight = probe.getBoundingClientRect().height || 20;
    probe.remove();
    return rowHeight;
  }

  // Only the rows in view exist, so that 150,000 lines scroll as fast as 10.
  function render() {
    list.querySelectorAll('.row').forEach((r) => r.remove());
    if (!dump) return;
    const first = Math.max(0, Math.floor(list.scrollTop / rowHeight) - 5);
    const last = Math.min(shown.length, first + Math.ceil(list.clientHeight / rowHeight) + 10);
    const rows = document.createDocumentFragment();
    for (let k = first; k < last; k++) {
      const i = shown[k];
      const p = framedParts(dump.lines[i]);
      const row = document.createElement('div');
      row.className = `row${k % 2 ? ' odd' : ''}${i === dump.cut ? ' cut' : ''}`;
      row.setAttribute('role', 'listitem');
      row.style.top = `${k * rowHeight}px`;
      for (const [cls, value] of [['number', p.number], ['offset', p.offset], ['text', p.text]]) {
        const cell = document.createElement('span');
        cell.className = cls;
        cell.textContent = value;
        row.appendChild(cell);
      }
      rows.appendChild(row);
    }
    list.appendChild(rows);
  }

  // The dump as the tool prints it: LF, or CR LF as kestrix.exe does.
  function savedBytes() {
    if (document.querySelector('input[name=eol]:checked').value === 'lf') return dump.bytes;
    let ends = 0;
    for (const b of dump.bytes) if (b === 10) ends++;
    const out = new Uint8Array(dump.bytes.length + ends);
    let j = 0;
    for (const b of dump.bytes) {
      if (b === 10) out[j++] = 13;
      out[j++] = b;
    }
    return out;
  }

  function save() {
    const url = URL.createObjectURL(new Blob([savedBytes()], { type: 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = `${image.name.replace(/\.[^.]*$/, '')}-dump.txt`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function readImageFile(file) {
    if (!file) return;
    $('summary').textContent = `Reading ${file.name}\u2026`;
    const bytes = file.size > MAX_FILE_SIZE ? null : new Uint8Array(await file.arrayBuffer());
    image = { name: file.name, size: file.size, bytes };
    dumpImage();
  }

  $('file').addEventListener('change', (e) => readImageFile(e.target.files[0]));
  $('last-line').addEventListener('change', dumpImage);
  $('filter').addEventListener('input', () => dump && applyFilter());
  $('save').addEventListener('click', save);
  list.addEventListener('scroll', render);
  window.addEventListener('resize', () => dump && applyFilter());
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    readImageFile(e.dataTransfer.files[0]);
  });
  document.body.dataset.ready = 'yes';  // for the tests: the core is loaded
})();
