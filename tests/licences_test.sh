#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Checks with reuse lint that every file of the tree says its licence and copyright. In a
# checkout reuse takes the files git takes; elsewhere, as in a release tarball's tree, it
# lints a copy of the tree without the build folder, which reuse would take for sources.
#   licences_test.sh <source folder> <build folder>
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    exec reuse --root "$source" lint
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar --create --directory="$source" --exclude="./${build#"$source"/}" . |
    tar --extract --directory="$scratch"
reuse --root "$scratch" lint
