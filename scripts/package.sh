#!/usr/bin/env bash
# Builds the Debian package build/package/planeten_VERSION_ARCH.deb, the way
# Debian's own tools would: compiled with dpkg-buildflags, installed under
# /usr by the project's install rules, stripped, manual pages and long
# documents compressed, the dependencies on shared libraries worked out by
# dpkg-shlibdeps and the control file written by dpkg-gencontrol from
# packaging/debian. Prints the package's path.
#   scripts/package.sh [ARCH]
# With a Debian architecture other than this machine's (arm64, armhf), the
# package is cross-built with Debian's cross compiler and that
# architecture's multiarch libraries (scripts/setup.sh cross).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" package

out=$root/build/package
strip=strip
cross=()
if [ -n "${1:-}" ] && [ "$1" != "$(dpkg-architecture -q DEB_HOST_ARCH)" ]; then
  "$root/scripts/setup.sh" cross
  # dpkg-buildflags, dpkg-shlibdeps and dpkg-gencontrol read the target from
  # these.
  eval "$(dpkg-architecture -a "$1" -s 2>/dev/null)"
  out=$root/build/package-$1
  strip=$DEB_HOST_GNU_TYPE-strip
  cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/debian-cross.cmake" -DDEBIAN_TRIPLET="$DEB_HOST_MULTIARCH")
fi
tree=$out/tree
stage=$out/root
umask 022
cd "$root"

# The dpkg tools read debian/control and debian/changelog from the directory
# they run in; the build directory gets a copy, so the source tree keeps no
# debian/ of its own to clash with a distribution's.
rm -rf "$out/debian" "$stage"
mkdir -p "$out/debian" "$stage"
cp packaging/debian/control packaging/debian/changelog packaging/debian/copyright "$out/debian/"

version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
# Every time stamp in the package is the changelog's.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH

# Debian's hardening (all of it, immediate binding included) and debugging
# flags; the project's own flags still come after them. No build type, so
# that dpkg-buildflags chooses the optimisation.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DPLANETEN_TESTS=OFF -DPLANETEN_BENCHMARKS=OFF "${cross[@]}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
log=$out/build.log
if ! cmake --build "$tree" -j "$(nproc)" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
DESTDIR=$stage cmake --install "$tree" >/dev/null

# What dh_strip, dh_compress and dh_installdocs would do.
for program in "$stage"/usr/bin/*; do
  "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$program"
done
doc=$stage/usr/share/doc/planeten
install -m 0644 packaging/debian/copyright "$doc/copyright"
install -m 0644 packaging/debian/changelog "$doc/changelog"
gzip -9n "$stage"/usr/share/man/man1/*.1 "$doc/changelog"
find "$doc" -type f -size +4k ! -name '*.gz' ! -name copyright -exec gzip -9n {} +

# Control file and checksums.
mkdir -p "$stage/DEBIAN"
(
  cd "$out"
  dpkg-shlibdeps -Tdebian/substvars "$stage"/usr/bin/*
  dpkg-gencontrol -pplaneten -Tdebian/substvars -fdebian/files -P"$stage"
)
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

package=$out/planeten_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$stage" "$package" >/dev/null
echo "$package"
