#!/usr/bin/env bash
# The program on X11 beside its floors, in one run:
#
#   - CPU on a private Xvfb, the program and a bare Xlib client
#     (bench/xlib_floor: a 40 by 40 box moved by a pixel every 50 ms, put in
#     shared memory, waiting in poll) in alternating rounds; medians of the
#     rounds and the ratio;
#   - to a display without shared memory (an Xvfb without MIT-SHM, reached
#     over TCP through a relay that counts bytes): bytes a frame beside the
#     bytes of the pixels that change between consecutive recorded frames,
#     and the frame period (bench/remote_bytes).
#
#   bench/x11.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build/gcc-release, 20, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-5}
settle=2

for binary in planeten planeten-record bench/xlib_floor bench/remote_bytes; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# One round: the program, then the floor, each alone on the display.
round() {
  mkfifo "$work/keys"
  "$build/planeten" <"$work/keys" >/dev/null 2>&1 &
  local program=$!
  exec {keys}>"$work/keys"
  echo "planeten $(cpu_percent "$program")"
  printf 'q' >&"$keys"
  exec {keys}>&-
  wait "$program" 2>/dev/null || true
  rm -f "$work/keys"

  "$build/bench/xlib_floor" >/dev/null 2>&1 &
  local floor=$!
  echo "xlib_floor $(cpu_percent "$floor")"
  kill -TERM "$floor"
  wait "$floor" 2>/dev/null || true
}

results=$(for _ in $(seq "$rounds"); do round; done)
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
p=$(echo "$results" | awk '$1 == "planeten" { print $2 }' | median)
f=$(echo "$results" | awk '$1 == "xlib_floor" { print $2 }' | median)
r=$(echo "$results" | awk '$1 == "planeten" { p = $2 } $1 == "xlib_floor" { printf "%.3f\n", p / $2 }' | median)
printf 'CPU on Xvfb, medians of %d rounds of %d s after %d s of start-up, in turn:\n' \
  "$rounds" "$seconds" "$settle"
awk -v p="$p" -v f="$f" -v r="$r" 'BEGIN {
  printf "  planeten %s %%, bare Xlib client %s %%: %.2fx (median of the rounds'"'"' ratios %.2fx)\n",
    p, f, p / f, r }'
echo "  every round:"
echo "$results" | awk '{ printf "    %-10s CPU %s %%\n", $1, $2 }'
echo
echo "To a display without shared memory, through the relay ($seconds s):"
"$build/bench/remote_bytes" "$build/planeten" "$build/planeten-record" "$seconds"
