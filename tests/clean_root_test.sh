#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs the .deb of the Debian package, which the reproducible test built and left in
# <folder>, into a minimal Debian 12 system of its own with apt, so that whatever it needs
# comes from the archive alone and through its dependencies (recommendations left out), then
# starts the installed program there as the desktop would, from its desktop entry's Exec line,
# under a virtual X server, and waits for its window to map.
#   clean_root_test.sh <folder of the packages>
# It needs root (for the chroot) and the Debian archive this machine installs from.
set -euo pipefail
packages=$(realpath "$1")
cd "$(dirname "$0")/.."
# A release tarball's tree has no Debian package.
[ -d debian ] || { echo "skipped: no debian/ here, as in a release tarball's tree"; exit 77; }
source tests/debian_root.sh
mounts=("$root/tmp/.X11-unix" "$root/proc")
program=
display_pid=
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null
    [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null
    wait 2>/dev/null || true
    remove_root
}
trap cleanup EXIT

deb=$(ls "$packages"/budilnik_*_amd64.deb)
make_root \
    --customize-hook="copy-in $deb /tmp" \
    --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends /tmp/$(basename "$deb")"

source scripts/display.sh
start_display 1024x768x24
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mount -t proc proc "$root/proc"
entry="$root/usr/share/applications/org.budilnik.Budilnik.desktop"
command=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[a-zA-Z]//g')
chroot "$root" env -i DISPLAY="$DISPLAY" HOME=/tmp PATH=/usr/bin:/bin LANG=C.UTF-8 \
    sh -c "exec $command" &
program=$!
if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Будильник$'); then
    echo "the installed program showed no window"
    exit 1
fi
kill -0 "$program"
echo "installed in a clean root, its window $window mapped"
