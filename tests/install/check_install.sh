#!/usr/bin/env bash
# check_install.sh BUILD_DIR VERSION WINDRES OBJDUMP OBJCOPY
# The distributable build as a user gets it. `cmake --install --strip` into a fresh folder
# gives exactly the expected files; every exe and DLL is stripped, links its debug file in
# BUILD_DIR/debug (name and CRC) and carries a version resource of VERSION naming itself;
# the plug-in stays under 2 MB; the package's README, LICENSE and NOTICE are its own (no
# word of the source tree, the third-party licences present); register-standins.cmd and
# the three browsers' manifests (native-messaging manifests of "qnvarn") are there.
# CPack's zip holds the same files in one folder and stays under 8 MB.
set -euo pipefail
build="$1"
version="$2"
windres="$3"
objdump="$4"
objcopy="$5"
fail() { echo "FAIL: $*" >&2; exit 1; }

readonly kPluginLimit=$((2 * 1024 * 1024))
readonly kZipLimit=$((8 * 1024 * 1024))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

binaries="VarnApiPlugin_32.dll
dockel_host.exe
qn_orb_client_auth_32.dll
qn_orb_ipc_32.dll
qn_orb_velda_32.dll
qn_varnlib_32.dll
varn_app_standin.exe
varnctl.exe"
manifests="app.tarn-chrome.json
app.tarn-edge.json
app.tarn-firefox.json"
expected="$(LC_ALL=C sort <<<"$binaries
$manifests
LICENSE
NOTICE
README.md
register-standins.cmd")"

install="$work/install"
cmake --install "$build" --prefix "$install" --strip >/dev/null
installed="$(cd "$install" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
[ "$installed" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed") || true)"

plugin_size=$(stat -c %s "$install/VarnApiPlugin_32.dll")
[ "$plugin_size" -lt "$kPluginLimit" ] || fail "VarnApiPlugin_32.dll is $plugin_size bytes, not under $kPluginLimit"

IFS=. read -r major minor patch <<<"$version"
numbers="${major}, ${minor:-0}, ${patch:-0}, 0"
text="${major}.${minor:-0}.${patch:-0}.0"
while read -r file; do
  binary="$install/$file"
  # Stripped: no debug section left, only the link to the debug file kept in the build.
  sections="$("$objdump" -h "$binary")"
  if grep -q ' \.debug_' <<<"$sections"; then fail "$file still holds debug sections"; fi
  debug="$build/debug/$file.debug"
  [ -f "$debug" ] || fail "no debug file $debug"
  grep -q ' \.debug_info' <<<"$("$objdump" -h "$debug")" || fail "$debug holds no .debug_info"
  # .gnu_debuglink: the debug file's name, NUL-padded to 4 bytes, then its CRC-32.
  "$objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$binary" "$work/scratch" 2>/dev/null ||
    fail "$file has no .gnu_debuglink"
  python3 - "$work/debuglink" "$debug" <<'PY' || fail "$file does not link its debug file"
import os, sys, zlib
link, debug = sys.argv[1:]
data = open(link, "rb").read()
name = data.split(b"\0", 1)[0].decode()
crc = int.from_bytes(data[-4:], "little")
actual = zlib.crc32(open(debug, "rb").read())
if name != os.path.basename(debug) or crc != actual:
    sys.exit(f"the link names {name} (CRC {crc:08x}); {os.path.basename(debug)} has CRC {actual:08x}")
PY
  # The version resource as the resource compiler reads it back.
  resource="$("$windres" -J coff -O rc -i "$binary")" || fail "$file has no resources"
  case "$file" in
    *.exe) type=0x1 ;;
    *.dll) type=0x2 ;;
  esac
  for line in "^ FILEVERSION ${numbers}\$" "^ PRODUCTVERSION ${numbers}\$" "^ FILETYPE ${type}\$" \
      "VALUE \"FileVersion\", \"${text}\"" "VALUE \"ProductVersion\", \"${text}\"" \
      "VALUE \"ProductName\", \"Varn\"" "VALUE \"CompanyName\", \"Quillon\"" \
      "VALUE \"OriginalFilename\", \"${file}\"" "VALUE \"InternalName\", \"${file%.*}\"" \
      "VALUE \"FileDescription\", \"[^\"]\{10,\}\""; do
    grep -q "$line" <<<"$resource" || fail "$file: the version resource has no line matching '$line'"
  done
