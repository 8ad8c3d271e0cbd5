#!/usr/bin/env bash
# Builds the program for a web browser into build/web/: index.html with its
# page.js, page.css and icon.svg, and planeten.js and planeten.wasm, ready to
# be served as they are, and planeten-standalone.html, the same page in one
# file that also works opened from a file. Installs Debian's emscripten first
# when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" web

# The preset gives emscripten's own tools the NODE_PATH to find their
# modules by.
cd "$root"
log="$root/build/web.log"
mkdir -p "$root/build"
if ! { cmake --preset web && cmake --build --preset web; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

site="$root/build/web"
rm -rf "$site"
mkdir -p "$site"
cp "$root/build/emscripten/"{index.html,page.js,page.css,icon.svg,planeten.js,planeten.wasm,planeten-standalone.html} "$site/"
echo "build-web: $site"
