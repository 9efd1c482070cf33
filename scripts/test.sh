#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine, then prints its wall time.
# Usage: scripts/test.sh [extra ctest arguments, e.g. -R scheduler]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
# The suite's wall time is printed whether it passes or not (the target is a minute).
start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
echo "test suite wall time: $(( $(date +%s) - start )) s"
exit "$status"
