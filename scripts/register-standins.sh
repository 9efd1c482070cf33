#!/usr/bin/env bash
# Makes build/bin an installation of a namespace, as the package's register-standins.cmd
# makes its own folder one: points the plug-in's delay-load registry key at the stand-in
# libraries in build/bin, so that the plug-in finds them exactly as it finds the
# product's own, and sets the installation path to build/bin, which admits the clients
# there (varnctl). Writes, in the 32-bit view (the plug-in's view),
# HKLM\SOFTWARE\Quillon\RB\<namespace>\ORB\DelayLoad, one REG_SZ value per library file
# (libraries not built are left unregistered), and ...\<namespace>\Ambrel, InstallPath:
# build/bin with a trailing backslash, as an installer stores it.
# For the namespace "default" it also gives the settings stand-in a user profile id
# ("windows.user.profile.uuid", kept when one is set already), which names the per-user
# folder of the storage file: without it the plug-in does not start.
# Usage: scripts/register-standins.sh [namespace]      (default: "default")
#        scripts/register-standins.sh --remove [namespace]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$root/build}"
remove=0
if [ "${1:-}" = "--remove" ]; then
  remove=1
  shift
fi
namespace="${1:-default}"
key="HKLM\\SOFTWARE\\Quillon\\RB\\$namespace\\ORB\\DelayLoad"
install_key="HKLM\\SOFTWARE\\Quillon\\RB\\$namespace\\Ambrel"
run="$build/wine-run.sh"
[ -x "$run" ] || { echo "register-standins: $run missing; build first (scripts/build.sh)" >&2; exit 1; }

if [ "$remove" -eq 1 ]; then
  "$run" reg delete "$key" /f /reg:32 </dev/null >/dev/null 2>&1 || true
  "$run" reg delete "$install_key" /v InstallPath /f /reg:32 </dev/null >/dev/null 2>&1 || true
  echo "register-standins: removed $key and the installation path"
  # The profile id is left in place: it names where that user's storage file lies.
  exit 0
fi

# Wine maps the Unix root to drive Z:.
windows_bin="Z:$(echo "$build/bin" | sed 's|/|\\|g')"
for library in qn_orb_ipc_32.dll qn_varnlib_32.dll qn_orb_velda_32.dll qn_orb_client_auth_32.dll; do
  if [ ! -f "$build/bin/$library" ]; then
    # An entry left from an earlier build would name a file that is gone.
    "$run" reg delete "$key" /v "$library" /f /reg:32 </dev/null >/dev/null 2>&1 || true
    echo "register-standins: $library not built, not registered" >&2
    continue
  fi
  "$run" reg add "$key" /v "$library" /t REG_SZ /d "$windows_bin\\$library" /f /reg:32 \
    </dev/null >/dev/null
  echo "register-standins: $library -> $windows_bin\\$library"
done

# The plug-in appends file names to the installation path: it ends with a backslash.
"$run" reg add "$install_key" /v InstallPath /t REG_SZ /d "$windows_bin\\" /f /reg:32 \
  </dev/null >/dev/null
echo "register-standins: InstallPath of \"$namespace\" -> $windows_bin\\"

if [ "$namespace" = "default" ]; then
  settings='HKCU\Software\Quillon\OrbVeldaStandin\default'
  if ! "$run" reg query "$settings" /v windows.user.profile.uuid </dev/null >/dev/null 2>&1; then
    "$run" reg add "$settings" /v windows.user.profile.uuid /t REG_SZ \
      /d "${VARN_PROFILE_ID:-standin-user}" /f </dev/null >/dev/null
  fi
  echo "register-standins: profile id for \"default\" set"
fi
