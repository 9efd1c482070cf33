#!/usr/bin/env bash
# Native sanitizer checks of the portable core (fuzz/README.md): builds fuzz/ with clang
# into build-fuzz/, runs the scheduler's unit test under AddressSanitizer (32-bit) and
# ThreadSanitizer (64-bit), replays every harness's seeds and regression inputs, then
# fuzzes each harness for a bounded time, all harnesses at once.
# Usage: scripts/fuzz-native.sh [--seconds N] [--fork J] [--keep-going] [harness ...]
#   --seconds N   fuzzing time per harness (default 30)
#   --fork J      J fuzzing processes per harness (libFuzzer -fork), for long runs
#   --keep-going  a finding does not end a harness's run (implies --fork 1 at least);
#                 every distinct one is kept
#   harness       run only these (e.g. vault_document_fuzzer); default all
# Exits non-zero on any finding; findings are kept in build-fuzz/findings/. The corpus
# each run grows is kept in build-fuzz/corpus/ and used again by the next run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=30
fork=0
keepGoing=0
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --fork) fork="$2"; shift 2 ;;
    --keep-going) keepGoing=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
all=(request_body_fuzzer encoding_fuzzer vault_document_fuzzer host_matcher_fuzzer qr_sync_fuzzer
     storage_file_fuzzer)
[ ${#harnesses[@]} -eq 0 ] && harnesses=("${all[@]}")

"$root/scripts/install-deps.sh"
mkdir -p "$build"
if ! { cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$build"; } >"$build/build.log" 2>&1; then
  tail -n 30 "$build/build.log" >&2
  echo "fuzz-native: the native build failed (log $build/build.log)" >&2
  exit 1
fi

export ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
logs="$build/logs"
findings="$build/findings"
mkdir -p "$logs" "$findings"
# A finding is reported by the run that made it; an older one was reported already.
for h in "${harnesses[@]}"; do rm -f "$findings/$h"-*; done
status=0

for test in task_scheduler_test_asan task_scheduler_test_tsan; do
  [ -x "$build/$test" ] || continue
  if "$build/$test" >"$logs/$test.log" 2>&1; then
    echo "fuzz-native: $test: $(grep -E '^\[  PASSED  \]' "$logs/$test.log")"
  else
    echo "fuzz-native: $test FAILED (log $logs/$test.log):" >&2
    grep -E 'ERROR|WARNING: ThreadSanitizer|runtime error|FAILED|SUMMARY' "$logs/$test.log" | head -20 >&2 || true
    status=1
  fi
done

# Seeds and regression inputs first: each must pass as it is. The seeds run as one
# batch, each regression input (one fault found before) on its own, so that every one
# that fails again is named.
replay() {
  local h="$1" name="$2"
  shift 2
  if ! ("$build/$h" -runs=0 "$@" >"$logs/$h.$name.log" 2>&1) 2>/dev/null; then
    echo "fuzz-native: $h fails on $name (log $logs/$h.$name.log):" >&2
    grep -E 'property broken|runtime error|ERROR: (Address|libFuzzer|Undefined)|what\(\)' \
      "$logs/$h.$name.log" | head -3 >&2 || true
    status=1
  fi
}
for h in "${harnesses[@]}"; do
  [ -d "$root/fuzz/corpus/$h" ] && replay "$h" seeds "$root/fuzz/corpus/$h"/*
  if [ -d "$root/fuzz/regressions/$h" ]; then
    for input in "$root/fuzz/regressions/$h"/*; do replay "$h" "$(basename "$input")" "$input"; done
  fi
done

dict="$build/fuzz.dict"
cat "$root/fuzz/dict/"*.dict >"$dict"
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1
           -dict="$dict" -artifact_prefix="$findings/$h-")
  if [ "$keepGoing" -eq 1 ]; then
    options+=(-fork="$(( fork > 0 ? fork : 1 ))" -ignore_crashes=1)
  elif [ "$fork" -gt 0 ]; then
    options+=(-fork="$fork")
  fi
  ("$build/$h" "${options[@]}" "$build/corpus/$h" "$root/fuzz/corpus/$h" >"$logs/$h.log" 2>&1) 2>/dev/null &
  pids+=($!)
done
printf '%-24s %12s %8s %8s %s\n' harness executions cov corpus findings
for i in "${!harnesses[@]}"; do
  h="${harnesses[$i]}"
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$logs/$h.log"
  runs=$(grep -oE 'stat::number_executed_units: [0-9]+' "$log" | awk '{s+=$2} END {print s+0}' || true)
  if [ "${runs:-0}" = 0 ]; then
    runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  fi
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}' || true)
  corpus=$(find "$build/corpus/$h" -type f | wc -l)
  found=$(find "$findings" -name "$h-*" -type f | wc -l)
  printf '%-24s %12s %8s %8s %s\n' "$h" "${runs:-?}" "${cov:-?}" "$corpus" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz-native: $h found a fault (log $log):" >&2
    grep -E 'property broken|runtime error|ERROR: (Address|libFuzzer|Undefined)|what\(\)|Test unit written' "$log" | head -8 >&2 || true
    status=1
  fi
done
exit "$status"
