// A plain static server for the page, on localhost only:
//   node web/serve.js FOLDER [PORT]
// Prints the address once it listens. PORT 0 picks a free one.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

// The folder as the file system names it, so that the check below holds
// when its path goes through a link.
const root = fs.realpathSync(path.resolve(process.argv[2] || '.'));
const port = Number(process.argv[3] || 8000);
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript',
                '.css': 'text/css', '.png': 'image/png', '.wasm': 'application/wasm',
                '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };

// The request's path, decoded; null when it is no valid URL path (a
// malformed percent escape such as "%E0%A4%A"), which is answered 400.
function requestedPath(req) {
  try {
    const url = new URL(req.url, 'http://localhost');
    return decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
  } catch {
    return null;
  }
}

const server = http.createServer((req, res) => {
  const wanted = requestedPath(req);
  if (wanted === null) {
    res.writeHead(400).end('bad request');
    return;
  }
  const file = path.join(root, wanted);
  // Only files inside the folder: no way out of it through ".." or links.
  fs.realpath(file, (err, real) => {
    if (err || (real !== root && !real.startsWith(root + path.sep))) {
      res.writeHead(404).end('not found');
      return;
    }
    fs.readFile(real, (readErr, data) => {
      if (readErr) {
        res.writeHead(404).end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(real)] || 'application/octet-stream',
                           'Cache-Control': 'no-store' });
      res.end(data);
    });
  });
});
server.listen(port, '127.0.0.1', () => {
  console.log(`kestrix page: http://127.0.0.1:${server.address().port}/`);
});
