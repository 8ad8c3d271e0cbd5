# shellcheck shell=bash
# Sourced by the measurement scripts: private headless westons, which draw no
# title bars (no xdg-decoration), so that a client's comes from libdecor.
# start_weston starts one: its pid in $weston_pid, its folder in
# $weston_runtime, and the environment a client needs to reach it in the
# array $weston_client_env. The caller removes them all with stop_weston
# (from its own EXIT trap).
weston_pids=()
weston_runtimes=()
stop_weston() {
  local pid
  for pid in "${weston_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  rm -rf "${weston_runtimes[@]}"
}
start_weston() {
  weston_runtime=$(mktemp -d /tmp/planeten-weston.XXXXXX)
  weston_runtimes+=("$weston_runtime")
  env -i XDG_RUNTIME_DIR="$weston_runtime" HOME="$weston_runtime" \
    weston --backend=headless-backend.so --socket=wayland-1 --idle-time=0 >/dev/null 2>&1 &
  weston_pid=$!
  weston_pids+=("$weston_pid")
  for _ in $(seq 200); do
    [ -S "$weston_runtime/wayland-1" ] && break
    sleep 0.05
  done
  [ -S "$weston_runtime/wayland-1" ] || { stop_weston; echo "weston did not start" >&2; exit 1; }
  # shellcheck disable=SC2034 # used by the scripts that source this
  weston_client_env=(env -u DISPLAY XDG_RUNTIME_DIR="$weston_runtime" WAYLAND_DISPLAY=wayland-1)
}
