#!/usr/bin/env bash
# Builds the browser version and serves it at http://127.0.0.1:8000/ (or the
# port given) until Ctrl+C. Open that address in a browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-8000}
"$root/scripts/build-web.sh"
cd "$root/build/web"
echo "Serving the animation at http://127.0.0.1:$port/ (Ctrl+C stops the server)"
exec python3 -m http.server --bind 127.0.0.1 "$port"
