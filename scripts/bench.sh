#!/usr/bin/env bash
# Builds, then runs every benchmark of bench/ under Wine with a fresh wineserver and
# prints their figures as one Markdown table, headed by the date and the machine.
# Each figure has its value, its baseline measured in the same run, the ratio, the
# target and whether it holds. What the benchmarks say besides their rows goes to
# build/bench/<name>.log. Benchmarks are not tests: nothing here fails on a figure.
# Usage: scripts/bench.sh [--quick]    (--quick: fewer and shorter IPC rounds)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
ipc_args=(--seconds 2 --rounds 7)
startup_args=(--rounds 9)
if [ "${1:-}" = "--quick" ]; then
  ipc_args=(--seconds 1 --rounds 3)
  startup_args=(--rounds 3)
fi
"$root/scripts/build.sh" >/dev/null
logs="$build/bench"
mkdir -p "$logs"

# A fresh wineserver, so that no earlier run's processes or caches share the machine.
"$build/wine-prefix.sh" down
"$build/wine-prefix.sh" up

cpu="$(LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
echo "Benchmarks of $(git -C "$root" describe --always --dirty 2>/dev/null || echo "this tree"), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(uname -n), ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr), $(wine --version 2>/dev/null || echo wine)"
echo
echo "| figure | value | baseline | ratio | target | holds |"
echo "|---|---|---|---|---|---|"
status=0
run() {
  local name="$1"
  shift
  # Only the rows reach the table; a benchmark that fails still shows what it printed.
  if ! "$build/wine-run.sh" "$build/bin/$name.exe" "$@" >"$logs/$name.rows" 2>"$logs/$name.log"; then
    echo "| $name did not finish, see ${logs#$root/}/$name.log | — | — | — | — | **no** |"
    status=1
  fi
  grep '^|' "$logs/$name.rows" || true
}
run ipc_bench "${ipc_args[@]}"
run logging_bench
run plugin_scaling_bench
run startup_bench "${startup_args[@]}"
"$build/wine-prefix.sh" down
exit $status
