#!/bin/sh
# Makes or removes the private wine prefix of the tests under wine.
#   wine_prefix.sh make|remove DIR
# Wine takes only an absolute path. Made without a display and without the Mono and Gecko add-ons, which would
# ask to be downloaded.
set -eu
export WINEPREFIX="$(realpath -m "$2")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
case "$1" in
  make)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    start=$(date +%s%N)
    wineboot -i >/dev/null 2>&1
    wineserver -w
    echo "wine prefix made in $(( ($(date +%s%N) - start) / 1000000 )) ms"
    ;;
  remove)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    ;;
  *) echo "usage: $0 make|remove DIR" >&2; exit 2 ;;
esac
