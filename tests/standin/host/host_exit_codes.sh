#!/usr/bin/env bash
# host_exit_codes.sh WINE_RUN BIN_DIR
# dockel_host's exit status tells which step failed.
set -uo pipefail
run="$1"
bin="$2"
host="$bin/dockel_host.exe"
fail=0
expect() {
  local want="$1"; shift
  "$run" "$host" "$@" >/dev/null 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: dockel_host $* exited $got, expected $want" >&2
    fail=1
  fi
}
expect 0 --run-seconds 1
expect 2 --bogus
expect 3 --plugin 'C:\no\such\plugin.dll' --run-seconds 1
expect 4 --plugin 'C:\windows\system32\version.dll' --run-seconds 1
# No library locations are registered for this namespace: start-up loading fails.
expect 5 --namespace HostTestUnregistered --run-seconds 1
exit $fail
