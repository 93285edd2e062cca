// The page's service worker: keeps a copy of the page's own files, so that
// the page installs as an app and opens and works with no network once it
// has been opened. The network comes first, so that a newer page is always
// the one shown when there is one; the copy answers only when the network
// does not. Nothing but the page's own files passes through here.
'use strict';

const CACHE = 'kestrix-page';
const FILES = ['./', 'index.html', 'style.css', 'kestrix.js', 'bridge.js', 'image.js', 'list.js', 'survey.js',
               'putback.js', 'files.js', 'edits.js', 'edit_store.js', 'editor.js', 'app.js', 'put_back_worker.js',
               'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== self.location.origin) return;
  e.respondWith(fetch(e.request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      e.waitUntil(caches.open(CACHE).then((c) => c.put(e.request, copy)));
    }
    return response;
  }).catch(() => caches.match(e.request, { ignoreSearch: true })
    .then((kept) => kept || Promise.reject(new Error(`${url.pathname} is not kept for offline use`)))));
});
