#!/usr/bin/env bash
# The demo: builds what is needed, starts the plug-in host stand-in with the plug-in
# under Wine, lets it serve for a moment, then stops it with Ctrl+C as a user would and
# shows what the plug-in did.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
ns="${VARN_DEMO_NAMESPACE:-default}"
"$root/scripts/build.sh" >/dev/null
"$build/wine-prefix.sh" up
"$root/scripts/register-standins.sh" "$ns"
run="$build/wine-run.sh"
bin="$build/bin"

step() { printf '\n== %s\n' "$*"; }

step "starting dockel_host.exe with VarnApiPlugin_32.dll (namespace \"$ns\")"
"$run" "$bin/dockel_host.exe" --namespace "$ns" &
host=$!
trap 'kill -INT $host 2>/dev/null || true' EXIT
sleep 2

step "stopping the host (Ctrl+C)"
kill -INT "$host"
status=0
wait "$host" || status=$?
trap - EXIT
step "dockel_host exited with status $status"
"$build/wine-prefix.sh" down
exit "$status"
