#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Checks that every C++ source is laid out as .clang-format says, and names those that are not.
#   format_test.sh <source folder>
set -euo pipefail
cd "$1"
mapfile -t sources < <(find app audio bench desktop forms fuzz resources runtime tests \
    -name '*.cpp' -o -name '*.h' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no sources found in $1" >&2; exit 1; }
clang-format --dry-run --Werror "${sources[@]}"
