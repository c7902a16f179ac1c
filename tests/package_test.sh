#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds the release tarball, which has no debian/ folder, as anyone building from a release
# would, with a plain configure (no build type, no options beyond leaving the tests out),
# installs it into a scratch root, and checks what is installed: every file and no other, the
# program optimised and hardened with no run path, the desktop entry, the AppStream metadata,
# and the release's version and date, which the manual pages, the metadata and the Debian
# package's changelog agree on.
#   package_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source tests/release_tarball.sh
release_tarball "$scratch/release.tar.gz" release
tar --extract --gzip --file="$scratch/release.tar.gz" --directory="$scratch"
tree="$scratch/budilnik-release"
[ ! -e "$tree/debian" ] || { echo "the release tarball has a debian/ folder"; exit 1; }
cmake -S "$tree" -B "$scratch/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/build" -j"$(nproc)" >/dev/null
root="$scratch/root"
DESTDIR="$root" cmake --install "$scratch/build" >/dev/null
prefix="$root/usr/local"

# The install rules put these and nothing else: no documents of a distribution's packaging.
expected="bin/budilnik
share/applications/org.budilnik.Budilnik.desktop
share/icons/hicolor/scalable/apps/org.budilnik.Budilnik.svg
share/man/man1/budilnik.1
share/man/ru/man1/budilnik.1
share/metainfo/org.budilnik.Budilnik.metainfo.xml"
for size in 16 22 24 32 48 64 128 256; do
    expected+=$'\n'"share/icons/hicolor/${size}x$size/apps/org.budilnik.Budilnik.png"
done
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
[ "$installed" = "$(sort <<<"$expected")" ] ||
    { echo "installed files differ:"; diff <(sort <<<"$expected") - <<<"$installed"; exit 1; }

# Optimised, so that the checked functions of _FORTIFY_SOURCE are used, with its debug data;
# no run path.
program="$prefix/bin/budilnik"
grep -q ' __[a-z_]*_chk@' <<<"$(readelf --dyn-syms --wide "$program")" ||
    { echo "no checked functions: not fortified"; exit 1; }
producers=$(readelf --debug-dump=info --dwarf-depth=1 "$program" |
    sed -n 's/.*DW_AT_producer *: (.*): \(GNU C++.*\)/\1/p')
[ -n "$producers" ] || { echo "no compilation units in the debug data"; exit 1; }
if grep -v -- ' -O2 ' <<<"$producers"; then echo "compiled without the optimiser"; exit 1; fi
if readelf --dynamic "$program" | grep -E 'RPATH|RUNPATH'; then echo "a run path"; exit 1; fi

desktop-file-validate "$prefix/share/applications/org.budilnik.Budilnik.desktop"
# The desktop entry starts the command installed.
grep -qx 'Exec=budilnik' "$prefix/share/applications/org.budilnik.Budilnik.desktop"
metainfo="$prefix/share/metainfo/org.budilnik.Budilnik.metainfo.xml"
# The validator's remarks are those the metadata's comments justify, and no other.
remarks=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" |
    sed -nE 's/^([EWIP]): [^:]+:[0-9]+: ([^ ]+).*/\1 \2/p' | sort)
justified="I summary-first-word-not-capitalized
I unknown-tag
P cid-contains-uppercase-letter"
[ "$remarks" = "$(sort <<<"$justified")" ] || { echo "AppStream remarks: $remarks"; exit 1; }

# The release as the manual pages give it, as the metadata's latest release gives it, and as
# the Debian package's latest entry gives its upstream version, where there is one.
for page in man1/budilnik.1 ru/man1/budilnik.1; do
    sed -nE 's/^\.TH BUDILNIK 1 ([^ ]+) "budilnik ([^"]+)".*/\2 \1/p' "$prefix/share/man/$page"
done >"$scratch/pages"
release=$(head -1 "$scratch/pages")
[ -n "$release" ] && [ "$(sort -u "$scratch/pages")" = "$release" ] ||
    { echo "manual pages: $(cat "$scratch/pages")"; exit 1; }
latest=$(grep -m1 -o '<release version="[^"]*" date="[^"]*"' "$metainfo" |
    sed -E 's/.*version="([^"]*)" date="([^"]*)"/\1 \2/')
[ "$latest" = "$release" ] || { echo "metadata's release $latest, the pages' $release"; exit 1; }
if [ -d debian ]; then
    debian=$(dpkg-parsechangelog -SVersion)
    [ "${debian%-*}" = "${release% *}" ] ||
        { echo "debian/changelog's version $debian, the release's $release"; exit 1; }
fi
echo "the release $release builds and installs without debian/"
