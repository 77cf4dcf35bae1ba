#!/usr/bin/env bash
# Builds the Debian package dist/dedovuzud_VERSION_ARCH.deb from a clean
# release build: the programs in /usr/bin, the module and the host's
# libraries in a private folder found by RUNPATH, assets and the panel's page
# in /usr/share, the user service, the desktop entry, man pages, the loopback
# device's configuration. Dependencies come from dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

if [ "${QM_SKIP_DEPS:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# QM_PACKAGE_FROM names an optimised build of this tree already configured
# for /usr (the test command's own, so it builds the product once); anything
# else, or nothing, gets a clean build of its own.
from="${QM_PACKAGE_FROM:-}"
if [ -n "$from" ] && grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$from/CMakeCache.txt" 2>/dev/null &&
  grep -qx "CMAKE_INSTALL_LIBDIR:PATH=lib/$multiarch" "$from/CMakeCache.txt" &&
  grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$from/CMakeCache.txt"; then
  build="$from"
  stage="$build/package-stage"
  rm -rf "$stage"
else
  build="$root/build/package"
  stage="$build/stage"
  rm -rf "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target qmhost qmvcam DeDOvuzud qmpanel qmoutputs
DESTDIR="$stage" cmake --install "$build" >/dev/null

version="$("$build/bin/qmhost" --version | cut -d' ' -f2)"
arch="$(dpkg --print-architecture)"
private="$stage/usr/lib/$multiarch/dedovuzud"
doc="$stage/usr/share/doc/dedovuzud"

# Man pages from the built program's own command table.
bash packaging/make-manpages.sh "$build/bin" "$stage/usr/share/man/man1"
gzip -9n "$stage"/usr/share/man/man1/*.1

# Documentation: the copyright, and a changelog of this build (a native
# package: changelog.gz).
install -d "$doc"
install -m 0644 packaging/copyright "$doc/copyright"
{
  echo "dedovuzud ($version) unstable; urgency=medium"
  echo
  echo "  * Build of commit $(git log -1 --format=%h 2>/dev/null || echo unknown):"
  echo "    $(git log -1 --format=%s 2>/dev/null | cut -c1-70 || echo 'a build from source')"
  echo
  echo " -- DeDOvuzud developers <maintainers@dedovuzud.org>  $(date -R -u \
    ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})"
} | gzip -9n >"$doc/changelog.gz"
# lintian finds nothing to justify today; a tag that needs a reason goes in
# packaging/lintian-overrides, each with its reason.
if [ -s packaging/lintian-overrides ]; then
  install -d "$stage/usr/share/lintian/overrides"
  install -m 0644 packaging/lintian-overrides "$stage/usr/share/lintian/overrides/dedovuzud"
fi

# Debug information stays out of the package.
find "$stage/usr/bin" "$private" -type f \( -name '*.so' -o -perm -u+x \) -print0 |
  xargs -0 strip --strip-unneeded --remove-section=.comment --remove-section=.note
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod go-w {} +

# Dependencies of every program and library, the private folder searched for
# our own.
shlibs="$build/shlibs"
mkdir -p "$shlibs/debian"
printf 'Source: dedovuzud\n\nPackage: dedovuzud\nArchitecture: any\n' >"$shlibs/debian/control"
depends="$(cd "$shlibs" && dpkg-shlibdeps -O -l"$private" "$stage"/usr/bin/* "$private"/*.so 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"

install -d "$stage/DEBIAN"
size="$(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: dedovuzud
Version: $version
Architecture: $arch
Maintainer: DeDOvuzud developers <maintainers@dedovuzud.org>
Installed-Size: $size
Depends: $depends
Recommends: v4l2loopback-dkms, pipewire, wireplumber, xdg-utils
Section: video
Priority: optional
Description: virtual camera with effects, play list, slide show and recording
 A continuous 640x480, 20 fps camera picture from a webcam, a play list of
 media files with their sound, a slide show with transitions or a default
 picture, through colour filters, face thinning, a logo, an animated border
 and scrolling text. Call apps see it through v4l2loopback or PipeWire; it
 records video, sound and snapshots and is driven from a browser panel or
 the command line (qmhost), and runs as a user service.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p dist
deb="dist/dedovuzud_${version}_${arch}.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
