#!/usr/bin/env bash
# run_installed.sh BUILD_DIR
# The unpacked folder runs on its own: after `cmake --install --strip` into a fresh folder,
# its register-standins.cmd (run under Wine in the build's prefix, for a namespace of this
# test's own) points the delay-load key at the folder's stand-ins and the installation
# path at the folder; then the folder's host starts the plug-in, the folder's varnctl is
# admitted and answered, `varnctl status` sees the installation path and the channel, and
# the host ends its timed run with status 0 (without the registration it exits 5).
# Everything the run leaves in the prefix (registry keys, log and storage folders) goes.
set -euo pipefail
build="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
readonly kRunSeconds=20
readonly kAnswerTries=100

run="$build/wine-run.sh"
prefix="$build/wineprefix"
ns="InstallRun_$$"
work="$(mktemp -d)"
install="$work/VarnApiPlugin"
windows_install="Z:$(echo "$install" | sed 's|/|\\|g')"
host_pid=
wreg() { "$run" reg "$@" </dev/null >/dev/null 2>&1; }
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  wreg delete "HKLM\\SOFTWARE\\Quillon\\RB\\$ns" /f /reg:32 || true
  wreg delete "HKCU\\Software\\Quillon\\OrbVeldaStandin\\$ns" /f || true
  wreg delete "HKCU\\Software\\Quillon\\OrbClientAuthStandin\\$ns" /f || true
  rm -rf "$prefix/drive_c/ProgramData/Quillon/RB/$ns" "$prefix"/drive_c/users/*/AppData/Local/Quillon/RB/"$ns"
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$install" --strip >/dev/null

registered="$("$run" cmd /c "$windows_install\\register-standins.cmd" "$ns" </dev/null 2>&1)" ||
  fail "register-standins.cmd failed: $registered"
keys="$("$run" reg query "HKLM\\SOFTWARE\\Quillon\\RB\\$ns" /s /reg:32 </dev/null 2>&1 | tr -d '\r')"
for library in qn_orb_ipc_32.dll qn_varnlib_32.dll qn_orb_velda_32.dll qn_orb_client_auth_32.dll; do
  grep -q -F "$library    REG_SZ    $windows_install\\$library" <<<"$keys" ||
    fail "the delay-load key does not name $windows_install\\$library:
$keys"
done
grep -q -F "InstallPath    REG_SZ    $windows_install\\" <<<"$keys" || fail "no installation path:
$keys"

"$run" "$install/dockel_host.exe" --namespace "$ns" --run-seconds "$kRunSeconds" </dev/null >"$work/host.out" 2>&1 &
host_pid=$!
answer=
for _ in $(seq 1 "$kAnswerTries"); do
  kill -0 "$host_pid" 2>/dev/null || break
  # 999 is no request: an admitted client is answered 3, one outside the installation 6.
  answer="$("$run" "$install/varnctl.exe" --namespace "$ns" send 999 </dev/null 2>&1 | tr -d '\r')" || true
  [ "$answer" = "status 3" ] && break
  sleep 0.2
done
[ "$answer" = "status 3" ] || fail "the installed varnctl was not answered 3 (last: '$answer'); host: $(cat "$work/host.out")"

status_out="$("$run" "$install/varnctl.exe" --namespace "$ns" status </dev/null 2>&1 | tr -d '\r')" || true
grep -q -F "install path: $windows_install\\" <<<"$status_out" || fail "varnctl status does not see the installation:
$status_out"
grep -q "^channel: .* answers" <<<"$status_out" || fail "varnctl status does not see the plug-in answer:
$status_out"

host_status=0
wait "$host_pid" || host_status=$?
host_pid=
[ "$host_status" -eq 0 ] || fail "the installed host exited $host_status: $(cat "$work/host.out")"
echo "ok: $ns registered from $windows_install, varnctl answered, host exited 0"
