#!/usr/bin/env bash
# Sets up, then builds and tests the project three ways: g++ optimised, clang++
# debug, and clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, all
# with warnings as errors; the Windows build, cross-built with mingw-w64; and
# the browser build. Then tests them all: the native builds with ctest, the
# browser build in headless Chromium; checks that all three native builds
# follow the same course to the last bit, and that it is the course whose
# digest is committed; tests the Windows build under wine (its tests are
# built in the g++ tree); and builds and checks the Debian package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

jobs=$(nproc)
builds=(gcc-release clang-debug clang-sanitize)
declare -A flags=(
  [gcc-release]="-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DPLANETEN_WINDOWS_BUILD=$root/build/windows"
  [clang-debug]="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug"
  [clang-sanitize]="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLANETEN_SANITIZE=ON"
)

for build in "${builds[@]}"; do
  echo "== build $build"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/build/$build" -G Ninja -DPLANETEN_WERROR=ON ${flags[$build]} >/dev/null
  log="$root/build/$build.log"
  if ! cmake --build "$root/build/$build" -j "$jobs" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
done

echo "== build windows"
"$root/scripts/build-windows.sh" test >/dev/null

echo "== build web"
"$root/scripts/build-web.sh"

echo "== lint"
"$root/scripts/lint.sh" "$root/build/clang-debug" "$root/build/emscripten"

passed=0
for build in "${builds[@]}"; do
  echo "== test $build"
  ctest --test-dir "$root/build/$build" -j "$jobs" --output-on-failure --timeout 600 -LE wine
  count=$(ctest --test-dir "$root/build/$build" -N -LE wine | awk '/Total Tests:/ { print $3 }')
  passed=$((passed + count))
done

echo "== test web"
tap="$root/build/web-tests.tap"
PLANETEN_WEB="$root/build/web" PLANETEN_WEB_BUILD="$root/build/emscripten" \
  PLANETEN_NATIVE_BUILD="$root/build/gcc-release" \
  node --test --test-reporter=tap "$root/tests/web/" | tee "$tap"
count=$(awk '/^# pass / { print $3 }' "$tap")
passed=$((passed + count))

echo "== one course for every build"
sums=()
for build in "${builds[@]}"; do
  sum=$("$root/build/$build/planeten-record" --frames 200000 --csv - | sha256sum | cut -d' ' -f1)
  echo "$build $sum"
  sums+=("$sum")
done
if [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -ne 1 ]; then
  echo "the builds follow different courses" >&2
  exit 1
fi
# A fault every build shares changes the course too: hold it to the digest
# committed with the course as it is meant to be.
expected=$(cut -d' ' -f1 "$root/tests/course-200000.sha256")
if [ "${sums[0]}" != "$expected" ]; then
  echo "the course differs from tests/course-200000.sha256 ($expected)" >&2
  exit 1
fi
echo "every build follows the same course, the committed one"

# One wine prefix and one test at a time: see tests/CMakeLists.txt.
echo "== test windows under wine"
ctest --test-dir "$root/build/gcc-release" -L wine --output-on-failure --timeout 600
count=$(ctest --test-dir "$root/build/gcc-release" -N -L wine | awk '/Total Tests:/ { print $3 }')
passed=$((passed + count))

echo "== package"
package=$("$root/scripts/package.sh" | tail -n 1)
"$root/scripts/test_package.sh" "$root/build/gcc-release" "$package"
echo "tests: $passed passed, 0 failed"
