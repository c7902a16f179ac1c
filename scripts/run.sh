#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds «Будильник» and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
exec ./build/budilnik
