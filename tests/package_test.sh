#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the .deb and checks it: its control file, its files, the desktop entry and the
# AppStream metadata, then installs it into a scratch root with dpkg.
#   package_test.sh <build folder>
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/*.deb)

# Nothing a distribution would reject or warn of.
lintian --fail-on warning --pedantic "$deb"

control=$(dpkg-deb -f "$deb")
echo "$control"
grep -q '^Package: budilnik$' <<<"$control"
for dependency in 'libqt6widgets6' 'libpulse0' 'fonts-liberation2'; do
    grep -q "^Depends:.*$dependency" <<<"$control" || { echo "missing dependency $dependency"; exit 1; }
done
# Qt's public API alone: any Qt 6 build of the archive serves the program, not just the one it
# was built with.
if grep -q "^Depends:.*qt6-base-abi" <<<"$control"; then echo "bound to one Qt build"; exit 1; fi

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/budilnik ./usr/share/applications/org.budilnik.Budilnik.desktop \
    ./usr/share/man/man1/budilnik.1.gz ./usr/share/man/ru/man1/budilnik.1.gz \
    ./usr/share/metainfo/org.budilnik.Budilnik.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/org.budilnik.Budilnik.png \
    ./usr/share/icons/hicolor/256x256/apps/org.budilnik.Budilnik.png; do
    grep -qx "$f" <<<"$files" || { echo "missing $f"; exit 1; }
done

# Installed into a scratch root of its own: dpkg needs its database there.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >/dev/null
test -x "$root/usr/bin/budilnik"
desktop-file-validate "$root/usr/share/applications/org.budilnik.Budilnik.desktop"
# The desktop entry starts the command installed.
grep -qx 'Exec=budilnik' "$root/usr/share/applications/org.budilnik.Budilnik.desktop"
# The validator's remarks are those the metadata's comments justify, and no other.
remarks=$(appstreamcli validate --no-net --pedantic --no-color \
    "$root/usr/share/metainfo/org.budilnik.Budilnik.metainfo.xml" |
    sed -nE 's/^([EWIP]): [^:]+:[0-9]+: ([^ ]+).*/\1 \2/p' | sort)
justified="I summary-first-word-not-capitalized
I unknown-tag
P cid-contains-uppercase-letter"
[ "$remarks" = "$(sort <<<"$justified")" ] || { echo "AppStream remarks: $remarks"; exit 1; }
echo "package installs and validates"
