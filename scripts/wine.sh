# Sourced by the scripts that run .exe files: a wine prefix of the build's
# own, without the Mono and Gecko installers that a new prefix would offer
# to run, and UTF-8 arguments, so that names outside the ANSI code page
# reach the wide entry point. start_wine EXE makes the prefix (the first
# start prints notes of its own) and keeps one wine server for the whole
# run, since a server that shuts down between two runs can lose the start
# of the next; stop_wine ends it.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
start_wine() {
  wine "$1" >/dev/null 2>&1 || true
  wineserver -w  # the server of that first start goes away by itself
  wineserver -p
}
stop_wine() { wineserver -k 2>/dev/null || true; }
