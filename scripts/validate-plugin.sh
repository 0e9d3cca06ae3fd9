#!/usr/bin/env bash
# validate-plugin.sh PLUGIN.dll [VALIDATOR OPTIONS...]: validates a plug-in DLL of this
# interface, built anywhere, on a Debian or Ubuntu machine, as one step of a CI job.
#
# - Installs 32-bit Wine when it is missing (apt-get, as root or with sudo).
# - Runs validate.exe on PLUGIN.dll in a Wine prefix of its own, made once
#   (VALIDATE_WINEPREFIX, default ~/.cache/chart-plugin-validate/wineprefix).
# - Passes every option on to the validator (see validate.exe --help); the paths of the plug-in,
#   --json and --junit may be Linux paths. Without a --junit of the caller's, the JUnit report
#   goes to PLUGIN-validate.xml in the current folder, for the CI's test report.
# - The first argument is the plug-in, whatever its name (-x.dll too); -- before it is taken too.
# - Exits with the validator's exit code: 0 nothing failed, 1 some check failed, 2 bad usage,
#   3 not a plug-in a host can load and unload (a missing file too), 4 an output cannot be
#   written, 5 a fault of the validator; and with 5 too when Wine cannot be set up.
#
# validate.exe is VALIDATE_EXE, else the one beside this script (the tools zip), else
# ../build/bin/validate.exe (the source tree after scripts/build.sh); vrm_floor.dll, which the
# speed check measures against, lies beside it.
set -euo pipefail

me="validate-plugin"
usage() {
  echo "usage: $0 PLUGIN.dll [VALIDATOR OPTIONS...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
case "$1" in
  -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --) shift; [ $# -ge 1 ] || usage ;;
esac
# Whether it is a file, and a module, is the validator's to say, with its own exit code.
plugin="$1"
shift
[ -n "$plugin" ] || usage

here="$(cd "$(dirname "$0")" && pwd)"
validator="${VALIDATE_EXE:-}"
if [ -z "$validator" ]; then
  for candidate in "$here/validate.exe" "$here/../build/bin/validate.exe"; do
    if [ -f "$candidate" ]; then validator="$candidate"; break; fi
  done
fi
[ -n "$validator" ] && [ -f "$validator" ] ||
  { echo "$me: validate.exe not found beside $0 or in ../build/bin; set VALIDATE_EXE" >&2; exit 2; }

# 32-bit Wine, from the distribution's own packages.
install_wine() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  command -v apt-get >/dev/null ||
    { echo "$me: Wine is missing and this is no Debian or Ubuntu machine: install 32-bit Wine" >&2; exit 5; }
  echo "$me: installing 32-bit Wine (wine, wine32:i386)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends wine wine32:i386 >/dev/null ||
    { echo "$me: apt-get could not install wine and wine32:i386" >&2; exit 5; }
}
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# Wine from elsewhere (WineHQ's packages, a build of one's own) is taken as it is; the
# distribution's wine runs 32-bit programs only with wine32:i386 beside it.
if ! command -v wine >/dev/null; then
  install_wine
elif command -v dpkg-query >/dev/null && have_package wine && ! have_package wine32:i386; then
  install_wine
fi

export WINEPREFIX="${VALIDATE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/chart-plugin-validate/wineprefix}"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "$me: creating the Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || { echo "$me: wineboot failed for $WINEPREFIX" >&2; exit 5; }
  wineserver -w
fi
# One Wine server for the whole run, since the validator starts a process per check; the one
# started here is stopped at the end, one that was up already is left alone.
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi

# Wine maps the Linux root to drive Z:.
windows_path() { echo "Z:$(realpath -m -- "$1" | tr / '\\')"; }

arguments=()
junit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --json|--junit)
      [ $# -ge 2 ] || { echo "$me: $1 needs a file" >&2; exit 2; }
      [ "$1" = --junit ] && junit="$2"
      arguments+=("$1" "$(windows_path "$2")")
      shift 2 ;;
    --json=*|--junit=*)
      option="${1%%=*}"
      [ "$option" = --junit ] && junit="${1#*=}"
      arguments+=("$option" "$(windows_path "${1#*=}")")
      shift ;;
    *)
      arguments+=("$1")
      shift ;;
  esac
done
if [ -z "$junit" ]; then
  junit="$PWD/$(basename -- "$plugin" .dll)-validate.xml"
  arguments+=(--junit "$(windows_path "$junit")")
fi

# A report older than this run is not its report: the validator writes none when it refuses the
# file as a whole.
marker="$(mktemp "${TMPDIR:-/tmp}/validate-plugin.XXXXXXXX")"
status=0
wine "$validator" "$(windows_path "$plugin")" "${arguments[@]}" || status=$?
if [ "$junit" -nt "$marker" ]; then
  echo "$me: JUnit report in $junit"
else
  echo "$me: no JUnit report written (exit $status)" >&2
fi
rm -f "$marker"
exit "$status"
