#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building ("run"), building the
# Debian package ("package"), building for a browser ("web") or building and
# testing ("test") needs and is not there yet; "windows" is what
# cross-building for Windows needs, "windows-test" that and wine to run it.
# Quiet and quick when nothing is missing; uses sudo when not run as root.
# For the tests it also installs the browser driver from package-lock.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

need_run=(g++ cmake ninja-build pkg-config libgif-dev libpng-dev libx11-dev libxext-dev libwayland-dev
          wayland-protocols libxkbcommon-dev libdecor-0-dev libdecor-0-plugin-1-cairo)
need_package=("${need_run[@]}" dpkg-dev)
need_web=(cmake ninja-build emscripten)
need_windows=(cmake ninja-build g++-mingw-w64-x86-64-posix)
need_windows_test=("${need_windows[@]}" wine wine64 xvfb icoutils)
# Cross builds (scripts/test.sh cross, scripts/package.sh ARCH): Debian's
# cross compilers, qemu-user to run the results, and arm64's and armhf's own
# libraries; the others are built with their compilers' libraries alone.
cross_libraries=(libx11-dev libxext-dev libwayland-dev libxkbcommon-dev libdecor-0-dev libpng-dev libgif-dev libgtest-dev)
need_cross=(cmake ninja-build pkg-config wayland-protocols googletest qemu-user dpkg-dev lintian
            g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu g++-arm-linux-gnueabi
            g++-i686-linux-gnu g++-mips64el-linux-gnuabi64 g++-mipsel-linux-gnu
            g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu
            "${cross_libraries[@]/%/:arm64}" "${cross_libraries[@]/%/:armhf}")
need_test=("${need_package[@]}" "${need_web[@]}" "${need_windows_test[@]}" clang libclang-rt-14-dev
           googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils libxtst-dev
           clang-format clang-tidy cppcheck gnuplot-nox openbox metacity twm fluxbox x11-xkb-utils sway wtype grim weston
           lintian desktop-file-utils python3 man-db groff-base chromium firefox-esr nodejs ibus ibus-anthy
           dbus-daemon)

mode=${1:-run}
case "$mode" in
  run) wanted=("${need_run[@]}") ;;
  package) wanted=("${need_package[@]}") ;;
  web) wanted=("${need_web[@]}") ;;
  test) wanted=("${need_test[@]}") ;;
  windows) wanted=("${need_windows[@]}") ;;
  windows-test) wanted=("${need_windows_test[@]}") ;;
  cross) wanted=("${need_cross[@]}") ;;
  *) echo "usage: $0 [run|package|web|test|windows|windows-test|cross]" >&2; exit 2 ;;
esac

# The browser tests' driver, exactly as locked; again only when the lock
# changed.
install_node_modules() {
  [ "$mode" = test ] || return 0
  local stamp="$root/node_modules/.installed-lock"
  if ! cmp -s "$root/package-lock.json" "$stamp"; then
    echo "setup: installing the browser tests' node modules" >&2
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$root/package-lock.json" "$stamp"
  fi
}

# One question to dpkg for all of them: it names the installed ones (and
# complains on stderr of those it has never heard of).
# (A name with an architecture, libfoo:arm64, is one of another
# architecture's.)
declare -A installed=()
while read -r package arch status; do
  if [ "$status" = "install ok installed" ]; then
    installed[$package]=1
    installed[$package:$arch]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
declare -A listed=()
for package in "${wanted[@]}"; do
  if [ -z "${installed[$package]:-}" ] && [ -z "${listed[$package]:-}" ]; then
    missing+=("$package")
    listed[$package]=1
  fi
done
if [ "$mode" = test ] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  install_node_modules
  exit 0
fi

if ! command -v apt-get >/dev/null; then
  echo "setup: these packages are missing and there is no apt-get to install them: ${missing[*]}" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
if [ "$mode" = cross ]; then
  # The other architectures' lists, for their libraries. Their libc6 must be
  # the host's version: an upgrade of the host's may come with them.
  for arch in arm64 armhf; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
  done
fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_node_modules
