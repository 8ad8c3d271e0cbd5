# shellcheck shell=bash
# Sourced by the measurement scripts: private headless sways. Sourcing starts
# one; start_sway starts one more. After each start: its pid in $sway_pid,
# its folder in $sway_runtime, and the environment a client needs to reach it
# in the array $sway_client_env. The caller removes them all with stop_sway
# (from its own EXIT trap).
#
# Sway will not run as root; as root it runs as nobody in a folder of its own,
# and root's clients still reach its socket.
sway_pids=()
sway_runtimes=()
stop_sway() {
  local pid
  for pid in "${sway_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  rm -rf "${sway_runtimes[@]}"
}
start_sway() {
  sway_runtime=$(mktemp -d /tmp/planeten-wayland.XXXXXX)
  sway_runtimes+=("$sway_runtime")
  printf 'output HEADLESS-1 resolution 1024x768\n' >"$sway_runtime/config"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$sway_runtime"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${as_user[@]}" env -i XDG_RUNTIME_DIR="$sway_runtime" HOME="$sway_runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$sway_runtime/config" >/dev/null 2>&1 &
  sway_pid=$!
  sway_pids+=("$sway_pid")
  for _ in $(seq 200); do
    [ -S "$sway_runtime/wayland-1" ] && break
    sleep 0.05
  done
  [ -S "$sway_runtime/wayland-1" ] || { stop_sway; echo "sway did not start" >&2; exit 1; }
  # shellcheck disable=SC2034 # used by the scripts that source this
  sway_client_env=(env -u DISPLAY XDG_RUNTIME_DIR="$sway_runtime" WAYLAND_DISPLAY=wayland-1)
}
start_sway
