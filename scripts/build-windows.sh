#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64: build/windows/planeten.exe
# and build/windows/planeten-record.exe, linked statically (no DLL beside
# them). Installs what is missing first; with "test", wine too, to run them.
#   scripts/build-windows.sh [test]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  "") "$root/scripts/setup.sh" windows ;;
  test) "$root/scripts/setup.sh" windows-test ;;
  *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac
cd "$root"
cmake --preset windows >/dev/null
log="$root/build/windows.log"
if ! cmake --build --preset windows >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
ls -l build/windows/planeten.exe build/windows/planeten-record.exe | awk '{ print $5, $NF }'
