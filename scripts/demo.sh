#!/usr/bin/env bash
# The demo: what the plug-in does today, with real processes under Wine.
#  1. builds, registers the stand-in libraries, the install folder and a user profile id
#     for the namespace, and starts the plug-in host stand-in with the plug-in;
#  2. varnctl from inside the install folder is admitted, a copy outside it refused;
#  3. `varnctl status` finds no browser registered; one `varnctl shell` creates the vault
#     with a master password, which registers the product with the three browsers, and
#     subscribes to its events; a second create over the vault is refused (nothing is
#     replaced without --force), and `varnctl status` ends in `ok`;
#  4. sync becomes available when the account record is set (event 2), and a sync code
#     is obtained and entered, with their completions;
#  5. a second shell joins the open vault with its join token; entries are added, listed,
#     read and looked up by address, a password generated and rated, the entries
#     exported to a protected file and imported back;
#  6. a third shell joins and its process is stopped, so its channel hangs; the first
#     shell locks the vault and is answered at once, the second hears event 4 at once,
#     and the third hears it once its process runs again;
#  7. the sessions end, and the plug-in stops by itself (nothing open: no delay), so
#     the host exits on its own; then the plug-in's log of the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
ns="${VARN_DEMO_NAMESPACE:-default}"
"$root/scripts/build.sh" --log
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
work="$build/demo"
outside="$work/outside"
windows_work="Z:$(echo "$work" | sed 's|/|\\|g')"
rm -rf "$work"
mkdir -p "$outside"

step() { printf '\n== %s\n' "$*"; }
reg() { "$run" reg "$@" </dev/null >/dev/null; }
varnctl_send() { "$run" "$1" --namespace "$ns" send "${@:2}"; }

