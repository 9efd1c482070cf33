#!/usr/bin/env bash
# check_install.sh BUILD_DIR VERSION WINDRES
# The distributable build as a user gets it: `cmake --install` into a fresh folder gives
# exactly the expected files, the plug-in's version resource carries VERSION (numbers
# and texts), and CPack's zip holds the same files in one folder.
set -euo pipefail
build="$1"
version="$2"
windres="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

expected="README.md
VarnApiPlugin_32.dll
dockel_host.exe
qn_orb_client_auth_32.dll
qn_orb_ipc_32.dll
qn_orb_velda_32.dll
qn_varnlib_32.dll
varn_app_standin.exe
varnctl.exe"

cmake --install "$build" --prefix "$work/install" >/dev/null
installed="$(cd "$work/install" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
[ "$installed" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed") || true)"

# The version resource as the resource compiler reads it back from the DLL.
resource="$("$windres" -J coff -O rc -i "$work/install/VarnApiPlugin_32.dll")"
IFS=. read -r major minor patch <<<"$version"
numbers="${major}, ${minor:-0}, ${patch:-0}, 0"
text="${major}.${minor:-0}.${patch:-0}.0"
grep -q "^ FILEVERSION ${numbers}\$" <<<"$resource" || fail "FILEVERSION is not $numbers"
grep -q "^ PRODUCTVERSION ${numbers}\$" <<<"$resource" || fail "PRODUCTVERSION is not $numbers"
grep -q "VALUE \"FileVersion\", \"${text}\"" <<<"$resource" || fail "FileVersion text is not $text"
grep -q "VALUE \"ProductVersion\", \"${text}\"" <<<"$resource" || fail "ProductVersion text is not $text"

# The zip: the same files inside one top folder named after the version.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
zip="$work/package/VarnApiPlugin-${version}-win32.zip"
[ -f "$zip" ] || fail "no $zip"
top="VarnApiPlugin-${version}-win32"
listed="$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)"
[ "$listed" = "$(sed "s|^|$top/|" <<<"$expected")" ] || fail "zip holds:
$listed"
echo "ok: $(wc -l <<<"$installed") files, version $text, $(basename "$zip")"
