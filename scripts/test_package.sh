#!/usr/bin/env bash
# Checks the Debian package built by scripts/package.sh ($2) against a build
# of the project ($1): lintian finds no error and no warning; the package
# holds exactly the files to install and depends on the package of every
# shared library its programs load; unpacked into a scratch root, its
# recorder gives the same bytes as the build's and its animation starts; its
# manual pages render without a warning, and the recorder's documents every
# option that the recorder's help names.
set -euo pipefail
build=${1:?usage: test_package.sh BUILD_DIR PACKAGE}
package=${2:?usage: test_package.sh BUILD_DIR PACKAGE}

failed=0
fail() {
  echo "package: $*" >&2
  failed=1
}

echo "-- lintian"
lintian --fail-on error,warning --display-info "$package" || fail "lintian reports an error or a warning"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$package" "$scratch"
installed=$scratch/usr/bin

echo "-- contents"
expected="usr/bin/planeten
usr/bin/planeten-record
usr/share/doc/planeten/README.md.gz
usr/share/doc/planeten/changelog.gz
usr/share/doc/planeten/copyright
usr/share/man/man1/planeten-record.1.gz
usr/share/man/man1/planeten.1.gz"
contents=$(cd "$scratch" && find . -type f -printf '%P\n' | LC_ALL=C sort)
if [ "$contents" != "$expected" ]; then
  fail "the package holds other files than expected:"
  diff <(echo "$expected") <(echo "$contents") >&2 || true
fi

echo "-- dependencies"
# The owner of each library is looked up in the package database, apart
# from the symbol tables that dpkg-shlibdeps reads.
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
depended=$(echo "$depends" | sed -E 's/[,|]/\n/g' | sed -E 's/^ *([^ ]+).*/\1/')
for program in "$installed"/*; do
  for library in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    owners=$(dpkg -S "*/$library" 2>/dev/null | sed 's|: /.*||' | tr ',' '\n' |
      sed -E 's/^ *//; s/:.*//' | sort -u)
    if ! grep -qxF -f <(echo "$owners") <(echo "$depended"); then
      fail "$(basename "$program") loads $library, of ${owners:-no known package}, which Depends does not name"
    fi
  done
done

# Nothing for sound or a toolkit the window does not use.
if grep -qiE 'libsdl|libasound|libpulse' <<<"$depends"; then
  fail "Depends names a library the programs do not need: $depends"
fi

echo "-- installed programs"
for format in csv gif; do
  if ! cmp <("$installed/planeten-record" --frames 100 "--$format" -) \
           <("$build/planeten-record" --frames 100 "--$format" -); then
    fail "the installed recorder's $format output differs from the build's"
  fi
done
status=0
said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$installed/planeten" </dev/null) || status=$?
if [ "$status" -ne 0 ] || [ "$said" != $'\nSorry, graphics doesn\'t work' ]; then
  fail "the installed animation without a display said '$said' and exited with $status"
fi

echo "-- manual pages"
for page in "$scratch"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    fail "the page of $name renders with warnings:"
    echo "$warnings" >&2
  fi
  if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -qE "^ +$name +- "; then
    fail "the page of $name does not render its NAME line"
  fi
done
# Wide enough that no option name is broken across lines.
options=$(MANWIDTH=200 man -l "$scratch/usr/share/man/man1/planeten-record.1.gz" 2>/dev/null |
  sed -n '/^OPTIONS/,/^[A-Z]/p')
for option in $("$installed/planeten-record" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  if ! echo "$options" | grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)"; then
    fail "the recorder's page does not document $option under OPTIONS"
  fi
done

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "the package is sound"
