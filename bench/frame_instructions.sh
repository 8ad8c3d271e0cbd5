#!/usr/bin/env bash
# Instructions a frame, counted by callgrind (exact, whatever the machine's
# load), of the real program on a private Xvfb beside the same frames
# replayed from memory by the bare Xlib client ("xlib_floor course": the
# pixels that change and the program's pieces, worked out before the first
# frame, put as the program puts them). Each runs under callgrind; its
# counters are zeroed SETTLE seconds after its window is there and dumped
# SECONDS later, and the
# instructions of that stretch are divided by the frames put in it (calls of
# XFlush, one a frame in both).
#
#   bench/frame_instructions.sh [BUILD_DIR] [SECONDS] [SETTLE]
#   (defaults: build/gcc-release, 20, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
settle=${3:-5}
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"

# measure NAME COMMAND...: prints "NAME instructions frames per-frame".
measure() {
  local name=$1 pid out="$work/callgrind.$1"
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out.%p" "$@" </dev/null >/dev/null 2>&1 &
  pid=$!
  until xwininfo -name Graph >/dev/null 2>&1; do
    sleep 0.5
  done
  sleep "$settle"
  callgrind_control -z "$pid" >/dev/null
  sleep "$seconds"
  callgrind_control -d "$pid" >/dev/null
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The dump taken after zeroing is the file with the part number 1.
  local dump
  dump=$(ls "$out.$pid".1 2>/dev/null || ls "$out.$pid"* | head -n 1)
  # Names are given once, as "(id) name", then by "(id)" alone.
  awk -v name="$name" '
    /^summary:/ { total = $2 }
    /^totals:/ { if (!total) total = $2 }
    /^c?fn=/ {
      id = $0; sub(/^c?fn=/, "", id); label = id
      sub(/ .*/, "", id); if (label ~ / /) { sub(/^[^ ]* /, "", label); names[id] = label }
      if ($0 ~ /^cfn=/) { flush = (names[id] == "XFlush") }
    }
    /^calls=/ { if (flush) { n = $0; sub(/^calls=/, "", n); frames += n + 0 } }
    END { printf "%s %d %d %.0f\n", name, total, frames, frames ? total / frames : 0 }
  ' "$dump"
}

measure planeten "$build/planeten"
measure replay "$build/bench/xlib_floor" course
