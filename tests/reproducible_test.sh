#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Makes the release tarball as the README does, with git archive, and builds the Debian
# package of it and debian/ with dpkg-buildpackage twice, in two folders at different depths
# (its unit tests run with no display and no bus): the source package is 3.0 (quilt) on that
# tarball, the .debs of the two builds are the same byte for byte, and lintian finds nothing
# above info in the source and binary packages. The package's dependencies and files are
# checked, and its program has no run path. The packages of the first build are left in
# <folder>, for the test that installs them.
#   reproducible_test.sh <folder>
set -euo pipefail
packages=$1
cd "$(dirname "$0")/.."
# A release tarball's tree has no Debian package.
[ -d debian ] || { echo "skipped: no debian/ here, as in a release tarball's tree"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$packages"
places=("$scratch/one/budilnik" "$scratch/two/deeper/budilnik")

version=$(dpkg-parsechangelog -SVersion)
upstream=${version%-*}
orig="budilnik_$upstream.orig.tar.gz"
source tests/release_tarball.sh
release_tarball "$scratch/$orig" "$upstream"
for place in "${places[@]}"; do
    mkdir -p "$place"
    cp "$scratch/$orig" "$place/.."
    tar --extract --gzip --file="$scratch/$orig" --directory="$place" --strip-components=1
    cp -r debian "$place"
    (cd "$place" && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
        dpkg-buildpackage -us -uc >"$place/../build.log" 2>&1) ||
        { tail -50 "$place/../build.log"; exit 1; }
done

one=${places[0]}/..
two=${places[1]}/..
grep -q '100% tests passed' "$one/build.log"
dsc="$one/budilnik_$version.dsc"
grep -qx 'Format: 3.0 (quilt)' "$dsc" || { echo "not a quilt source package"; exit 1; }
# The tarball the source package is made of is the release's own.
grep -qE " $(sha256sum <"$scratch/$orig" | cut -d' ' -f1) [0-9]+ $orig\$" "$dsc" ||
    { echo "the source package is not made of the release tarball"; exit 1; }
debs=0
for deb in "$one"/*.deb; do
    cmp "$deb" "$two/$(basename "$deb")"
    debs=$((debs + 1))
done
[ "$debs" -eq 2 ] || { echo "expected the package and its debug symbols, found $debs"; exit 1; }
lintian --fail-on warning --pedantic -I --display-experimental "$one"/*.changes

deb="$one/budilnik_${version}_amd64.deb"
control=$(dpkg-deb -f "$deb")
for dependency in 'libqt6widgets6' 'libpulse0' 'fonts-liberation2'; do
    grep -q "^Depends:.*$dependency" <<<"$control" ||
        { echo "missing dependency $dependency"; exit 1; }
done
# Qt's public API alone: any Qt 6 build of the archive serves the program, not just the one it
# was built with.
if grep -q "^Depends:.*qt6-base-abi" <<<"$control"; then echo "bound to one Qt build"; exit 1; fi
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/budilnik ./usr/share/applications/org.budilnik.Budilnik.desktop \
    ./usr/share/man/man1/budilnik.1.gz ./usr/share/man/ru/man1/budilnik.1.gz \
    ./usr/share/metainfo/org.budilnik.Budilnik.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/org.budilnik.Budilnik.png \
    ./usr/share/icons/hicolor/256x256/apps/org.budilnik.Budilnik.png \
    ./usr/share/doc/budilnik/copyright ./usr/share/doc/budilnik/changelog.Debian.gz; do
    grep -qx "$f" <<<"$files" || { echo "missing $f"; exit 1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar --extract --to-stdout ./usr/bin/budilnik >"$scratch/budilnik"
if readelf --dynamic "$scratch/budilnik" | grep -E 'RPATH|RUNPATH'; then
    echo "a run path"
    exit 1
fi

mkdir -p "$packages"
cp "$one"/budilnik[_-]* "$packages"
echo "two builds of the release tarball made the same packages"
