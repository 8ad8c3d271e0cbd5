# shellcheck shell=bash
# Sourced by the measurement scripts: the CPU time a process has used so
# far, all its threads, in nanoseconds (as the scheduler counts it).
cpu_ns() {
  local total=0 task ns
  for task in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$task" 2>/dev/null && total=$((total + ns))
  done
  echo "$total"
}
