#!/usr/bin/env bash
# Installs what is missing, configures (once) and builds everything into build/.
# Usage: scripts/build.sh [--log] [extra cmake --build arguments]
#   --log: for scripts that show their own output (the demo, the benchmarks): says
#          "building…" on standard error and writes the build's output to build/build.log
#          instead of the terminal; when the build fails, prints the log's tail and a line
#          naming the log on standard error and exits non-zero.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
readonly kLogTailLines=40

build_all() {
  "$root/scripts/install-deps.sh"
  # Configuring every time is cheap and picks up subsystem folders added since the last run.
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null
  cmake --build "$build" "$@"
}

if [ "${1:-}" != "--log" ]; then
  build_all "$@"
  exit
fi
shift
mkdir -p "$build"
log="$build/build.log"
echo "building… (output in $log)" >&2
status=0
build_all "$@" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n "$kLogTailLines" "$log" >&2
  echo "build failed (exit status $status); the whole output is in $log" >&2
  exit "$status"
fi
