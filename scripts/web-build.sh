# Sourced by the page's scripts: Node.js (and npm, with `web_build npm`)
# from Debian unless the machine has its own (a Node.js from elsewhere
# conflicts with Debian's npm package), and the page built with Debian's
# emscripten, which finds node-acorn through NODE_PATH. With `npm`, the
# page tests' packages too.
web_build() {
  . scripts/deps.sh cmake ninja-build emscripten
  if [ "${1:-}" = npm ]; then
    command -v npm >/dev/null || . scripts/deps.sh nodejs npm
  else
    command -v node >/dev/null || . scripts/deps.sh nodejs
  fi
  export NODE_PATH=/usr/share/nodejs
  cmake --preset web >/dev/null
  cmake --build --preset web
  if [ "${1:-}" = npm ]; then
    (cd web/test && { [ -d node_modules ] || npm ci --no-audit --no-fund; })
  fi
}
