# shellcheck shell=bash
# Sourced by the measurement scripts: private headless mutters (GNOME's
# compositor, on a virtual monitor, without Xwayland), which draw no title
# bars (no xdg-decoration), so that a client's comes from libdecor.
# start_mutter starts one, with a session bus of its own, which mutter will
# not run without: its pid in $mutter_pid, its folder in $mutter_runtime, and
# the environment a client needs to reach it in the array $mutter_client_env.
# The caller removes them all with stop_mutter (from its own EXIT trap).
mutter_pids=()
mutter_bus_pids=()
mutter_runtimes=()
stop_mutter() {
  local pid
  for pid in "${mutter_pids[@]}" "${mutter_bus_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  rm -rf "${mutter_runtimes[@]}"
}
start_mutter() {
  mutter_runtime=$(mktemp -d /tmp/planeten-mutter.XXXXXX)
  mutter_runtimes+=("$mutter_runtime")
  local bus="unix:path=$mutter_runtime/bus"
  env -i XDG_RUNTIME_DIR="$mutter_runtime" HOME="$mutter_runtime" \
    dbus-daemon --session --nofork --address="$bus" >/dev/null 2>&1 &
  mutter_bus_pids+=("$!")
  for _ in $(seq 200); do
    [ -S "$mutter_runtime/bus" ] && break
    sleep 0.05
  done
  env -i XDG_RUNTIME_DIR="$mutter_runtime" HOME="$mutter_runtime" DBUS_SESSION_BUS_ADDRESS="$bus" \
    mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 \
    --wayland-display=wayland-1 >/dev/null 2>&1 &
  mutter_pid=$!
  mutter_pids+=("$mutter_pid")
  for _ in $(seq 200); do
    [ -S "$mutter_runtime/wayland-1" ] && break
    sleep 0.05
  done
  [ -S "$mutter_runtime/wayland-1" ] || { stop_mutter; echo "mutter did not start" >&2; exit 1; }
  # shellcheck disable=SC2034 # used by the scripts that source this
  mutter_client_env=(env -u DISPLAY XDG_RUNTIME_DIR="$mutter_runtime" WAYLAND_DISPLAY=wayland-1)
}
