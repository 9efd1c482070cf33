#!/usr/bin/env bash
# Installs what is missing, configures (once) and builds everything into build/.
# Usage: scripts/build.sh [extra cmake --build arguments]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# Configuring every time is cheap and picks up subsystem folders added since the last run.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null
cmake --build "$build" "$@"
