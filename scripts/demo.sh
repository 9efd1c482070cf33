#!/usr/bin/env bash
# The demo: builds what is needed, registers the stand-in libraries and the install
# folder for a namespace, starts the plug-in host stand-in with the plug-in under Wine,
# has varnctl talk to the running plug-in (once from inside the install folder, once
# from a copy outside it), stops the host with Ctrl+C as a user would and shows the
# plug-in's log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
ns="${VARN_DEMO_NAMESPACE:-default}"
"$root/scripts/build.sh" >/dev/null
"$build/wine-prefix.sh" up
run="$build/wine-run.sh"
bin="$build/bin"
windows_bin="Z:$(echo "$bin" | sed 's|/|\\|g')"
rb_key="HKLM\\SOFTWARE\\Quillon\\RB\\$ns"
component_log_key="HKLM\\SOFTWARE\\Quillon\\ORB\\Logging\\TARN\\VarnApiPlugin"
# The standard installations log below the root without the namespace segment.
case "$ns" in
  default|zolo_default|mabret_default) log_dir="Quillon/Log/TARN" ;;
  *) log_dir="Quillon/RB/$ns/Log/TARN" ;;
esac
log_file="$build/wineprefix/drive_c/ProgramData/$log_dir/VarnApiPlugin.log"
outside="$build/demo-outside"

step() { printf '\n== %s\n' "$*"; }
reg() { "$run" reg "$@" </dev/null >/dev/null; }

step "registering the stand-ins and the install folder for namespace \"$ns\""
"$root/scripts/register-standins.sh" "$ns"
reg add "$rb_key\\Ambrel" /v InstallPath /t REG_SZ /d "$windows_bin" /f /reg:32
echo "InstallPath = $windows_bin"
# Debug level for this run, so the log also shows where each library was loaded from.
reg add "$component_log_key" /v LogLevel /t REG_DWORD /d 5 /f /reg:64
rm -f "$log_file"

step "starting dockel_host.exe with VarnApiPlugin_32.dll"
"$run" "$bin/dockel_host.exe" --namespace "$ns" &
host=$!
cleanup() {
  kill -INT "$host" 2>/dev/null || true
  reg delete "$component_log_key" /v LogLevel /f /reg:64 || true
  rm -rf "$outside"
}
trap cleanup EXIT

varnctl() { "$run" "$1" --namespace "$ns" send "${@:2}"; }
# The plug-in serves once the host has initialised it.
for _ in $(seq 1 50); do
  varnctl "$bin/varnctl.exe" 999 >/dev/null 2>&1 && break
  sleep 0.2
done

step "varnctl from inside the install folder: request 999 (no such request: status 3)"
varnctl "$bin/varnctl.exe" 999 '{"1":"demo"}'

step "a copy of varnctl outside the install folder: refused (status 6)"
mkdir -p "$outside"
cp "$bin/varnctl.exe" "$bin/qn_orb_ipc_32.dll" "$outside/"
varnctl "$outside/varnctl.exe" 999 '{"1":"demo"}'

step "stopping the host (Ctrl+C)"
kill -INT "$host"
status=0
wait "$host" || status=$?
trap - EXIT
cleanup
step "dockel_host exited with status $status; the plug-in's log ($log_file):"
cat "$log_file" 2>/dev/null || echo "(no log file)"
"$build/wine-prefix.sh" down
exit "$status"