# A varnctl shell fed through a FIFO, its output in a file: start_shell NAME ARGS...
declare -A shell_pid
shell_fds=()
start_shell() {
  local name="$1"
  shift
  mkfifo "$work/$name.in"
  (
    # The other shells' input ends stay with this script only, so each shell sees the
    # end of its input when the script closes it.
    for fd in "${shell_fds[@]}"; do eval "exec $fd>&-"; done
    exec "$run" "$bin/varnctl.exe" --namespace "$ns" shell "$@" <"$work/$name.in" >"$work/$name.out" 2>&1
  ) &
  shell_pid[$name]=$!
  # Held open until finish_shell, so the shell does not see the end of its input.
  eval "exec {fd_$name}>\"$work/$name.in\""
  local fd_var="fd_$name"
  shell_fds+=("${!fd_var}")
}
# type_line NAME LINE REGEX: types one line into the shell, waits for its next line that
# matches REGEX and shows it.
type_line() {
  local name="$1" line="$2" pattern="$3" fd_var="fd_$1" before
  before=$(grep -c "$pattern" "$work/$name.out" || true)
  printf '%s> %s\n' "$name" "$line"
  echo "$line" >&"${!fd_var}"
  wait_for "$name" "$pattern" $((before + 1))
  grep "$pattern" "$work/$name.out" | sed -n "$((before + 1))p" | sed "s/^/$name< /"
}
# send NAME LINE: types one line into the shell and waits for its answer.
send() { type_line "$1" "$2" '^status '; }
# refused NAME LINE: types one line that the shell refuses, and shows the refusal.
refused() { type_line "$1" "$2" '^varnctl: line '; }
# wait_for NAME REGEX [COUNT]: until the shell has printed COUNT lines matching REGEX.
wait_for() {
  local name="$1" pattern="$2" count="${3:-1}"
  for _ in $(seq 1 300); do
    [ "$(grep -c -E "$pattern" "$work/$name.out" || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "demo: $name did not print '$pattern'" >&2
  cat "$work/$name.out" >&2
  return 1
}
# answer NAME: the response line printed after the shell's last status line.
answer() { grep -A1 '^status ' "$work/$1.out" | tail -n 1 | tr -d '\r' | sed "s/^/$1< /"; }
finish_shell() {
  local name="$1" fd_var="fd_$1"
  eval "exec ${!fd_var}>&-"
  local code=0
  wait "${shell_pid[$name]}" || code=$?
  # Input with a refused line fails the run at its end, as a script does.
  echo "$name's shell exited $code"
}

step "registering the stand-ins, the install folder and a profile id for namespace \"$ns\""
"$root/scripts/register-standins.sh" "$ns"
# The manifests the product's installer puts beside the native-messaging host: the
# package's stand-ins.
manifests=(app.tarn-firefox.json app.tarn-chrome.json app.tarn-edge.json)
for manifest in "${manifests[@]}"; do cp "$root/packaging/$manifest" "$bin/$manifest"; done
browser_keys=('HKCU\Software\Mozilla\NativeMessagingHosts\qnvarn'
              'HKCU\Software\Google\Chrome\NativeMessagingHosts\qnvarn'
              'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\qnvarn')
for key in "${browser_keys[@]}"; do reg delete "$key" /f || true; done
account_key="HKCU\\Software\\Quillon\\OrbClientAuthStandin\\$ns"
reg delete "$account_key" /f || true
# Debug level for this run, so the log also shows the notifications sent.
reg add "$component_log_key" /v LogLevel /t REG_DWORD /d 5 /f /reg:64
rm -f "$log_file"

step "starting dockel_host.exe with VarnApiPlugin_32.dll"
"$run" "$bin/dockel_host.exe" --namespace "$ns" &
host=$!
cleanup() {
  kill -INT "$host" 2>/dev/null || true
  for pid in "${shell_pid[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  reg delete "$component_log_key" /v LogLevel /f /reg:64 || true
  for key in "${browser_keys[@]}"; do reg delete "$key" /f || true; done
  for manifest in "${manifests[@]}"; do rm -f "$bin/$manifest"; done
  reg delete "$account_key" /f || true
}
trap cleanup EXIT
# The plug-in serves once the host has initialised it.
for _ in $(seq 1 50); do
  varnctl_send "$bin/varnctl.exe" 999 >/dev/null 2>&1 && break
  sleep 0.2
done

step "varnctl from inside the install folder: request 999 (no such request: status 3)"
varnctl_send "$bin/varnctl.exe" 999 '{"1":"demo"}'
step "varnctl as people expect it: its version, a mistyped command named (exit 1), an answer as JSON"
"$run" "$bin/varnctl.exe" --version
"$run" "$bin/varnctl.exe" --namespace "$ns" sned 999 || echo "(varnctl exited $?)"
varnctl_send "$bin/varnctl.exe" 999 '{"1":"demo"}' --json
"$run" "$bin/varnctl.exe" help statuses | head -n 4
step "a copy of varnctl outside the install folder: refused (status 6)"
cp "$bin/varnctl.exe" "$bin/qn_orb_ipc_32.dll" "$outside/"
varnctl_send "$outside/varnctl.exe" 999 '{"1":"demo"}'

step "varnctl status before any vault: no browser is registered yet (exit 3)"
status_code=0
status_out="$("$run" "$bin/varnctl.exe" --namespace "$ns" status)" || status_code=$?
echo "$status_out"
echo "(varnctl status exited $status_code)"
# Each run starts with a new vault: the one an earlier run left is removed here, since
# create-storage never replaces a valid vault by surprise.
storage_file="$(sed -n 's/^storage file: \(.*\) (present)\r*$/\1/p' <<<"$status_out")"
if [ -n "$storage_file" ]; then
  rm -f "$("$run" winepath -u "$storage_file" </dev/null 2>/dev/null)"
  echo "(removed the vault of an earlier run: $storage_file)"
fi

step "first client: a session, a new vault with a master password, its events"
# The master password comes from a file of the demo's own, never from the command text:
# each "-" in place of a secret takes its next line (here: create-storage, export-entries).
secrets="$work/master-password.txt"
(umask 077; printf '%s\n' "correct horse battery" "correct horse battery" >"$secrets")
start_shell first --session first --secret-file "$windows_work\\master-password.txt"
wait_for first '^session first$'
echo "first< session first"
# The create value is the key derivation's iteration count: 2000 keeps the demo quick.
send first 'create-storage 2000 -'
send first 'is-locked'
send first 'set-notify-callback'
echo "-- a second create over the vault: refused, nothing sent (no console to ask at, no --force)"
refused first 'create-storage 2000 -'
send first 'is-locked'
echo "-- the first vault registered the product with the three browsers:"
for key in "${browser_keys[@]}"; do
  "$run" reg query "$key" /ve </dev/null | tr -d '\r' | sed '/^$/d'
done
echo "-- varnctl status now (exit 0):"
"$run" "$bin/varnctl.exe" --namespace "$ns" status

step "sync: available once the account record is set; a sync code obtained and entered"
send first 'is-sync-enabled'
echo "(setting the account record: base URL and a pair list)"
reg add "$account_key" /v FirstPairs /t REG_MULTI_SZ /d 'client=varn\0region=eu' /f
reg add "$account_key" /v BaseUrl /t REG_SZ /d https://sync.example/v1 /f
wait_for first '^event 2 0$'
echo "first< event 2 0"
send first 'is-sync-enabled'
send first 'get-sync-code 7'
wait_for first '^completion 7 "'
code_line=$(grep '^completion 7 "' "$work/first.out" | head -1 | tr -d '\r')
echo "first< $code_line"
sync_code=$(echo "$code_line" | sed 's/^completion 7 "\([^"]*\)".*/\1/')
send first "enter-sync-code 8 $sync_code"
wait_for first '^completion 8 '
echo "first< $(grep '^completion 8 ' "$work/first.out" | head -1 | tr -d '\r')"

step "the join token of the open vault"
send first 'get-variable EncryptionToken'
token=$(grep -A1 '^status 0' "$work/first.out" | tail -1 | tr -d '\r')
echo "join token: $token"

step "second client: joins the open vault with the join token"
start_shell second --session second --join "$token"
wait_for second '^session second$'
echo "second< session second"
send second 'is-locked'

step "entries: two added, the list, one read, a look-up by address"
send first 'add-entry {"title":"Mail","url":"https://mail.example.com","username":"ann","password":"Tr1cky-Pass"}'
answer first
send first 'add-entry {"title":"Bank","url":"https://bank.example.org","username":"ann","password":"password1"}'
send first 'get-entry-list'
answer first
id=$(grep -o '"id":"[0-9a-f]*"' "$work/first.out" | head -n 1 | cut -d'"' -f4)
send second "get-entry $id"
answer second
send second 'get-entries-by-url https://mail.example.com/login'
answer second

step "a generated password (letters and digits, 20) and its strength"
send first 'generate-random-password 20 true true true false'
generated=$(grep -A1 '^status ' "$work/first.out" | tail -n 1 | tr -d '\r')
answer first
send first "get-password-strength $generated"
answer first

step "an export to a file (protected by the master password) and an import back"
send first "export-entries - '$windows_work\\entries.qnv' 0 0"
answer first
send first "import-entries '$windows_work\\entries.qnv' 0 0"
answer first
send first 'get-info'
answer first

step "a third client that hangs: its process stopped, its channel takes no message"
start_shell third --session third --join "$token"
wait_for third '^session third$'
echo "third< session third"
kill -STOP "${shell_pid[third]}"
echo "(the third client's process is stopped: every message to it waits for the IPC timeout)"

step "first client locks the vault; the second hears event 4 at once, the hung one later"
started=$(date +%s%N)
send first 'close-storage'
wait_for second '^event 4 0$'
echo "second< event 4 0"
send second 'is-locked'
echo "(close answered and event 4 heard in $(( ($(date +%s%N) - started) / 1000000 )) ms, beside the hung client)"
kill -CONT "${shell_pid[third]}"
wait_for third '^event 4 0$'
echo "third< event 4 0 (once its process runs again)"

step "the sessions end; with no vault open the plug-in stops at once"
finish_shell first
finish_shell second
finish_shell third
status=0
wait "$host" || status=$?
trap - EXIT
cleanup
step "dockel_host exited by itself with status $status; the plug-in's log ($log_file):"
cat "$log_file" 2>/dev/null || echo "(no log file)"
echo "(The level-2 line of ServiceEndpointHandler::GetServiceInfo, OrbClientAuthError 6, is"
echo " the account stand-in answering \"no service record\": the demo sets the account record"
echo " only after the start. Sync stays unavailable until it is set; nothing else is affected.)"
"$build/wine-prefix.sh" down
exit "$status"
