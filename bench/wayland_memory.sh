#!/usr/bin/env bash
# The program's resident memory on three compositors, each beside the bare
# shared-memory client (bench/wl_shm_floor) on the same compositor: a headless
# sway, which draws the title bar itself (xdg-decoration), and a headless
# weston, which draws none, so that the program's comes from libdecor and
# its plugin (cairo, pango, fontconfig); there also the program with no
# plugin found (LIBDECOR_PLUGIN_DIR an empty folder), which shows what the
# title bar costs; and a headless mutter (GNOME's compositor), which draws
# none either. Mutter is not among the test packages: without it installed
# (apt-get install --no-install-recommends mutter) the script leaves it out.
#
#   bench/wayland_memory.sh [BUILD_DIR] [ROUNDS] [SECONDS]
#   (defaults: build/gcc-release, 5, 5)
#
# All seven clients (five without mutter) run at once, each on a compositor
# of its own, and are read after SECONDS: VmRSS, and the proportional set
# size (Pss, smaps_rollup), which counts a shared library's pages by the
# processes that map them, and private memory (Private_Clean +
# Private_Dirty). Medians of the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
rounds=${2:-5}
seconds=${3:-5}

for binary in planeten bench/wl_shm_floor; do
  [ -e "$build/$binary" ] || { echo "missing $build/$binary: build with benchmarks on" >&2; exit 1; }
done
for compositor in sway weston; do
  command -v "$compositor" >/dev/null ||
    { echo "$compositor is missing: scripts/setup.sh test installs it" >&2; exit 1; }
done
with_mutter=1
for binary in mutter dbus-daemon; do
  command -v "$binary" >/dev/null ||
    { echo "$binary is missing: mutter left out" >&2; with_mutter=0; }
done

# shellcheck source=bench/sway.sh
. "$root/bench/sway.sh"
# shellcheck source=bench/weston.sh
. "$root/bench/weston.sh"
# shellcheck source=bench/mutter.sh
. "$root/bench/mutter.sh"
# shellcheck source=bench/cpu.sh
. "$root/bench/cpu.sh"
no_plugins=$(mktemp -d /tmp/planeten-no-plugins.XXXXXX)
trap 'stop_sway; stop_weston; stop_mutter; rm -rf "$no_plugins"' EXIT

names=("planeten on sway" "bare client on sway" "planeten on weston"
       "planeten on weston, no plugin" "bare client on weston")
sways=("$(declare -p sway_client_env)")
start_sway
sways+=("$(declare -p sway_client_env)")
westons=()
for _ in 1 2 3; do
  start_weston
  westons+=("$(declare -p weston_client_env)")
done
mutters=()
if [ "$with_mutter" = 1 ]; then
  names+=("planeten on mutter" "bare client on mutter")
  for _ in 1 2; do
    start_mutter
    mutters+=("$(declare -p mutter_client_env)")
  done
fi

# One round: every client on its compositor, at once. Prints, per client in
# the order of `names`: "RSS-kB PSS-kB PRIVATE-kB".
round() {
  local pids=()
  eval "${sways[0]}"
  "${sway_client_env[@]}" "$build/planeten" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  eval "${sways[1]}"
  "${sway_client_env[@]}" "$build/bench/wl_shm_floor" >/dev/null 2>&1 &
  pids+=($!)
  eval "${westons[0]}"
  "${weston_client_env[@]}" "$build/planeten" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  eval "${westons[1]}"
  "${weston_client_env[@]}" LIBDECOR_PLUGIN_DIR="$no_plugins" "$build/planeten" </dev/null \
    >/dev/null 2>&1 &
  pids+=($!)
  eval "${westons[2]}"
  "${weston_client_env[@]}" "$build/bench/wl_shm_floor" >/dev/null 2>&1 &
  pids+=($!)
  if [ "${#mutters[@]}" -gt 0 ]; then
    eval "${mutters[0]}"
    "${mutter_client_env[@]}" "$build/planeten" </dev/null >/dev/null 2>&1 &
    pids+=($!)
    eval "${mutters[1]}"
    "${mutter_client_env[@]}" "$build/bench/wl_shm_floor" >/dev/null 2>&1 &
    pids+=($!)
  fi
  sleep "$seconds"
  local pid
  for pid in "${pids[@]}"; do
    printf '%s %s ' "$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status)" \
      "$(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
              END { print pss, own }' /proc/"$pid"/smaps_rollup)"
  done
  echo
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}

results=$(for _ in $(seq "$rounds"); do round; done)
of() { echo "$results" | awk -v f=$((3 * $1 + $2)) '{ print $f }' | median; }

printf 'each client on a compositor of its own, all at once; medians of %d rounds, read after %d s\n\n' \
  "$rounds" "$seconds"
printf '%-32s %10s %10s %12s\n' client "RSS (kB)" "PSS (kB)" "private (kB)"
for k in "${!names[@]}"; do
  printf '%-32s %10s %10s %12s\n' "${names[$k]}" "$(of "$k" 1)" "$(of "$k" 2)" "$(of "$k" 3)"
done
echo
echo "every round (per client: RSS, PSS, private kB):"
echo "$results" | sed 's/^/  /'
