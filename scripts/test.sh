#!/usr/bin/env bash
# Sets up, then builds and tests the project in stages, with the presets of
# CMakePresets.json; all of them in this order when none is named:
#   native   the three desktop builds, g++ optimised, clang++ debug, and
#            clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, all
#            with warnings as errors, each configured, built and tested by its
#            workflow preset; checks that they all follow the same course to
#            the last bit, and that it is the course whose digest is
#            committed; lints the sources.
#   windows  the Windows build, cross-built with mingw-w64: lints its files and
#            tests it under wine (those tests are built in the g++ tree).
#   web      the browser build: lints its files and tests it in headless
#            Chromium and Firefox, the two at once.
#   package  builds and checks the Debian package.
#   cross    cross-builds for arm64 and armhf (whole, with their multiarch
#            libraries) and for the other architectures Debian releases, and
#            riscv64 (headless, with the compilers' libraries alone): armel,
#            i386, mips64el, mipsel, ppc64el, riscv64 and s390x (big-endian);
#            runs the core's tests in qemu-user, among them the committed
#            course, and checks that each writes the native build's GIF bytes.
# A stage run alone builds, in the g++ tree, what it holds its build against.
#   scripts/test.sh [native] [windows] [web] [package] [cross]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

all_stages=(native windows web package cross)
declare -A named=()
for stage in "$@"; do
  case "$stage" in
    native | windows | web | package | cross) named[$stage]=1 ;;
    *) echo "usage: $0 [native] [windows] [web] [package] [cross]" >&2; exit 2 ;;
  esac
