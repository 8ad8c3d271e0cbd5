#!/usr/bin/env bash
# Sets up, then builds and tests the project three ways: g++ optimised, clang++
# debug, and clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, all
# with warnings as errors; and the browser build, tested in headless Chromium.
# Then checks that all three native builds follow the same course to the last
# bit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

jobs=$(nproc)
builds=(gcc-release clang-debug clang-sanitize)
declare -A flags=(
  [gcc-release]="-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release"
  [clang-debug]="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug"
  [clang-sanitize]="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLANETEN_SANITIZE=ON"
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

echo "== build web"
"$root/scripts/build-web.sh"

echo "== lint"
"$root/scripts/lint.sh" "$root/build/clang-debug" "$root/build/emscripten"

passed=0
for build in "${builds[@]}"; do
  echo "== test $build"
  ctest --test-dir "$root/build/$build" -j "$jobs" --output-on-failure --timeout 600
  count=$(ctest --test-dir "$root/build/$build" -N | awk '/Total Tests:/ { print $3 }')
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
echo "every build follows the same course"
echo "tests: $passed passed, 0 failed"
