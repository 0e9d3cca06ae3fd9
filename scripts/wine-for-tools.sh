#!/usr/bin/env bash
# Sourced by replay.sh, validate.sh and validate-plugin.sh, the Linux wrappers of the tools zip:
# 32-bit Wine (installed from the distribution's packages when missing), one Wine prefix that
# all three share, made once and quietly, and none of Wine's own diagnostics.
#
# TOOLS_WINEPREFIX names the prefix (default ~/.cache/chart-plugin-tools/wineprefix);
# VALIDATE_WINEPREFIX, its older name, is read where TOOLS_WINEPREFIX is not set.

# tools_wine_install ME: 32-bit Wine, from the distribution's own packages (apt-get, as root or
# with sudo). Wine from elsewhere (WineHQ's packages, a build of one's own) is taken as it is;
# the distribution's wine runs 32-bit programs only with wine32:i386 beside it.
tools_wine_install() {
  local me="$1" sudo=""
  tools_have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
  if command -v wine >/dev/null; then
    command -v dpkg-query >/dev/null && tools_have_package wine && ! tools_have_package wine32:i386 || return 0
  fi
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  command -v apt-get >/dev/null ||
    { echo "$me: Wine is missing and this is no Debian or Ubuntu machine: install 32-bit Wine" >&2; exit 5; }
  echo "$me: installing 32-bit Wine (wine, wine32:i386)" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine wine32:i386 >/dev/null ||
    { echo "$me: apt-get could not install wine and wine32:i386" >&2; exit 5; }
}

# tools_wine_prefix ME: exports WINEPREFIX and WINEDEBUG, makes the prefix once and starts a
# Wine server that stays up a little after its last program (the validator starts a process per
# check) and then ends by itself, so that several runs may share the prefix at once.
tools_wine_prefix() {
  local me="$1"
  export WINEPREFIX="${TOOLS_WINEPREFIX:-${VALIDATE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/chart-plugin-tools/wineprefix}}"
  export WINEDEBUG=-all
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Two wrappers started at once on a new prefix would race to make it: one makes it, the
    # other waits for it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "$me: creating the Wine prefix $WINEPREFIX (once, about half a minute)" >&2
      mkdir -p "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || { echo "$me: wineboot failed for $WINEPREFIX" >&2; exit 5; }
      wineserver -w
    fi
    flock -u 9
    exec 9>&-
  fi
  # A server already up for this prefix refuses a second one: it serves as well. The first
  # program of a new server starts Wine's own services, which would inherit that program's output
  # and hold it open until the server ends (a pipe's reader, a CI step, waits that long): they
  # are started here, apart from any output.
  if wineserver -p15 </dev/null >/dev/null 2>&1; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  fi
}

# tools_find_exe ME NAME.exe VARIABLE: the program that VARIABLE names, else the one beside the
# wrapper (the tools zip), else ../build/bin/ (the source tree after scripts/build.sh).
tools_find_exe() {
  local me="$1" name="$2" variable="$3" here candidate
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"  # this file lies beside the wrappers
  candidate="${!variable:-}"
  if [ -z "$candidate" ]; then
    for candidate in "$here/$name" "$here/../build/bin/$name" ""; do
      [ -f "$candidate" ] && break
    done
  fi
  [ -n "$candidate" ] && [ -f "$candidate" ] ||
    { echo "$me: $name not found beside $0 or in ../build/bin; set $variable" >&2; exit 2; }
  echo "$candidate"
}

# tools_exec ME NAME.exe VARIABLE ARGUMENTS...: the program (see tools_find_exe) under Wine in the
# shared prefix, in place of the wrapper, so that its exit code is the wrapper's.
tools_exec() {
  local me="$1" name="$2" variable="$3" exe
  shift 3
  exe="$(tools_find_exe "$me" "$name" "$variable")"
  tools_wine_install "$me"
  tools_wine_prefix "$me"
  exec wine "$exe" "$@"
}
