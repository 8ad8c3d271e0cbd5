# shellcheck shell=bash
# Sourced by the measurement scripts: the CPU time a process has used so
# far, all its threads, in nanoseconds (as the scheduler counts it).
cpu_ns() {
  local total=0 task ns
  for task in /proc/"$1"/task/*/schedstat; do
    [ -e "$task" ] && read -r ns _ <"$task" && total=$((total + ns))
  done
  echo "$total"
}

# cpu_percent PID: the CPU the process uses, in percent of a core, over
# $seconds after $settle (both set by the caller).
# shellcheck disable=SC2154 # settle and seconds: the caller's
cpu_percent() {
  sleep "$settle"
  local c0 t0 c1 t1
  c0=$(cpu_ns "$1"); t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(cpu_ns "$1"); t1=$(date +%s%N)
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / t }'
}
