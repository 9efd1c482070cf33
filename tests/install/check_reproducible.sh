#!/usr/bin/env bash
# check_reproducible.sh SOURCE_DIR BUILD_DIR TOOLCHAIN_FILE OBJDUMP [BUILD_TYPE [CMAKE_ARG...]]
# The same sources built in a second folder, at another path and another time, give the
# same plug-in bytes as BUILD_DIR/bin: no time stamp, no build path, no order that
# depends on the folder. Only the plug-in's own targets are built in the second folder.
# On a difference it names the PE sections whose contents differ.
set -euo pipefail
source_dir="$1"
build="$2"
toolchain="$3"
objdump="$4"
build_type="${5:-}"
# The remaining arguments configure the second folder like BUILD_DIR (e.g. -DVARN_CHECKED=ON).
shift "$(( $# < 5 ? $# : 5 ))"
fail() { echo "FAIL: $*" >&2; exit 1; }
readonly kJobs=4
readonly kPlugin=VarnApiPlugin_32.dll

first="$build/bin/$kPlugin"
[ -f "$first" ] || fail "no $first: build first"
# A folder of another name and depth than BUILD_DIR, so any path that leaks shows.
second="$(mktemp -d "${TMPDIR:-/tmp}/varn-reproducible-second-build.XXXXXX")"
trap 'rm -rf "$second"' EXIT

cmake -S "$source_dir" -B "$second" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  ${build_type:+-DCMAKE_BUILD_TYPE="$build_type"} "$@" >"$second.configure.log" 2>&1 ||
  { cat "$second.configure.log" >&2; fail "configuring the second folder failed"; }
rm -f "$second.configure.log"
cmake --build "$second" --target VarnApiPlugin_32 -j "$kJobs" >"$second/build.log" 2>&1 ||
  { tail -n 40 "$second/build.log" >&2; fail "building the second folder failed"; }

if ! cmp -s "$first" "$second/bin/$kPlugin"; then
  sections="$("$objdump" -h "$first" | awk '$2 ~ /^\./ {print $2}')"
  differing=
  for section in $sections; do
    if ! cmp -s <("$objdump" -s -j "$section" "$first" | tail -n +4) \
                <("$objdump" -s -j "$section" "$second/bin/$kPlugin" | tail -n +4); then
      differing="$differing $section"
    fi
  done
  fail "$kPlugin differs between $build and $second (sections:${differing:- none, the headers})"
fi
echo "ok: $kPlugin is the same $(stat -c %s "$first") bytes in both folders"
