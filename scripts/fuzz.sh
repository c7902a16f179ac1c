#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Long fuzzing runs of both targets, each for the given number of seconds (default 600).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in number wave; do
    fuzz/run.sh "build-fuzz/fuzz/fuzz_$target" "fuzz/corpus/$target" "${1:-600}"
done
