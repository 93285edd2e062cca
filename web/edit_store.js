// The translator's edits kept in the browser's own storage (IndexedDB) as
// they are made, under the image's checksum, so that opening the same
// image again, in a new tab or after a crash, offers them back. Nothing is
// ever sent anywhere: IndexedDB is the browser's, on this computer, and
// the page's content security policy allows no connection at all.
//
// The checksum is CRC-32 and FNV-1a (32 bits each) of the image's bytes,
// with its length: it tells the same file from another, not a file from a
// forgery, and it is worked out the same way wherever the page is opened
// from. crypto.subtle's SHA-256 is given only to secure contexts, and a
// page opened over plain HTTP from another machine on the network is not
// one; 2 MiB take a few milliseconds here, with no wait for a promise.
//
// A classic script (the page must load from file://): it defines
// KestrixEditStore, and is also read by node's tests (the checksum and
// the offer's words; IndexedDB itself is tested in the browsers).
'use strict';

(function (root) {
  const DB_NAME = 'kestrix-edits', STORE = 'edits', VERSION = 1;

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  // "2097152:CRC:FNV", the key the image's edits are kept under.
  function checksum(bytes) {
    let crc = 0xFFFFFFFF, fnv = 0x811C9DC5;
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >>> 8);
      fnv = Math.imul(fnv ^ b, 0x01000193);
    }
    const hex = (n) => (n >>> 0).toString(16).toUpperCase().padStart(8, '0');
    return `${bytes.length}:${hex(crc ^ 0xFFFFFFFF)}:${hex(fnv)}`;
  }

  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const grouping = new Intl.NumberFormat('en-US');

  // "212 edited lines of cart.smc from 20 Dec, 18:04: take them up again?"
  function offerText(kept) {
    const d = new Date(kept.savedAt);
    const two = (n) => String(n).padStart(2, '0');
    const lines = kept.lines.length === 1 ? '1 edited line' : `${grouping.format(kept.lines.length)} edited lines`;
    return `${lines} of ${kept.name} from ${d.getDate()} ${MONTHS[d.getMonth()]}, ` +
           `${two(d.getHours())}:${two(d.getMinutes())}: take them up again?`;
  }

  function open(indexedDB) {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open(DB_NAME, VERSION);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  function done(transaction) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  }

  // A store over the browser's IndexedDB. Each call resolves once the
  // browser has committed it; a browser that gives no storage (a private
  // window may refuse it) rejects, and the page says so.
  function store(indexedDB = root.indexedDB) {
    let db = null;
    const ready = () => (db ? Promise.resolve(db) : open(indexedDB).then((d) => (db = d)));
    return {
      // { name, size, savedAt, lines: [[line, text], ...] } or null.
      async get(key) {
        const d = await ready();
        const t = d.transaction(STORE, 'readonly');
        const request = t.objectStore(STORE).get(key);
        await done(t);
        return request.result || null;
      },
      async put(key, kept) {
        const d = await ready();
        const t = d.transaction(STORE, 'readwrite');
        t.objectStore(STORE).put(kept, key);
        return done(t);
      },
      async clear(key) {
        const d = await ready();
        const t = d.transaction(STORE, 'readwrite');
        t.objectStore(STORE).delete(key);
        return done(t);
      },
    };
  }

  // Keeps one image's edits as they are made: each change is written at
  // once, or, while one write is under way, right after it (the latest
  // edits only: writes never pile up behind a fast typist). `failed` hears
  // of a write the browser refused.
  function keeper(kept, key, name, failed = () => {}) {
    let writing = null, again = null;
    function write(lines) {
      if (writing) {
        again = lines;
        return;
      }
      const record = { name, size: Number(key.split(':')[0]), savedAt: Date.now(), lines };
      writing = (lines.length ? kept.put(key, record) : kept.clear(key)).catch(failed).then(() => {
        writing = null;
        if (again) {
          const next = again;
          again = null;
          write(next);
        }
      });
    }
    // Resolves once every edit handed over is written.
    async function idle() {
      while (writing) await writing;
    }
    return { write, idle };
  }

  const api = { checksum, offerText, store, keeper };
  root.KestrixEditStore = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
