#!/usr/bin/env bash
# CPU of the Windows build while it animates under wine on a private Xvfb,
# against a floor measured in the same run: a plain Win32 window with a 50 ms
# timer (bench/win32_timer_floor.cpp), under the same wine.
#
#   bench/wine_cpu.sh [WINDOWS_BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build/windows, 20, 3)
#
# The two take turns, one at a time, in one private wine prefix. For each:
# CPU time over wall time in the steady state (after two seconds of the
# window being up) of the program's own process, and of every process of the
# prefix together (the program, wineserver, wine's desktop and services).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
settle=2

for binary in planeten.exe bench/win32_timer_floor.exe; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: run scripts/build-windows.sh" >&2; exit 1; }
done

# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT
t0=$(date +%s%N)
wineboot -i >/dev/null 2>&1
wineserver -w
echo "wine prefix made in $(( ($(date +%s%N) - t0) / 1000000 )) ms"

# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"

# Every process of this wine prefix.
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "${p#/proc/}"
    fi
  done
}

prefix_cpu_ns() {
  local total=0 p
  for p in $1; do
    total=$((total + $(cpu_ns "$p")))
  done
  echo "$total"
}

declare -A command=(
  [planeten]="$build/planeten.exe"
  [timer_floor]="$build/bench/win32_timer_floor.exe"
)
subjects=(timer_floor planeten)

results=$(
  for round in $(seq "$rounds"); do
    for name in "${subjects[@]}"; do
      fifo="$work/$name.$round.in"
      mkfifo "$fifo"
      wine "${command[$name]}" <"$fifo" >/dev/null 2>&1 &
      pid=$!
      exec {keys}>"$fifo"
      for _ in $(seq 600); do
        xwininfo -name Graph >/dev/null 2>&1 && break
        sleep 0.1
      done
      sleep "$settle"
      pids=$(prefix_pids)
      t0=$(date +%s%N); own0=$(cpu_ns "$pid"); all0=$(prefix_cpu_ns "$pids")
      sleep "$seconds"
      t1=$(date +%s%N); own1=$(cpu_ns "$pid"); all1=$(prefix_cpu_ns "$pids")
      if [ "$name" = planeten ]; then
        printf 'q' >&"$keys"
      else
        # The floor ends on a key in its window; a closed wine server ends it too.
        wineserver -k 2>/dev/null || true
      fi
      exec {keys}>&-
      wait "$pid" 2>/dev/null || true
      wineserver -w
      awk -v n="$name" -v r="$round" -v own=$((own1 - own0)) -v all=$((all1 - all0)) -v t=$((t1 - t0)) \
        'BEGIN { printf "%s %s %.3f %.3f\n", n, r, 100 * own / t, 100 * all / t }'
    done
  done
)
echo "medians of $rounds rounds, each $seconds s of steady state after $settle s, one program at a time"
printf '%-12s %14s %18s\n' process "own CPU %" "all of wine CPU %"
for name in "${subjects[@]}"; do
  own=$(echo "$results" | awk -v n="$name" '$1 == n { print $3 }' | median)
  all=$(echo "$results" | awk -v n="$name" '$1 == n { print $4 }' | median)
  printf '%-12s %14s %18s\n' "$name" "$own" "$all"
  eval "own_$name=$own all_$name=$all"
done
# shellcheck disable=SC2154
awk -v a="$own_planeten" -v b="$own_timer_floor" -v c="$all_planeten" -v d="$all_timer_floor" \
  'BEGIN { printf "\nplaneten against the timer floor: own CPU %.2fx, all of wine %.2fx\n", a / b, c / d }'
echo
echo "every round:"
echo "$results" | awk '{ printf "  round %s %-12s own %s %%, all %s %%\n", $2, $1, $3, $4 }'
