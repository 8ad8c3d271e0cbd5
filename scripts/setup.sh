#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building ("run"), building the
# Debian package ("package") or building and testing ("test") needs and is
# not there yet; "windows" is what cross-building for Windows needs,
# "windows-test" that and wine to run it. Quiet and quick when nothing is
# missing; uses sudo when not run as root.
set -euo pipefail

need_run=(g++ cmake ninja-build pkg-config libsdl2-dev libgif-dev libpng-dev libx11-dev)
need_package=("${need_run[@]}" dpkg-dev)
need_windows=(cmake ninja-build g++-mingw-w64-x86-64-posix)
need_windows_test=("${need_windows[@]}" wine wine64 xvfb)
need_test=("${need_package[@]}" "${need_windows_test[@]}" clang libclang-rt-14-dev googletest
           libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils libxtst-dev
           clang-format clang-tidy cppcheck gnuplot-nox openbox metacity sway wtype grim
           lintian man-db groff-base)

case "${1:-run}" in
  run) wanted=("${need_run[@]}") ;;
  package) wanted=("${need_package[@]}") ;;
  test) wanted=("${need_test[@]}") ;;
  windows) wanted=("${need_windows[@]}") ;;
  windows-test) wanted=("${need_windows_test[@]}") ;;
  *) echo "usage: $0 [run|package|test|windows|windows-test]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "setup: these packages are missing and there is no apt-get to install them: ${missing[*]}" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
