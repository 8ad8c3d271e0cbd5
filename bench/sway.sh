# shellcheck shell=bash
# Sourced by the measurement scripts: a private headless sway, its pid in
# $sway_pid, its folder in $sway_runtime, and the environment a client needs
# to reach it in the array $sway_client_env. The caller removes it with
# stop_sway (from its own EXIT trap).
#
# Sway will not run as root; as root it runs as nobody in a folder of its own,
# and root's clients still reach its socket.
sway_runtime=$(mktemp -d /tmp/planeten-wayland.XXXXXX)
printf 'output HEADLESS-1 resolution 1024x768\n' >"$sway_runtime/config"
sway_as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$sway_runtime"
  sway_as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
"${sway_as_user[@]}" env -i XDG_RUNTIME_DIR="$sway_runtime" HOME="$sway_runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$sway_runtime/config" >/dev/null 2>&1 &
sway_pid=$!
stop_sway() {
  kill "$sway_pid" 2>/dev/null
  rm -rf "$sway_runtime"
}
for _ in $(seq 200); do
  [ -S "$sway_runtime/wayland-1" ] && break
  sleep 0.05
done
[ -S "$sway_runtime/wayland-1" ] || { stop_sway; echo "sway did not start" >&2; exit 1; }
# shellcheck disable=SC2034 # used by the scripts that source this
sway_client_env=(env -u DISPLAY XDG_RUNTIME_DIR="$sway_runtime" WAYLAND_DISPLAY=wayland-1)