done <<<"$binaries"

# The package speaks to the person who unpacks it, not to a developer of the source tree.
readme="$install/README.md"
grep -q "^# .* ${version}\$" "$readme" || fail "README.md does not name version $version"
for word in 'scripts/' 'build/' 'wine-run' 'CMake' 'cmake' 'register-standins.sh'; do
  if grep -q -F "$word" "$readme"; then fail "README.md speaks of the source tree: '$word'"; fi
done
while read -r file; do
  grep -q -F "\`$file\`" "$readme" || fail "README.md does not say what $file is"
done <<<"$expected"
for section in 'Register the stand-ins' 'Run the host' 'varnctl' 'Read the log' 'varnctl status'; do
  grep -q "^## .*$section" "$readme" || fail "README.md has no section on '$section'"
done
notice="$install/NOTICE"
for passage in 'Copyright: 2013-2022 Niels Lohmann' 'Permission is hereby granted, free of charge' \
    'developed by Henry Schreiner' 'Neither the name of the University nor the names' \
    'License: ZPL-2.1' 'Files: mingw-w64-crt/' 'Files: mingw-w64-libraries/winpthreads/*' \
    'GCC RUNTIME LIBRARY EXCEPTION' 'GoogleTest, with which the project is tested, is not shipped'; do
  grep -q -F "$passage" "$notice" || fail "NOTICE lacks '$passage'"
done
grep -q 'Copyright (c) [0-9]* Quillon' "$install/LICENSE" || fail "LICENSE names no copyright holder"
# The manifests the registrations name: JSON objects for the host "qnvarn", each in the
# form its browser reads (Firefox by extension ids, Chrome and Edge by origins).
while read -r manifest; do
  python3 - "$install/$manifest" <<'PY' || fail "$manifest is not a native-messaging manifest of qnvarn"
import json, sys
path = sys.argv[1]
manifest = json.load(open(path, encoding="utf-8"))
allowed = "allowed_extensions" if path.endswith("firefox.json") else "allowed_origins"
assert manifest["name"] == "qnvarn" and manifest["type"] == "stdio", manifest
assert manifest["path"] and isinstance(manifest[allowed], list) and manifest[allowed], manifest
PY
done <<<"$manifests"

script="$install/register-standins.cmd"
grep -q 'reg add "%key%\\ORB\\DelayLoad"' "$script" || fail "register-standins.cmd writes no delay-load key"
grep -q '%~dp0' "$script" || fail "register-standins.cmd does not work from its own folder"

# The zip: the same files inside one top folder named after the version, stripped as well.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
zip="$work/package/VarnApiPlugin-${version}-win32.zip"
[ -f "$zip" ] || fail "no $zip"
zip_size=$(stat -c %s "$zip")
[ "$zip_size" -lt "$kZipLimit" ] || fail "the zip is $zip_size bytes, not under $kZipLimit"
top="VarnApiPlugin-${version}-win32"
listed="$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)"
[ "$listed" = "$(sed "s|^|$top/|" <<<"$expected")" ] || fail "zip holds:
$listed"
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
cmp -s "$work/unzipped/$top/VarnApiPlugin_32.dll" "$install/VarnApiPlugin_32.dll" ||
  fail "the zip's plug-in is not the stripped one of cmake --install --strip"
echo "ok: $(wc -l <<<"$installed") files, version $text, plug-in $plugin_size bytes," \
  "installed $(du -sb "$install" | cut -f1) bytes, $(basename "$zip") $zip_size bytes"
