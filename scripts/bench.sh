#!/usr/bin/env bash
# Builds, then runs every benchmark of bench/ under Wine with a fresh wineserver and
# prints their figures as one Markdown table, headed by the date and the machine.
# Each figure has its value, its baseline measured in the same run, the ratio, the
# target and whether it holds. What the benchmarks say besides their rows goes to
# build/bench/<name>.log. Benchmarks are not tests: nothing here fails on a figure.
# The start-up benchmark runs on what ships: the package installed stripped into
# build/bench/shipped, with its baseline plug-in and driver stripped alike.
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
"$root/scripts/build.sh" --log
logs="$build/bench"
mkdir -p "$logs"
shipped="$logs/shipped"
rm -rf "$shipped"
cmake --install "$build" --prefix "$shipped" --strip >"$logs/install.log"
cmake --install "$build" --prefix "$shipped" --strip --component startup_bench >>"$logs/install.log"

# A fresh wineserver, so that no earlier run's processes or caches share the machine. It
# ends every process of the prefix: a host still running there (a demo, a run by hand) is
# named first, so that its end is no surprise.
prefix="$build/wineprefix"
for proc in /proc/[0-9]*; do
  grep -qzxF "WINEPREFIX=$prefix" "$proc/environ" 2>/dev/null || continue
  command_line="$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | sed 's/ *$//')" || continue
  if grep -qi 'dockel_host\.exe' <<<"$command_line"; then
    echo "bench: stopping the host running in $prefix (pid ${proc#/proc/}: $command_line)" >&2
  fi
done
"$build/wine-prefix.sh" down
"$build/wine-prefix.sh" up

cpu="$(LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
echo "Benchmarks of $(git -C "$root" describe --always --dirty 2>/dev/null || echo "this tree"), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $(uname -n), ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr), $(wine --version 2>/dev/null || echo wine)"
echo
echo "| figure | value | baseline | ratio | target | holds |"
echo "|---|---|---|---|---|---|"
status=0
# run FOLDER NAME [ARGS...]: FOLDER/NAME.exe
run() {
  local folder="$1" name="$2"
  shift 2
  # Only the rows reach the table; a benchmark that fails still shows what it printed.
  if ! "$build/wine-run.sh" "$folder/$name.exe" "$@" >"$logs/$name.rows" 2>"$logs/$name.log"; then
    echo "| $name did not finish, see ${logs#$root/}/$name.log | — | — | — | — | **no** |"
    status=1
  fi
  grep '^|' "$logs/$name.rows" || true
}
run "$build/bin" ipc_bench "${ipc_args[@]}"
run "$build/bin" logging_bench
run "$build/bin" plugin_scaling_bench
run "$shipped" startup_bench "${startup_args[@]}"
"$build/wine-prefix.sh" down
exit $status
