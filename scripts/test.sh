#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine.
# Usage: scripts/test.sh [extra ctest arguments, e.g. -R scheduler]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
