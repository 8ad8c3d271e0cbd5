#!/usr/bin/env bash
# The program on Wayland beside a bare shared-memory client, in one private
# headless sway: the floor (bench/wl_shm_floor) shows a 600x600 window of two
# buffers and moves a 40x40 box every 50 ms, one damage box a frame, on the
# compositor's frame callbacks, and nothing else.
#
#   bench/wayland.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build/gcc-release, 20, 5)
#
# Each round runs both, one after the other, each alone on the display, the
# order alternating from round to round. For each: resident memory at the
# end of the measurement (VmRSS), its CPU (all threads) and the compositor's
# CPU over the same span, as CPU time over wall time after two seconds of
# start-up. Medians of the rounds, and the program's ratio to the floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-5}
settle=2

for binary in planeten bench/wl_shm_floor; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
command -v sway >/dev/null || { echo "sway is missing: scripts/setup.sh test installs it" >&2; exit 1; }

work=$(mktemp -d)
# shellcheck source=bench/sway.sh
. "$root/bench/sway.sh"
trap 'stop_sway; rm -rf "$work"' EXIT
client_env=("${sway_client_env[@]}")

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# measure NAME PID: prints "NAME CPU% COMPOSITOR-CPU% RSS-kB" over $seconds,
# after $settle.
measure() {
  sleep "$settle"
  local c0 s0 t0 c1 s1 t1 rss
  c0=$(cpu_ns "$2"); s0=$(cpu_ns "$sway_pid"); t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(cpu_ns "$2"); s1=$(cpu_ns "$sway_pid"); t1=$(date +%s%N)
  rss=$(awk '/^VmRSS:/ { print $2 }' /proc/"$2"/status)
  awk -v n="$1" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v r="$rss" \
    'BEGIN { printf "%s %.3f %.3f %d\n", n, 100 * c / t, 100 * s / t, r }'
}

run_program() {
  mkfifo "$work/keys"
  "${client_env[@]}" "$build/planeten" <"$work/keys" >/dev/null 2>&1 &
  local program=$!
  exec {keys}>"$work/keys"
  measure planeten "$program"
  printf 'q' >&"$keys"
  exec {keys}>&-
  wait "$program" 2>/dev/null || true
  rm -f "$work/keys"
}

run_floor() {
  "${client_env[@]}" "$build/bench/wl_shm_floor" >/dev/null 2>&1 &
  local floor=$!
  measure floor "$floor"
  kill -TERM "$floor"
  wait "$floor" 2>/dev/null || true
}

results=$(for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then run_program; run_floor; else run_floor; run_program; fi
done)
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
of() { echo "$results" | awk -v n="$1" -v f="$2" '$1 == n { print $f }' | median; }

printf 'medians of %d rounds, each %d s after %d s of start-up, the order alternating\n\n' \
  "$rounds" "$seconds" "$settle"
printf '%-34s %12s %12s %8s\n' measure planeten "bare client" ratio
for field in 4 2 3; do
  case $field in
    4) label="resident memory (kB)" ;;
    2) label="CPU (% of a core)" ;;
    3) label="compositor's CPU (% of a core)" ;;
  esac
  p=$(of planeten $field)
  f=$(of floor $field)
  awk -v l="$label" -v p="$p" -v f="$f" 'BEGIN { printf "%-34s %12s %12s %7.2fx\n", l, p, f, p / f }'
done
echo
echo "every run (name, CPU %, compositor CPU %, RSS kB):"
echo "$results" | sed 's/^/  /'
