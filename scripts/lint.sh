#!/usr/bin/env bash
# Style and static checks: clang-format, clang-tidy (with the compile
# commands of the build given as $1; the Windows files with those of
# build/windows, as mingw-w64 sees them; the browser's files with those of
# the browser build given as $2) and cppcheck. Exits non-zero on a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: lint.sh BUILD_DIR [WEB_BUILD_DIR]}
web_build=${2:-}
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t units < <(git ls-files 'sim/*.cpp' 'draw/*.cpp' 'platform/*.cpp' 'platform/*/*.cpp' 'tools/*.cpp' \
                       ':!platform/web/*' | grep -v '/win32/')
mapfile -t benches < <(git ls-files 'bench/*.cpp' | grep -v '/win32_')
mapfile -t windows_units < <(git ls-files 'platform/win32/*.cpp' 'tools/win32/*.cpp' 'bench/win32_*.cpp')
mapfile -t web_units < <(git ls-files 'platform/web/*.cpp')

status=0
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: run clang-format -i on the files above" >&2
  status=1
fi
if clang-tidy --quiet -p "$build" "${units[@]}" 2>/dev/null | grep -E 'warning:|error:'; then
  status=1
fi
# Benchmark loops (for (auto _ : state)) read as dead stores to the analyzer.
if clang-tidy --quiet -p "$build" --checks=-clang-analyzer-deadcode.DeadStores "${benches[@]}" 2>/dev/null |
     grep -E 'warning:|error:'; then
  status=1
fi
# clang knows the mingw-w64 target but not where Debian keeps the posix
# variant's C++ headers.
if [ ${#windows_units[@]} -gt 0 ]; then
  windows_build="$root/build/windows"
  if [ ! -f "$windows_build/compile_commands.json" ]; then
    echo "lint: no $windows_build/compile_commands.json: run scripts/build-windows.sh first" >&2
    status=1
  else
    args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
    while read -r dir; do
      args+=("--extra-arg=-isystem$dir")
    done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
             sed -n 's|^ \(/.*/c++.*\)$|\1|p')
    if printf '%s\0' "${windows_units[@]}" |
         xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet -p "$windows_build" "${args[@]}" 2>/dev/null |
         grep -E 'warning:|error:'; then
      status=1
    fi
  fi
fi
# The browser's files, with the flags emscripten's compiler adds to what its
# compile commands show. The dynamic-initializer check misreads a plain extern
# declaration under the WebAssembly target.
if [ -n "$web_build" ]; then
  mapfile -t em_flags < <(NODE_PATH=/usr/share/nodejs em++ --cflags | tr ' ' '\n' | grep -v '^$')
  if clang-tidy --quiet -p "$web_build" --checks=-bugprone-dynamic-static-initializers \
       "${em_flags[@]/#/--extra-arg-before=}" "${web_units[@]}" 2>/dev/null | grep -E 'warning:|error:'; then
    status=1
  fi
fi
if ! cppcheck --library=emscripten --std=c++20 --enable=warning,performance,portability --inline-suppr --quiet \
     --error-exitcode=1 -I . sim draw platform tools; then
  status=1
fi
exit $status
