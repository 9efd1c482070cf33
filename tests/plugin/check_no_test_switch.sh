#!/usr/bin/env bash
# check_no_test_switch.sh [--control BINARY] BINARY...
# Nothing shipped reads a test switch: no BINARY holds, narrow or UTF-16, the beginning of
# a test switch's name: VARN_TEST_ (the tests' variables, which test binaries hand to the
# in-process seams) or QN_VARNLIB_STANDIN_ (the vault stand-in's, whose failure key is
# set through its seam). The control, a test build that does read such a variable, must
# be found holding one: that shows the search finds what it looks for.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

prefixes=(VARN_TEST_ QN_VARNLIB_STANDIN_)

# The first prefix that `file` holds, narrow or UTF-16; nothing when it holds none.
held_prefix() {
  local file="$1" prefix wide
  for prefix in "${prefixes[@]}"; do
    wide="$(sed 's/./&\\x00/g' <<<"$prefix")"
    if LC_ALL=C grep -aq "$prefix" "$file" || LC_ALL=C grep -aqP "$wide" "$file"; then
      echo "$prefix"
      return
    fi
  done
}

control=""
if [ "${1:-}" = "--control" ]; then
  control="$2"
  shift 2
fi
[ "$#" -gt 0 ] || fail "no binary to check"

if [ -n "$control" ]; then
  [ -f "$control" ] || fail "control $control missing"
  [ -n "$(held_prefix "$control")" ] || fail "the control $control shows no test switch's name"
fi
for file in "$@"; do
  [ -f "$file" ] || fail "$file missing"
  found="$(held_prefix "$file")"
  [ -z "$found" ] || fail "$(basename "$file") holds the name of a test switch ($found...)"
done
echo "ok: no test switch's name in $# binaries"
