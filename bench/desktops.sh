#!/usr/bin/env bash
# CPU of the running animation on X11 (a private Xvfb) and on Wayland (a
# private headless sway, no X server), each beside a bare client of that
# window system on the same display in the same run: the floor moves a 40 by
# 40 box by a pixel every 50 ms and serves its events, nothing else; on X11
# bench/xlib_floor (put in shared memory), on Wayland bench/wl_shm_floor
# (two shared-memory buffers, one damage box a frame).
#
#   bench/desktops.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build/gcc-release, 20, 3)
#
# Each round runs the program and then the floor, on one display after the
# other; CPU is CPU time (all threads) over wall time after two seconds of
# start-up. Medians of the rounds are reported, with the program's ratio to
# its floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
settle=2

for binary in planeten bench/xlib_floor bench/wl_shm_floor; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
command -v sway >/dev/null || { echo "sway is missing: scripts/setup.sh test installs it" >&2; exit 1; }

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"
x11_display=$DISPLAY

# shellcheck source=bench/sway.sh
. "$root/bench/sway.sh"
trap 'stop_sway; cleanup' EXIT

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# run DESKTOP: one round on it, the program and then the floor, each alone on
# the display (a compositor stops drawing a window another covers); prints
# "DESKTOP NAME CPU%" for both.
run() {
  local desktop=$1 env_args floor
  if [ "$desktop" = x11 ]; then
    env_args=(env -u WAYLAND_DISPLAY DISPLAY="$x11_display")
    floor=xlib_floor
  else
    env_args=("${sway_client_env[@]}")
    floor=wl_shm_floor
  fi
  mkfifo "$work/keys"
  "${env_args[@]}" "$build/planeten" <"$work/keys" >/dev/null 2>&1 &
  local program=$!
  exec {keys}>"$work/keys"
  echo "$desktop planeten $(cpu_percent "$program")"
  printf 'q' >&"$keys"
  exec {keys}>&-
  wait "$program" 2>/dev/null || true
  rm -f "$work/keys"

  "${env_args[@]}" "$build/bench/$floor" >/dev/null 2>&1 &
  local floor_pid=$!
  echo "$desktop floor $(cpu_percent "$floor_pid")"
  kill -TERM "$floor_pid"
  wait "$floor_pid" 2>/dev/null || true
}

results=$(for round in $(seq "$rounds"); do run x11; run wayland; done)

printf 'medians of %d rounds, each %d s after %d s of start-up; program and floor in turn\n\n' \
  "$rounds" "$seconds" "$settle"
# The ratio of the medians, and the median of each round's ratio (program
# over the floor measured right after it).
printf '%-8s %14s %16s %8s %14s\n' desktop "planeten CPU %" "bare client CPU %" ratio "round ratios"
for desktop in x11 wayland; do
  p=$(echo "$results" | awk -v d=$desktop '$1 == d && $2 == "planeten" { print $3 }' | median)
  f=$(echo "$results" | awk -v d=$desktop '$1 == d && $2 == "floor" { print $3 }' | median)
  r=$(echo "$results" | awk -v d=$desktop '$1 == d && $2 == "planeten" { p = $3 }
        $1 == d && $2 == "floor" { printf "%.3f\n", p / $3 }' | median)
  awk -v d=$desktop -v p="$p" -v f="$f" -v r="$r" \
    'BEGIN { printf "%-8s %14s %16s %7.2fx %13.2fx\n", d, p, f, p / f, r }'
done
echo
echo "every round:"
echo "$results" | awk '{ printf "  %-8s %-10s CPU %s %%\n", $1, $2, $3 }'
