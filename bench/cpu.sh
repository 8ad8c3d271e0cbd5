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

# cpu_percent PID...: the CPU each process uses, in percent of a core, over
# the same $seconds after $settle (both set by the caller), on one line.
# shellcheck disable=SC2154 # settle and seconds: the caller's
cpu_percent() {
  sleep "$settle"
  local before=() after=() pid t0 t1 k
  for pid in "$@"; do before+=("$(cpu_ns "$pid")"); done
  t0=$(date +%s%N)
  sleep "$seconds"
  for pid in "$@"; do after+=("$(cpu_ns "$pid")"); done
  t1=$(date +%s%N)
  for k in "${!before[@]}"; do
    awk -v c=$((after[k] - before[k])) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f ", 100 * c / t }'
  done
  echo
}

# median: the median of the numbers on standard input, one a line (the mean
# of the middle two of an even count); "-" when there are none or one is "-".
median() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0 || v[1] == "-") print "-"
      else if (NR % 2 == 1) print v[(NR + 1) / 2]
      else print (v[NR / 2] + v[NR / 2 + 1]) / 2
    }'
}
