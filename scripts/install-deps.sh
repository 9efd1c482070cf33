#!/usr/bin/env bash
# Brings a Debian 12 machine everything the build, the tests and the demo need:
# the i386 architecture, the mingw-w64 i686 cross compiler (posix threads),
# Wine (32- and 64-bit), CMake, Ninja, GoogleTest sources, nlohmann JSON and CLI11
# (header-only, varnctl's argument parser).
# Quiet and quick when everything is already present; fails loudly otherwise.
set -euo pipefail

packages=(
  cmake ninja-build googletest nlohmann-json3-dev libcli11-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 wine64
  # The native sanitizer and fuzzing build (fuzz/): clang with libFuzzer, the 32-bit
  # C/C++ runtime (multilib), OpenSSL's development files (i386 for the harnesses,
  # amd64 for the 64-bit ThreadSanitizer run).
  clang libclang-rt-dev g++-multilib libssl-dev:amd64 libssl-dev:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "install-deps: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
log=$(mktemp)
if ! $SUDO apt-get update -q >"$log" 2>&1; then
  cat "$log" >&2; echo "install-deps: apt-get update failed" >&2; exit 1
fi
if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "install-deps: could not install: ${missing[*]}" >&2
  exit 1
fi
rm -f "$log"
echo "install-deps: done" >&2
