#!/usr/bin/env bash
# check_plugin_binary.sh OBJDUMP DLL
# The plug-in binary as the host sees it: PE32 for i386, exactly one export named
# _DockelPluginCreateContext@8, ordinary imports only from Windows system DLLs, delayed
# imports only of the product's libraries, no test switch's name, and a VERSIONINFO
# resource.
set -euo pipefail
objdump="$1"
dll="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

headers="$("$objdump" -p "$dll")"
grep -q "file format pei-i386" <<<"$headers" || fail "not a PE32 i386 image"

exports="$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF; next} on{exit}' <<<"$headers")"
[ "$exports" = "_DockelPluginCreateContext@8" ] || fail "exports are: [$exports]"

system_dlls='^(kernel32|advapi32|bcrypt|msvcrt|user32|shell32|ole32|oleaut32|userenv|shlwapi|ntdll|crypt32|secur32|ws2_32|version|wtsapi32)\.dll$'
product_dlls='^(qn_orb_ipc_32|qn_varnlib_32|qn_orb_velda_32|qn_orb_client_auth_32)\.dll$'
imports="$(awk '/^The Import Tables/{on=1} /^The Delay Import Tables/{on=0} on && /DLL Name:/{print tolower($3)}' <<<"$headers")"
delayed="$(awk '/^The Delay Import Tables/{on=1} on && /DLL Name:/{print tolower($3)}' <<<"$headers")"
for name in $imports; do
  [[ "$name" =~ $system_dlls ]] || fail "imports non-system DLL $name"
done
for name in $delayed; do
  [[ "$name" =~ $product_dlls ]] || fail "delay-imports unexpected DLL $name"
done
[ -n "$imports" ] || fail "no import table found"
# mingw's delay-import descriptors live in the data section rather than the PE delay
# directory, so the product libraries show up as names in the image, never as imports.
for name in qn_orb_ipc_32.dll qn_varnlib_32.dll qn_orb_velda_32.dll; do
  LC_ALL=C grep -aq "$name" "$dll" || fail "no delayed import of $name"
done

# Nothing shipped reads a test switch: no test variable's name, narrow or UTF-16, is in
# the image (the plug-in's test seams are set in-process, by tests only).
"$(dirname "$0")/check_no_test_switch.sh" "$dll" >/dev/null

# VERSIONINFO strings are UTF-16 in the resource section.
iconv -f UTF-16LE -t UTF-8 <"$dll" 2>/dev/null | grep -aq "FileDescription" || \
  LC_ALL=C grep -aq "F.i.l.e.D.e.s.c.r.i.p.t.i.o.n" "$dll" || fail "no VERSIONINFO FileDescription"
LC_ALL=C grep -aq "P.r.o.d.u.c.t.V.e.r.s.i.o.n" "$dll" || fail "no VERSIONINFO ProductVersion"
echo "ok: one export, imports: $(echo $imports), delayed: $(echo $delayed)"
