#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the sources twice, in two folders at different depths, both the .deb cpack makes and
# the source package dpkg-buildpackage makes (its unit tests run with no display and no bus),
# and compares the packages of the two byte for byte; the source package's .changes passes
# lintian.
#   reproducible_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
places=("$scratch/one/budilnik" "$scratch/two/deeper/budilnik")

# cpack builds beside each copy, dpkg-buildpackage in it.
source tests/copy_tree.sh
for place in "${places[@]}"; do
    copy_tree "$place"
done

for place in "${places[@]}"; do
    cmake -S "$place" -B "$place-cpack" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        >/dev/null
    cmake --build "$place-cpack" -j"$(nproc)" >/dev/null
    (cd "$place-cpack" && cpack -G DEB >/dev/null)
    (cd "$place" && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
        dpkg-buildpackage -us -uc >"$place/../build.log" 2>&1) ||
        { tail -50 "$place/../build.log"; exit 1; }
done

one=${places[0]}
two=${places[1]}
grep -q '100% tests passed' "$one/../build.log"
cmp "$one"-cpack/*.deb "$two"-cpack/*.deb
debs=0
for deb in "$one"/../*.deb; do
    cmp "$deb" "$two/../$(basename "$deb")"
    debs=$((debs + 1))
done
[ "$debs" -eq 2 ] || { echo "expected the package and its debug symbols, found $debs"; exit 1; }
lintian --fail-on warning --pedantic "$one"/../*.changes
echo "two builds made the same packages"
