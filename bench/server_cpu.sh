#!/usr/bin/env bash
# The program's CPU and its X server's: each build in turn on an Xvfb of its
# own, over the same seconds after 2 s of start-up, from the time on the CPU
# the kernel keeps for each (/proc/PID/schedstat). Prints a line a round:
# "PROGRAM% XVFB%" for each build given.
#
#   bench/server_cpu.sh SECONDS ROUNDS PLANETEN [PLANETEN...]
set -euo pipefail
seconds=${1:?seconds}
rounds=${2:?rounds}
shift 2

# on_cpu PID: nanoseconds it has run.
on_cpu() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# measure PROGRAM: "program% xvfb%" over $seconds.
measure() {
  local work fd in number server program a0 b0 a1 b1 t0 t1
  work=$(mktemp -d)
  mkfifo "$work/display" "$work/in"
  exec {fd}<>"$work/display"
  # Its input a pipe that stays open with nothing in it: no key, no end.
  exec {in}<>"$work/in"
  Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  server=$!
  read -r -t 10 number <&"$fd"
  DISPLAY=":$number" "$1" <&"$in" >/dev/null 2>&1 &
  program=$!
  sleep 2
  a0=$(on_cpu "$program"); b0=$(on_cpu "$server"); t0=$(date +%s%N)
  sleep "$seconds"
  a1=$(on_cpu "$program"); b1=$(on_cpu "$server"); t1=$(date +%s%N)
  kill "$program" "$server" 2>/dev/null || true
  wait "$program" "$server" 2>/dev/null || true
  exec {fd}<&- {in}<&-
  rm -rf "$work"
  awk -v a="$((a1 - a0))" -v b="$((b1 - b0))" -v t="$((t1 - t0))" \
    'BEGIN { printf "%.3f %.3f", 100 * a / t, 100 * b / t }'
}

for ((round = 0; round < rounds; ++round)); do
  line=""
  for program in "$@"; do
    line+="$(measure "$program")  "
  done
  echo "$line"
done
