#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine, then prints its wall time.
# Usage: scripts/test.sh [--checked] [extra ctest arguments, e.g. -R scheduler]
#   --checked  the same suite built with the library's assertions and assert() on
#              (-DVARN_CHECKED=ON: _GLIBCXX_ASSERTIONS, JSON_ASSERT), in build-checked/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--checked" ]; then
  shift
  export VARN_BUILD_DIR="${VARN_CHECKED_BUILD_DIR:-$root/build-checked}"
  "$root/scripts/install-deps.sh"
  # The option stays in the cache, so build.sh's own configure keeps it.
  cmake -S "$root" -B "$VARN_BUILD_DIR" -G Ninja -DVARN_CHECKED=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null
fi
build="${VARN_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
# The suite's wall time is printed whether it passes or not (the target is a minute).
start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
echo "test suite wall time: $(( $(date +%s) - start )) s"
exit "$status"
