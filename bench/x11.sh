#!/usr/bin/env bash
# The program on X11 beside its floors, in one run:
#
#   - CPU on a private Xvfb: the program and a bare Xlib client
#     (bench/xlib_floor: a 40 by 40 box moved by a pixel every 50 ms, put in
#     shared memory, waiting in poll) side by side, started together and
#     measured over the same seconds, so that both meet the same load on a
#     shared machine. Beside them the same client showing the program's own
#     frames at the least cost ("xlib_floor course": only the pixels that
#     change and the boxes the program puts, worked out beforehand), which
#     tells what the picture itself costs from what the program spends on
#     making it; the same client making the program's frames as the program
#     does, frame by frame ("xlib_floor live"), which tells what the program
#     spends beyond its own frames' work; and, when BEFORE (another build's
#     planeten) is given, that build. Each round's ratios, and their medians;
#   - resident memory of each at the end of those seconds, in the steady
#     state (VmRSS, the median of five samples half a second apart), beside
#     the bare client's;
#   - to a display without shared memory (an Xvfb without MIT-SHM, reached
#     over TCP through a relay that counts bytes): bytes a frame beside the
#     bytes of the pixels that change between consecutive recorded frames,
#     and the frame period; what the first second sends; and what uncovering
#     part of the window sends, against a twin of the program left alone
#     (bench/remote_bytes); for BEFORE too.
#
#   bench/x11.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BEFORE]
#   (defaults: build/gcc-release, 20, 5, none)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-5}
before_build=${4:-}
settle=2

for binary in planeten planeten-record bench/xlib_floor bench/remote_bytes; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
if [ -n "$before_build" ]; then
  [ -x "$before_build" ] || { echo "BEFORE is not a program: $before_build" >&2; exit 1; }
fi

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# rss PID: its resident memory in kB, the median of five samples.
rss() {
  local k
  for k in 1 2 3 4 5; do
    awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status
    [ "$k" -lt 5 ] && sleep 0.5
  done | median
}

# One round: all of them at once on the display, started in an order that
# turns from round to round. Prints "planeten floor course live [before]"
# CPU in percent, then their resident memory in kB in the same order.
round() {
  local names=(planeten floor course live) pids=() k
  [ -n "$before_build" ] && names+=(before)
  local count=${#names[@]}
  for k in $(seq 0 $((count - 1))); do
    local name=${names[$(((k + $1) % count))]}
    case $name in
      planeten) "$build/planeten" </dev/null >/dev/null 2>&1 & ;;
      floor) "$build/bench/xlib_floor" >/dev/null 2>&1 & ;;
      course) "$build/bench/xlib_floor" course >/dev/null 2>&1 & ;;
      live) "$build/bench/xlib_floor" live >/dev/null 2>&1 & ;;
      before) "$before_build" </dev/null >/dev/null 2>&1 & ;;
    esac
    pids[(k + $1) % count]=$!
  done
  local cpu memory=()
  cpu=$(cpu_percent "${pids[@]}")
  for k in "${!pids[@]}"; do memory+=("$(rss "${pids[$k]}")"); done
  echo "$cpu${memory[*]}"
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}

results=$(for r in $(seq "$rounds"); do round "$r"; done)
column() { echo "$results" | awk -v f="$1" '{ print $f }' | median; }
ratio() { echo "$results" | awk -v a="$1" -v b="$2" '{ printf "%.3f\n", $a / $b }' | median; }
printf 'CPU on Xvfb, side by side, medians of %d rounds of %d s after %d s of start-up:\n' \
  "$rounds" "$seconds" "$settle"
printf '  planeten %s %%, bare Xlib client %s %%: %.2fx (median of the rounds'"'"' ratios)\n' \
  "$(column 1)" "$(column 2)" "$(ratio 1 2)"
printf '  the program'"'"'s frames shown by the bare client %s %%: %.2fx the bare client; planeten %.2fx it\n' \
  "$(column 3)" "$(ratio 3 2)" "$(ratio 1 3)"
printf '  the program'"'"'s frames made by the bare client as the program makes them %s %%: %.2fx the bare client; planeten %.2fx it\n' \
  "$(column 4)" "$(ratio 4 2)" "$(ratio 1 4)"
if [ -n "$before_build" ]; then
  printf '  the build before %s %%: %.2fx the bare client; planeten %.2fx the build before\n' \
    "$(column 5)" "$(ratio 5 2)" "$(ratio 1 5)"
fi
echo "  every round (planeten, bare client, its showing the frames, its making them${before_build:+, the build before}, %; then kB):"
echo "$results" | sed 's/^/    /'
echo
m=$(($([ -n "$before_build" ] && echo 5 || echo 4) + 1))  # the first memory field
printf 'Resident memory at the end of each round (VmRSS, kB), medians of %d rounds:\n' "$rounds"
printf '  planeten %s, bare Xlib client %s: %.2fx (median of the rounds'"'"' ratios)\n' \
  "$(column $m)" "$(column $((m + 1)))" "$(ratio $m $((m + 1)))"
printf '  the bare client showing the program'"'"'s frames %s, making them %s\n' \
  "$(column $((m + 2)))" "$(column $((m + 3)))"
if [ -n "$before_build" ]; then
  printf '  the build before %s: %.2fx the bare client\n' "$(column $((m + 4)))" "$(ratio $((m + 4)) $((m + 1)))"
fi
echo
echo "To a display without shared memory, through the relay ($seconds s):"
"$build/bench/remote_bytes" "$build/planeten" "$build/planeten-record" "$seconds"
if [ -n "$before_build" ]; then
  echo "The build before, the same way (the floor from this build's recorder):"
  "$build/bench/remote_bytes" "$before_build" "$build/planeten-record" "$seconds"
fi
