#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The long soak: 30 simulated days (or as many as given) of random use in virtual time.
#   scripts/soak.sh [days] [seed]      (a random seed when none is given; it is printed)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
BUDILNIK_SOAK_DAYS=${1:-30} BUDILNIK_SOAK_SEED=$seed QT_QPA_PLATFORM=offscreen ./build/tests/tst_soak
