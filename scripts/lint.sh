#!/usr/bin/env bash
# Style and static checks: clang-format, clang-tidy (with the compile
# commands of the build given as $1; the Windows files with those of
# build/windows, as mingw-w64 sees them; the browser's files with those of
# the browser build given as $2) and cppcheck. Exits non-zero on a finding.
#   scripts/lint.sh BUILD_DIR [WEB_BUILD_DIR]
# Or only some of it, each part where its build is:
#   scripts/lint.sh [--native BUILD_DIR] [--windows] [--web WEB_BUILD_DIR]
# --native is clang-format, cppcheck and clang-tidy on the desktop's files
# and the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: lint.sh BUILD_DIR [WEB_BUILD_DIR] | lint.sh [--native BUILD_DIR] [--windows] [--web WEB_BUILD_DIR]"
build=
windows=0
web_build=
case "${1:-}" in
  "") echo "$usage" >&2; exit 2 ;;
  --*)
    while [ $# -gt 0 ]; do
      case "$1" in
        --native) build=${2:?$usage}; shift 2 ;;
        --windows) windows=1; shift ;;
        --web) web_build=${2:?$usage}; shift 2 ;;
        *) echo "$usage" >&2; exit 2 ;;
      esac
    done
    ;;
  *)
    build=$1
    windows=1
    web_build=${2:-}
    ;;
esac
# Relative build directories are the caller's.
[ -z "$build" ] || build=$(realpath -m "$build")
[ -z "$web_build" ] || web_build=$(realpath -m "$web_build")
cd "$root"
jobs=$(nproc)

# clang-tidy, one process a file and as many at once as there are
# processors: TIDY_DB ARGS... -- FILES... A finding fails, and so does a run
# that fails without one (a file it could not check).
tidy() {
  local db=$1 args=() out err rc=0
  shift
  while [ "$1" != -- ]; do
    args+=("$1")
    shift
  done
  shift
  [ $# -gt 0 ] || return 0
  err=$(mktemp)
  out=$(printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$db" "${args[@]}" 2>"$err") || rc=$?
  if grep -E 'warning:|error:' <<<"$out"; then
    rm -f "$err"
    return 1
  fi
  if [ "$rc" -ne 0 ]; then
    grep -v 'warnings\? generated\.$' "$err" >&2 || true
    echo "lint: clang-tidy failed (status $rc) on $*" >&2
    rm -f "$err"
    return 1
  fi
  rm -f "$err"
}

status=0
if [ -n "$build" ]; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  mapfile -t units < <(git ls-files 'sim/*.cpp' 'draw/*.cpp' 'platform/*.cpp' 'platform/*/*.cpp' 'tools/*.cpp' \
                         ':!platform/web/*' | grep -v '/win32/')
  mapfile -t benches < <(git ls-files 'bench/*.cpp' | grep -v '/win32_')
  if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "lint: run clang-format -i on the files above" >&2
    status=1
  fi
  # The benchmarks alongside the rest, so that no processor waits for the
  # last few files of one list. Benchmark loops (for (auto _ : state)) read
  # as dead stores to the analyzer.
  tidy "$build" -- "${units[@]}" &
  units_job=$!
  tidy "$build" --checks=-clang-analyzer-deadcode.DeadStores -- "${benches[@]}" &
  benches_job=$!
  wait "$units_job" || status=1
  wait "$benches_job" || status=1
  if ! cppcheck -j "$jobs" --library=emscripten --std=c++20 --enable=warning,performance,portability --inline-suppr \
       --quiet --error-exitcode=1 -I . sim draw platform tools; then
    status=1
  fi
fi

# clang knows the mingw-w64 target but not where Debian keeps the posix
# variant's C++ headers.
if [ "$windows" -eq 1 ]; then
  mapfile -t windows_units < <(git ls-files 'platform/win32/*.cpp' 'bench/win32_*.cpp')
  windows_build="$root/build/windows"
  if [ ${#windows_units[@]} -gt 0 ]; then
    if [ ! -f "$windows_build/compile_commands.json" ]; then
      echo "lint: no $windows_build/compile_commands.json: run scripts/build-windows.sh first" >&2
      status=1
    else
      args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
      while read -r dir; do
        args+=("--extra-arg=-isystem$dir")
      done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -E -x c++ -v - </dev/null 2>&1 |
               sed -n 's|^ \(/.*/c++.*\)$|\1|p')
      tidy "$windows_build" "${args[@]}" -- "${windows_units[@]}" || status=1
    fi
  fi
fi

# The browser's files, with the flags emscripten's compiler adds to what its
# compile commands show. The dynamic-initializer check misreads a plain extern
# declaration under the WebAssembly target.
if [ -n "$web_build" ]; then
  mapfile -t web_units < <(git ls-files 'platform/web/*.cpp')
  mapfile -t em_flags < <(NODE_PATH=/usr/share/nodejs em++ --cflags | tr ' ' '\n' | grep -v '^$')
  tidy "$web_build" --checks=-bugprone-dynamic-static-initializers "${em_flags[@]/#/--extra-arg-before=}" \
    -- "${web_units[@]}" || status=1
fi
exit $status
