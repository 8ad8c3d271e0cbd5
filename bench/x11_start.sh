#!/usr/bin/env bash
# How the program starts and what it brings along, beside the bare clients
# and, when BEFORE (another build's planeten) is given, that build:
#
#   - the time from its start to its first frame on the screen on a private
#     Xvfb: the first pixel of its window that is not black, read from a
#     connection of its own (bench/first_frame), beside the bare Xlib client
#     (bench/xlib_floor, whose first frame shows its box); they take turns,
#     ROUNDS rounds, medians;
#   - shared libraries: how many ldd lists, and how many .so files are mapped
#     into the running process (and in how many mappings) on X11 (the Xvfb)
#     and on Wayland (a private headless sway), beside the bare clients
#     (xlib_floor, bench/wl_shm_floor);
#   - the processes it starts: execve calls under strace -f in a run on the
#     Xvfb of two seconds ended with a key, the program's own exec included,
#     without a session bus address (as where no bus runs).
#
#   bench/x11_start.sh [BUILD_DIR] [ROUNDS] [BEFORE]   (defaults: build/gcc-release, 21, none)
#
# Needs Xvfb and sway (scripts/setup.sh test) and strace (apt-get install strace).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
rounds=${2:-21}
before_build=${3:-}

for binary in planeten bench/xlib_floor bench/wl_shm_floor bench/first_frame; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
if [ -n "$before_build" ]; then
  [ -x "$before_build" ] || { echo "BEFORE is not a program: $before_build" >&2; exit 1; }
fi
command -v sway >/dev/null || { echo "sway is missing: scripts/setup.sh test installs it" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing: apt-get install strace" >&2; exit 1; }

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"
x11_display=$DISPLAY

# shellcheck source=bench/sway.sh
. "$root/bench/sway.sh"
trap 'stop_sway; cleanup' EXIT

subjects=("$build/planeten" "$build/bench/xlib_floor")
[ -n "$before_build" ] && subjects+=("$before_build")

echo "From the start to the first frame on the screen (Xvfb, ms; taking turns):"
env -u WAYLAND_DISPLAY DISPLAY="$x11_display" "$build/bench/first_frame" "$rounds" "${subjects[@]}" |
  sed 's/^/  /'

# mapped ENV_ARGS... -- COMMAND...: "FILES MAPPINGS" of the .so files mapped
# into COMMAND two seconds after its start.
mapped() {
  local env_args=()
  while [ "$1" != -- ]; do
    env_args+=("$1")
    shift
  done
  shift
  "${env_args[@]}" "$@" </dev/null >/dev/null 2>&1 &
  local pid=$! files mappings
  sleep 2
  files=$(awk '$6 ~ /\.so/ { print $6 }' /proc/"$pid"/maps | sort -u | wc -l)
  mappings=$(grep -c '\.so' /proc/"$pid"/maps)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$files $mappings"
}

x11_env=(env -u WAYLAND_DISPLAY DISPLAY="$x11_display")
# shellcheck disable=SC2154 # sway_client_env: set by sway.sh
wayland_env=("${sway_client_env[@]}")
echo
echo "Shared libraries: ldd; .so files mapped (in how many mappings) 2 s after the start"
printf '  %-52s %5s %18s %18s\n' program ldd "on X11" "on Wayland"
for program in "$build/planeten" ${before_build:+"$before_build"}; do
  read -r xf xm <<<"$(mapped "${x11_env[@]}" -- "$program")"
  read -r wf wm <<<"$(mapped "${wayland_env[@]}" -- "$program")"
  printf '  %-52s %5s %8s (%5s) %8s (%5s)\n' "$program" "$(ldd "$program" | wc -l)" "$xf" "$xm" "$wf" "$wm"
done
read -r xf xm <<<"$(mapped "${x11_env[@]}" -- "$build/bench/xlib_floor")"
read -r wf wm <<<"$(mapped "${wayland_env[@]}" -- "$build/bench/wl_shm_floor")"
printf '  %-52s %5s %8s (%5s) %8s (%5s)\n' "bare clients (xlib_floor, wl_shm_floor)" \
  "$(ldd "$build/bench/xlib_floor" | wc -l), $(ldd "$build/bench/wl_shm_floor" | wc -l)" \
  "$xf" "$xm" "$wf" "$wm"

# execs PROGRAM: the execve calls of a two-second run on the Xvfb ended with
# a key, how many of them ran a program (the others missed in a search of
# the PATH), and which.
execs() {
  mkfifo "$work/keys"
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY DISPLAY="$x11_display" \
    strace -f -qq -e trace=execve -o "$work/trace" "$1" <"$work/keys" >/dev/null 2>&1 &
  local pid=$!
  exec {keys}>"$work/keys"
  sleep 2
  printf 'q' >&"$keys"
  exec {keys}>&-
  wait "$pid" 2>/dev/null || true
  rm -f "$work/keys"
  # A call another process interrupts ends on a line of its own.
  local ran
  ran=$(grep -E 'execve(\(| resumed>).* = 0$' "$work/trace" | wc -l)
  printf '%s execve calls, %s ran:' "$(grep -c 'execve(' "$work/trace")" "$ran"
  sed -n 's/.*execve("\([^"]*\)".*= 0$/ \1/p' "$work/trace" | tr -d '\n'
  echo
}

echo
echo "Processes started (strace -f -e trace=execve, a 2 s run ended with a key, no session bus address):"
for program in "$build/planeten" ${before_build:+"$before_build"}; do
  echo "  $program: $(execs "$program")"
done
