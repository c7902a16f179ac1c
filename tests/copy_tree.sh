# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the tests that build the sources elsewhere: copy_tree <folder> copies the tree
# (the current folder) as it is into <folder>, without its build folders: the files git
# knows or would take in a checkout, or everything but the build folders in a release
# tarball's tree.
copy_tree() {
    mkdir -p "$1"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            tar --create --null --files-from=- --ignore-failed-read 2>/dev/null
    else
        tar --create --exclude='./build*' --exclude='./obj-*' .
    fi | tar --extract --directory="$1"
}
