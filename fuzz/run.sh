#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs a fuzz target over its committed corpus and new inputs for a while:
#   fuzz/run.sh <target binary> <corpus folder> [seconds]
# New inputs go to a scratch folder; the committed corpus stays as it is.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$1" -max_total_time="${3:-20}" -max_len=70000 -print_final_stats=1 "$scratch" "$2"
