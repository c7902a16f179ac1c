#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Makes the source package of the release tarball and debian/, builds it in a minimal
# Debian 12 system of its own, which gets nothing but the Build-Depends from the archive, and
# runs the package's autopkgtests there against the package it built: autopkgtest builds the
# .dsc in the root and tests in it, through its chroot back end.
#   source_root_test.sh
# It needs root (for the chroot) and the Debian archive this machine installs from.
set -euo pipefail
cd "$(dirname "$0")/.."
# A release tarball's tree has no Debian package.
[ -d debian ] || { echo "skipped: no debian/ here, as in a release tarball's tree"; exit 77; }
source tests/debian_root.sh
mounts=("$root/dev/shm" "$root/dev/pts" "$root/proc")

# The source package of the release tarball, as git archive makes it, and debian/.
version=$(dpkg-parsechangelog -SVersion)
upstream=${version%-*}
source tests/release_tarball.sh
release_tarball "$scratch/budilnik_$upstream.orig.tar.gz" "$upstream"
tar --extract --gzip --file="$scratch/budilnik_$upstream.orig.tar.gz" --directory="$scratch"
cp -r debian "$scratch/budilnik-$upstream"
(cd "$scratch" && dpkg-source --build "budilnik-$upstream" >/dev/null)
dsc="$scratch/budilnik_$version.dsc"

make_root
mount -t proc proc "$root/proc"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
# Where logind would keep its state on a machine that runs it: WirePlumber watches these
# folders and gives up without them.
mkdir -p "$root"/run/systemd/{seats,sessions,users,machines}

status=0
# The root has no folder where this test keeps its temporary files, and autopkgtest hands the
# environment on into it.
env -u TMPDIR autopkgtest --apt-upgrade --output-dir="$scratch/out" "$dsc" -- chroot "$root" ||
    status=$?
cat "$scratch/out/summary"
# Every test of debian/tests ran through and passed.
tests=$(sed -n 's/^Tests: *//p' debian/tests/control | tr -s ' ,' '\n' | sort)
passed=$(awk '$2 == "PASS" {print $1}' "$scratch/out/summary" | sort)
[ "$status" -eq 0 ] && [ -n "$tests" ] && [ "$passed" = "$tests" ] ||
    { echo "autopkgtest ended with $status"; exit 1; }
echo "built in a clean root from its Build-Depends, and its autopkgtests passed there"
