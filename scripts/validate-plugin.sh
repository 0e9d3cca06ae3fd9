#!/usr/bin/env bash
# validate-plugin.sh PLUGIN.dll [VALIDATOR OPTIONS...]: validates a plug-in DLL of this
# interface, built anywhere, on a Debian or Ubuntu machine, as one step of a CI job.
#
# - Installs 32-bit Wine when it is missing (apt-get, as root or with sudo).
# - Runs validate.exe on PLUGIN.dll quietly, in the Wine prefix that the tools' wrappers share,
#   made once (TOOLS_WINEPREFIX, default ~/.cache/chart-plugin-tools/wineprefix; see
#   wine-for-tools.sh).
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
  -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --) shift; [ $# -ge 1 ] || usage ;;
esac
# Whether it is a file, and a module, is the validator's to say, with its own exit code.
plugin="$1"
shift
[ -n "$plugin" ] || usage

source "$(dirname "${BASH_SOURCE[0]}")/wine-for-tools.sh"
validator="$(tools_find_exe "$me" validate.exe VALIDATE_EXE)"
tools_wine_install "$me"
tools_wine_prefix "$me"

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