done
stages=()
for stage in "${all_stages[@]}"; do
  if [ $# -eq 0 ] || [ -n "${named[$stage]:-}" ]; then
    stages+=("$stage")
  fi
done

"$root/scripts/setup.sh" test
if [ $# -eq 0 ] || [ -n "${named[cross]:-}" ]; then
  "$root/scripts/setup.sh" cross
fi

# cmake and ctest find the presets in the current directory. The test
# presets leave the number of tests at once to this.
cd "$root"
mkdir -p build
CTEST_PARALLEL_LEVEL=$(nproc)
export CTEST_PARALLEL_LEVEL
native_builds=(gcc-release clang-debug clang-sanitize)
passed=0

# Runs a command with its output in a log, shown only when it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}

# The number of tests a test preset selects.
count_tests() {
  ctest --preset "$1" -N | awk '/Total Tests:/ { print $3 }'
}

# Targets of the g++ build, which the other builds are held against, built
# if they are not yet.
build_gcc_release() {
  quietly build/gcc-release-configure.log cmake --preset gcc-release
  quietly build/gcc-release-targets.log cmake --build --preset gcc-release --target "$@"
}

stage_native() {
  local build sum sums=() expected
  for build in "${native_builds[@]}"; do
    echo "== build and test $build"
    # The whole output goes to the build's log; the compiler's lines only
    # when it fails.
    cmake --workflow --preset "$build" 2>&1 | tee "build/$build.log" |
      { grep --line-buffered -vE '^\[[0-9]+/[0-9]+\] |^-- |^  [A-Z_]+="|^Preset CMake variables:$|^$' || true; }
    passed=$((passed + $(count_tests "$build")))
  done

  echo "== one course for every build"
  for build in "${native_builds[@]}"; do
    sum=$("build/$build/planeten-record" --frames 200000 --csv - | sha256sum | cut -d' ' -f1)
    echo "$build $sum"
    sums+=("$sum")
  done
  if [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -ne 1 ]; then
    echo "the builds follow different courses" >&2
    exit 1
  fi
  # A fault every build shares changes the course too: hold it to the digest
  # committed with the course as it is meant to be.
  expected=$(cut -d' ' -f1 tests/course-200000.sha256)
  if [ "${sums[0]}" != "$expected" ]; then
    echo "the course differs from tests/course-200000.sha256 ($expected)" >&2
    exit 1
  fi
  echo "every build follows the same course, the committed one"

  echo "== lint"
  scripts/lint.sh --native build/clang-debug
}

stage_windows() {
  echo "== build windows"
  scripts/build-windows.sh test >/dev/null
  echo "== lint windows"
  scripts/lint.sh --windows
  echo "== build the tests under wine (gcc-release)"
  build_gcc_release wine_tests
  # One wine prefix and one test at a time: see tests/CMakeLists.txt.
  echo "== test windows under wine"
  ctest --preset wine
  passed=$((passed + $(count_tests wine)))
}

stage_web() {
  local tap=build/web-tests.tap count
  echo "== build web"
  scripts/build-web.sh
  echo "== lint web"
  scripts/lint.sh --web build/emscripten
  echo "== build the recorder and the course's fingerprint (gcc-release)"
  build_gcc_release planeten-record course_hash
  echo "== test web"
  PLANETEN_WEB="$root/build/web" PLANETEN_WEB_BUILD="$root/build/emscripten" \
    PLANETEN_NATIVE_BUILD="$root/build/gcc-release" \
    node --test --test-reporter=tap tests/web/ | tee "$tap"
  count=$(awk '/^# pass / { print $3 }' "$tap")
  passed=$((passed + count))
}

stage_package() {
  local package
  echo "== build the recorder (gcc-release)"
  build_gcc_release planeten-record
  echo "== package"
  package=$(scripts/package.sh | tail -n 1)
  scripts/test_package.sh "$root/build/gcc-release" "$package"
}

# Debian triplet, whether the window program is built too, and qemu-user's
# name for the processor.
cross_targets=("aarch64-linux-gnu ON aarch64" "arm-linux-gnueabihf ON arm" "s390x-linux-gnu OFF s390x"
  "arm-linux-gnueabi OFF arm" "i686-linux-gnu OFF i386" "mips64el-linux-gnuabi64 OFF mips64el"
  "mipsel-linux-gnu OFF mipsel" "powerpc64le-linux-gnu OFF ppc64le" "riscv64-linux-gnu OFF riscv64")

stage_cross() {
  local target triplet window qemu dir pids=() emulator gif expected_gif k
  echo "== build the recorder and the window test (gcc-release)"
  build_gcc_release planeten-record cross_window_tests
  expected_gif=$(build/gcc-release/planeten-record --frames 1200 --gif - | sha256sum | cut -d' ' -f1)
  echo "== cross-build ${cross_targets[*]}, and test each in qemu-user"
  # All at once, each tested as soon as it is built: a build is mostly one
  # compiler at a time late on, a test one emulated process at a time.
  for target in "${cross_targets[@]}"; do
    read -r triplet window qemu <<<"$target"
    dir=build/cross-$triplet
    rm -f "$dir.test.log"
    (
      quietly "$dir.configure.log" cmake -S . -B "$dir" -G Ninja -DPLANETEN_WERROR=ON \
        -DPLANETEN_BENCHMARKS=OFF -DPLANETEN_WINDOW="$window" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/debian-cross.cmake" -DDEBIAN_TRIPLET="$triplet"
      targets=(planeten-record unit_tests alloc_tests)
      [ "$window" = OFF ] || targets+=(planeten)
      quietly "$dir.build.log" cmake --build "$dir" --target "${targets[@]}"
      ctest --test-dir "$dir" -L core -j 2 --output-on-failure >"$dir.test.log" 2>&1
    ) &
    pids+=($!)
  done
  local failed=()
  for k in "${!pids[@]}"; do
    wait "${pids[$k]}" || failed+=("${cross_targets[$k]%% *}")
  done
  for target in "${cross_targets[@]}"; do
    read -r triplet window qemu <<<"$target"
    dir=build/cross-$triplet
    echo "== test $triplet in qemu-user"
    [ ! -e "$dir.test.log" ] || tail -n 3 "$dir.test.log"
  done
  if [ ${#failed[@]} -gt 0 ]; then
    for triplet in "${failed[@]}"; do
      [ ! -e "build/cross-$triplet.test.log" ] || cat "build/cross-$triplet.test.log" >&2
    done
    echo "building or testing failed on ${failed[*]}" >&2
    exit 1
  fi
  for target in "${cross_targets[@]}"; do
    read -r triplet window qemu <<<"$target"
    dir=build/cross-$triplet
    passed=$((passed + $(ctest --test-dir "$dir" -L core -N | awk '/Total Tests:/ { print $3 }')))
    emulator=("qemu-$qemu" -L "/usr/$triplet")
    gif=$("${emulator[@]}" "$dir/planeten-record" --frames 1200 --gif - | sha256sum | cut -d' ' -f1)
    echo "$triplet gif $gif"
    if [ "$gif" != "$expected_gif" ]; then
      echo "$triplet writes another GIF than the native build ($expected_gif)" >&2
      exit 1
    fi
  done
  echo "every architecture follows the committed course and writes the same GIF"
  echo "== the armhf window program in qemu-user on Xvfb"
  local log=build/cross-window.log
  if ! PLANETEN_FOREIGN_PROGRAM="qemu-arm -L /usr/arm-linux-gnueabihf $root/build/cross-arm-linux-gnueabihf/planeten" \
    build/gcc-release/tests/cross_window_tests >"$log" 2>&1 || grep -q SKIPPED "$log"; then
    cat "$log" >&2
    exit 1
  fi
  grep -F '[  PASSED  ]' "$log"
  passed=$((passed + 1))
}

for stage in "${stages[@]}"; do
  start=$(date +%s)
  "stage_$stage"
  echo "== stage $stage: $(($(date +%s) - start)) s"
done
echo "tests: $passed passed, 0 failed"
