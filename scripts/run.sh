#!/usr/bin/env bash
# Sets up, builds and starts the animation. Press any key to end it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPLANETEN_TESTS=OFF -DPLANETEN_BENCHMARKS=OFF >/dev/null
log=$(mktemp)
if ! cmake --build "$root/build/release" --target planeten planeten-record >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
exec "$root/build/release/planeten"
