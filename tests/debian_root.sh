# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the tests that work in a minimal Debian 12 system of their own, in a chroot: it
# skips the test without root and makes a scratch folder, $scratch, with the root's place in
# it, $root. make_root [mmdebstrap option...] makes the root from the archive this machine
# installs from. remove_root, called at exit, unmounts what the test lists in mounts and
# removes the scratch folder; a test that has more to end calls it from a cleanup of its own.
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a chroot needs root"
    exit 77
fi

scratch=$(mktemp -d)
root="$scratch/root"
mounts=()
remove_root() {
    local mounted=
    for mount in "${mounts[@]}"; do
        mountpoint -q "$mount" && { umount "$mount" || mounted=yes; }
    done
    # Nothing is removed through a mount that would not go.
    [ -z "$mounted" ] && rm -rf --one-file-system "$scratch"
}
trap remove_root EXIT

make_root() {
    local sources
    for sources in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
        [ -s "$sources" ] && break
    done
    mmdebstrap --quiet --variant=apt "$@" bookworm "$root" "$sources"
}
