#!/usr/bin/env bash
# Checks the Debian package built by scripts/package.sh ($2) against a build
# of the project ($1): lintian finds no error and no warning; the package
# holds exactly the files to install and depends on the package of every
# shared library its programs load; unpacked into a scratch root, its
# recorder gives the same bytes as the build's and its animation starts; its
# manual pages render without a warning, and the recorder's documents every
# option that the recorder's help names; its desktop file passes
# desktop-file-validate, and its icons are PNG pictures of the size their
# directory names, the same pictures as the Windows build's icon at the
# sizes that has, and a centred red disc of 0.4 of the side at every size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
trap 'rm -rf "$scratch" "$scratch.ico"' EXIT
dpkg -x "$package" "$scratch"
installed=$scratch/usr/bin

echo "-- contents"
icon_sizes=(16 22 24 32 48 64 128 256)
expected=$(
  LC_ALL=C sort <<EOF
usr/bin/planeten
usr/bin/planeten-record
usr/share/applications/planeten.desktop
$(for n in "${icon_sizes[@]}"; do echo "usr/share/icons/hicolor/${n}x$n/apps/planeten.png"; done)
usr/share/doc/planeten/README.md.gz
usr/share/doc/planeten/changelog.gz
usr/share/doc/planeten/copyright
usr/share/man/man1/planeten-record.1.gz
usr/share/man/man1/planeten.1.gz
EOF
)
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

echo "-- desktop file"
# Its hints too: a menu that would list the program twice is a fault.
if ! said=$(desktop-file-validate "$scratch/usr/share/applications/planeten.desktop" 2>&1) ||
   [ -n "$said" ]; then
  fail "desktop-file-validate finds fault with the desktop file:"
  echo "$said" >&2
fi

echo "-- icons"
# Each size from the PNG header itself: the signature, then the IHDR chunk,
# its width and height 4-byte big-endian numbers.
for n in "${icon_sizes[@]}"; do
  png=$scratch/usr/share/icons/hicolor/${n}x$n/apps/planeten.png
  [ -f "$png" ] || continue  # the contents say so already
  read -r -a header <<<"$(od -An -v -tx1 -N24 "$png" | tr '\n' ' ')"
  if [ ${#header[@]} -ne 24 ] || [ "${header[*]:0:8}" != "89 50 4e 47 0d 0a 1a 0a" ] ||
     [ "${header[*]:12:4}" != "49 48 44 52" ]; then
    fail "the ${n}x$n icon is no PNG picture"
    continue
  fi
  width=$((16#${header[16]}${header[17]}${header[18]}${header[19]}))
  height=$((16#${header[20]}${header[21]}${header[22]}${header[23]}))
  if [ "$width" -ne "$n" ] || [ "$height" -ne "$n" ]; then
    fail "the ${n}x$n icon is $width by $height pixels"
  fi
done
# The pixels, against the Windows build's icon, which its script draws on
# its own.
"$root/platform/win32/resources/make_icon.sh" "$scratch.ico"
if ! python3 "$root/tests/icons_match.py" "$scratch.ico" "$scratch/usr/share/icons/hicolor" \
     "${icon_sizes[@]}"; then
  fail "the icons are not the program's picture"
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "the package is sound"
