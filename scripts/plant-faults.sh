#!/usr/bin/env bash
# Plants small faults in the source one at a time, rebuilds, runs the tests that should
# notice, puts the source back and reports which faults no test caught.
#
# Usage: scripts/plant-faults.sh [--all] [--list FILE] [NAME ...]
#   --list FILE  the faults to plant (default: scripts/faults.txt, its format is described
#                at its top)
#   --all        run the whole suite for each fault instead of the fault's own tests
#   NAME ...     plant only the faults of these names
# Prints one line per fault: "caught", "SURVIVED" (every test passed with the fault in
# place), "no-build" (the change does not compile) or "not-found" (the text to replace is
# not in the file exactly once). Exits non-zero when a fault survived or was not found.
# The source is restored after each fault, also when the script is interrupted; the
# build is brought back to the unchanged source at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
list="$root/scripts/faults.txt"
all=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1 ;;
    --list) shift; list="$1" ;;
    *) names+=("$1") ;;
  esac
  shift
done

backup="$(mktemp -d)"
planted=""
restore() {
  if [ -n "$planted" ]; then
    cp "$backup/original" "$root/$planted"
    planted=""
  fi
}
trap 'restore; rm -rf "$backup"' EXIT
trap 'exit 130' INT TERM

# One fault per line on stdout: name, file, tests, find and replace, separated by the
# unit separator (find and replace keep "\n" for a line break).
records() {
  python3 - "$list" <<'EOF'
import sys
faults, current = [], None
for raw in open(sys.argv[1], encoding="utf-8"):
    line = raw.rstrip("\n")
    if line.startswith("== "):
        current = {"name": line[3:].strip()}
        faults.append(current)
    elif current is not None and ": " in line and not line.startswith("#"):
        key, value = line.split(": ", 1)
        if key in ("file", "tests", "find", "replace"):
            current[key] = value
for f in faults:
    missing = [k for k in ("file", "tests", "find", "replace") if k not in f]
    if missing:
        sys.exit("fault %s lacks %s" % (f["name"], ", ".join(missing)))
    print("\x1f".join(f[k] for k in ("name", "file", "tests", "find", "replace")))
EOF
}

# Replaces the one occurrence of $2 in file $1 by $3; fails when it is not there once.
apply() {
  python3 - "$@" <<'EOF'
import sys
path, find, replace = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
text = open(path, encoding="utf-8").read()
if text.count(find) != 1:
    sys.exit(1)
open(path, "w", encoding="utf-8").write(text.replace(find, replace, 1))
EOF
}

survivors=0
while IFS=$'\x1f' read -r name file tests find replace; do
  if [ ${#names[@]} -gt 0 ] && [[ ! " ${names[*]} " == *" $name "* ]]; then continue; fi
  cp "$root/$file" "$backup/original"
  planted="$file"
  if ! apply "$root/$file" "$find" "$replace"; then
    restore
    echo "not-found  $name ($file)"
    survivors=$((survivors + 1))
    continue
  fi
  if ! "$root/scripts/build.sh" >"$backup/build.log" 2>&1; then
    restore
    echo "no-build   $name"
    continue
  fi
  filter=(-R "$tests")
  [ "$all" = 1 ] && filter=()
  if ctest --test-dir "$build" -j "$(nproc)" "${filter[@]}" >"$backup/test.log" 2>&1; then
    echo "SURVIVED   $name ($file; tests: $tests)"
    survivors=$((survivors + 1))
  else
    echo "caught     $name by: $(grep -oE '[0-9]+ - [^ ]+ \((Failed|Timeout)\)' "$backup/test.log" \
      | sed -E 's/^[0-9]+ - //; s/ \((Failed|Timeout)\)//' | tr '\n' ' ')"
  fi
  restore
done < <(records)

"$root/scripts/build.sh" >/dev/null
exit $((survivors > 0))
