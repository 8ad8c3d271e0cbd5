#!/usr/bin/env bash
# The program on Wayland beside a bare shared-memory client: the floor
# (bench/wl_shm_floor) shows a 600x600 window of two buffers and moves a
# 40x40 box every 50 ms, one damage box a frame, on the compositor's frame
# callbacks, and nothing else.
#
#   bench/wayland.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BEFORE]
#   (defaults: build/gcc-release, 20, 5, none)
#
# Side by side: each client has a private headless sway of its own, and all
# run at once and are measured over the same seconds, so that both meet the
# same load on a shared machine; which sway a client gets turns from round
# to round. Beside them the same bare client showing the program's own frames
# at the least cost ("wl_shm_floor course": only the pixels that change and
# the program's boxes, worked out beforehand), which tells what the picture
# itself costs from what the program spends on making it; the same client
# making the program's frames as the program does ("wl_shm_floor live"),
# which tells what the program spends beyond its frames' own work; and, when
# BEFORE (another build's planeten) is given, that build. For each: resident
# memory at the end of the measurement (VmRSS),
# its CPU (all threads) and its compositor's CPU, as CPU time over wall time
# after two seconds of start-up. Medians of the rounds, and of the rounds'
# ratios to the floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-20}
rounds=${3:-5}
before_build=${4:-}
settle=2

for binary in planeten bench/wl_shm_floor; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
if [ -n "$before_build" ]; then
  [ -x "$before_build" ] || { echo "BEFORE is not a program: $before_build" >&2; exit 1; }
fi
command -v sway >/dev/null || { echo "sway is missing: scripts/setup.sh test installs it" >&2; exit 1; }

names=(planeten floor course live)
[ -n "$before_build" ] && names+=(before)
count=${#names[@]}

# shellcheck source=bench/sway.sh
. "$root/bench/sway.sh"
trap 'stop_sway' EXIT
envs=("$(declare -p sway_client_env)")
for _ in $(seq 2 "$count"); do
  start_sway
  envs+=("$(declare -p sway_client_env)")
done

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# One round: every client on its sway, at once. Prints, per client in the
# order of `names`: "CPU% COMPOSITOR-CPU% RSS-kB".
round() {
  local pids=() compositors=() k
  for k in $(seq 0 $((count - 1))); do
    local s=$(((k + $1) % count))
    eval "${envs[$s]}"
    case ${names[$k]} in
      planeten) "${sway_client_env[@]}" "$build/planeten" </dev/null >/dev/null 2>&1 & ;;
      floor) "${sway_client_env[@]}" "$build/bench/wl_shm_floor" >/dev/null 2>&1 & ;;
      course) "${sway_client_env[@]}" "$build/bench/wl_shm_floor" course >/dev/null 2>&1 & ;;
      live) "${sway_client_env[@]}" "$build/bench/wl_shm_floor" live >/dev/null 2>&1 & ;;
      before) "${sway_client_env[@]}" "$before_build" </dev/null >/dev/null 2>&1 & ;;
    esac
    pids+=($!)
    compositors+=("${sway_pids[$s]}")
  done
  local cpu
  read -r -a cpu <<<"$(cpu_percent "${pids[@]}" "${compositors[@]}")"
  for k in $(seq 0 $((count - 1))); do
    printf '%s %s %s ' "${cpu[$k]}" "${cpu[$((k + count))]}" \
      "$(awk '/^VmRSS:/ { print $2 }' /proc/"${pids[$k]}"/status)"
  done
  echo
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}

results=$(for r in $(seq "$rounds"); do round "$r"; done)
# Fields: client k (0: planeten, 1: floor, 2: course, 3: live, 4: before), measure m (1: CPU,
# 2: compositor's CPU, 3: RSS).
field() { echo $((3 * $1 + $2)); }
of() { echo "$results" | awk -v f="$(field "$1" "$2")" '{ print $f }' | median; }
ratio() {
  echo "$results" | awk -v a="$(field "$1" "$3")" -v b="$(field "$2" "$3")" \
    '{ printf "%.3f\n", $a / $b }' | median
}

printf 'side by side, each on a sway of its own; medians of %d rounds of %d s after %d s of start-up\n\n' \
  "$rounds" "$seconds" "$settle"
header='%-34s %9s %12s %7s %12s %7s %12s %7s'
[ -n "$before_build" ] && header+=' %12s %7s'
# shellcheck disable=SC2059 # the format is built above
printf "$header\n" measure planeten "bare client" ratio "its frames" ratio "its making" ratio \
  ${before_build:+"build before" ratio}
for m in 3 1 2; do
  case $m in
    3) label="resident memory (kB)" ;;
    1) label="CPU (% of a core)" ;;
    2) label="compositor's CPU (% of a core)" ;;
  esac
  line=$(printf '%-34s %9s %12s %6.2fx %12s %6.2fx %12s %6.2fx' "$label" "$(of 0 $m)" \
    "$(of 1 $m)" "$(ratio 0 1 $m)" "$(of 2 $m)" "$(ratio 0 2 $m)" "$(of 3 $m)" "$(ratio 0 3 $m)")
  if [ -n "$before_build" ]; then
    line+=$(printf ' %12s %6.2fx' "$(of 4 $m)" "$(ratio 0 4 $m)")
  fi
  echo "$line"
done
echo
echo "the ratios: planeten's to the bare client, to the bare client showing planeten's frames, to the bare client making them${before_build:+, and to the build before}"
echo "every round (per client: CPU %, compositor CPU %, RSS kB; ${names[*]}):"
echo "$results" | sed 's/^/  /'
