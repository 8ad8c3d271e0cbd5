#!/usr/bin/env bash
# Whole-process measurement of the running animation on a private Xvfb, beside
# two floors measured in the same run: a plain 50 ms sleep loop, and the bare
# Xlib client (bench/xlib_floor) that moves a box by a pixel in the same
# window every 50 ms, put in shared memory.
#
#   bench/whole_process.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build/gcc-release, 20, 3)
#
# For each subject: CPU time over wall time in the steady state (after two
# seconds of start-up, summed over all its threads), peak resident memory, and
# the frame period (mean and 99th percentile, from a preloaded shim that notes
# the time of every frame put). For both also the time from start to the
# first picture put and to the first frame a frame's delay after it (the bare
# client's first picture is already its first box moved).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
settle=2

for binary in planeten bench/sleep_floor bench/xlib_floor bench/libframe_clock_shim.so; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"

# CPU nanoseconds used so far by every thread of a process.
# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

now_ns() { date +%s%N; }

declare -A pid keys

# start NAME ROUND COMMAND...: starts a subject with a key pipe and the frame clock.
start() {
  local name=$1 round=$2; shift 2
  local fifo="$work/$name.$round.in"
  mkfifo "$fifo"
  local preload="$build/bench/libframe_clock_shim.so"
  [ "$name" = sleep_floor ] && preload=""  # it puts no frames
  FRAME_CLOCK_OUT="$work/$name.$round.stamps" LD_PRELOAD="$preload" "$@" <"$fifo" >/dev/null 2>&1 &
  pid[$name]=$!
  exec {fd}>"$fifo"
  keys[$name]=$fd
}

# stop NAME: the program ends at a key; the floors are stopped.
stop() {
  local name=$1
  if [ "$name" = planeten ]; then
    printf 'q' >&"${keys[$name]}"
  else
    kill -TERM "${pid[$name]}"
  fi
  exec {keys[$name]}>&-
  wait "${pid[$name]}" 2>/dev/null || true
}

# frames NAME ROUND: "mean_ms p99_ms first_ms frame1_ms" from the frame clock.
frames() {
  local stamps="$work/$1.$2.stamps"
  if [ ! -s "$stamps" ]; then
    echo "- - - -"
    return
  fi
  # Line 1: load time; line 2: first picture; then one line per frame shown.
  local first frame1 stats
  first=$(awk 'NR == 1 { s = $1 } NR == 2 { printf "%.1f", ($1 - s) / 1e6 }' "$stamps")
  # The first animated frame comes a frame's delay after the first picture;
  # the repaints of the newly mapped window in between do not count.
  frame1=$(awk 'NR == 1 { s = $1 } NR == 2 { f = $1 }
                NR > 2 && $1 - f >= 40e6 && !done { printf "%.1f", ($1 - s) / 1e6; done = 1 }' "$stamps")
  stats=$(awk -v settle="$settle" '
      NR == 1 { start = $1 }
      NR > 3 && (previous - start) / 1e9 >= settle { print ($1 - previous) / 1e6 }
      { previous = $1 }' "$stamps" | sort -g |
    awk '{ gap[NR] = $1; sum += $1 }
         END { printf "%.3f %.3f", sum / NR, gap[int(0.99 * (NR - 1)) + 1] }')
  echo "$stats $first $frame1"
}

subjects=(sleep_floor xlib_floor planeten)
declare -A command=(
  [sleep_floor]="$build/bench/sleep_floor"
  [xlib_floor]="$build/bench/xlib_floor"
  [planeten]="$build/planeten"
)

# All three run at once, so that each round measures them under the same
# conditions; the rounds' medians are reported.
results=$(
  for round in $(seq "$rounds"); do
    for name in "${subjects[@]}"; do
      start "$name" "$round" "${command[$name]}"
    done
    sleep "$settle"
    declare -A c0 c1 rss
    t0=$(now_ns)
    for name in "${subjects[@]}"; do c0[$name]=$(cpu_ns "${pid[$name]}"); done
    sleep "$seconds"
    t1=$(now_ns)
    for name in "${subjects[@]}"; do
      c1[$name]=$(cpu_ns "${pid[$name]}")
      rss[$name]=$(awk '/VmHWM/ {print $2}' /proc/"${pid[$name]}"/status)
    done
    for name in "${subjects[@]}"; do stop "$name"; done
    for name in "${subjects[@]}"; do
      cpu=$(awk -v c=$((c1[$name] - c0[$name])) -v t=$((t1 - t0)) 'BEGIN {printf "%.3f", 100 * c / t}')
      echo "$name $round $cpu ${rss[$name]} $(frames "$name" "$round")"
    done
  done
)
# Median of each column per subject.
summary=$(
  for name in "${subjects[@]}"; do
    row="$name"
    for column in 3 4 5 6 7 8; do
      row="$row $(echo "$results" | awk -v n="$name" -v c=$column '$1 == n { print $c }' | median)"
    done
    echo "$row"
  done
)

echo "$summary" | awk -v seconds="$seconds" -v rounds="$rounds" -v settle="$settle" '
  { name[NR] = $1; cpu[NR] = $2; rss[NR] = $3; mean[NR] = $4; p99[NR] = $5; first[NR] = $6; frame1[NR] = $7 }
  END {
    printf "medians of %d rounds, each %d s of steady state after %d s of start-up, all three running at once\n\n", rounds, seconds, settle
    printf "%-12s %9s %10s %13s %12s %14s %14s\n", "process", "CPU %", "peak RSS", "period mean", "period p99", "first picture", "first frame"
    for (k = 1; k <= NR; k++)
      printf "%-12s %9s %7.1f MB %10s ms %9s ms %11s ms %11s ms\n", name[k], cpu[k], rss[k] / 1024, mean[k], p99[k], first[k], frame1[k]
    printf "\nplaneten against the bare Xlib client: CPU %.2fx, peak RSS %.2fx\n", cpu[3] / cpu[2], rss[3] / rss[2]
  }'
echo
echo "every round:"
echo "$results" | awk '{ printf "  round %s %-12s CPU %s %%\n", $2, $1, $3 }'
