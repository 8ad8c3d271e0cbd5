#!/usr/bin/env bash
# Style and static checks: clang-format, clang-tidy (with the compile
# commands of the build given as $1, and for the browser's files those of the
# browser build given as $2) and cppcheck. Exits non-zero on a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: lint.sh BUILD_DIR [WEB_BUILD_DIR]}
web_build=${2:-}
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t units < <(git ls-files 'sim/*.cpp' 'draw/*.cpp' 'platform/*.cpp' 'platform/*/*.cpp' 'tools/*.cpp' \
                       ':!platform/web/*')
mapfile -t web_units < <(git ls-files 'platform/web/*.cpp')
mapfile -t benches < <(git ls-files 'bench/*.cpp')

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
