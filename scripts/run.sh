#!/usr/bin/env bash
# Builds «Будильник» and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
exec ./build/Project1
