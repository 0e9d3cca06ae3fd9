#!/usr/bin/env bash
# wine-prefix.sh BUILD_DIR [--keep-server]: creates the private Wine prefix of a build folder
# once. With --keep-server it also starts a Wine server that stays up while programs come and
# go (each then starts in a tenth of a second rather than about one) and ends by itself after a
# minute without any.
#
# Callers at the same moment take turns: the test command starts several stages side by side
# that each call this first, and Wine processes starting together on a new prefix, or beside a
# server that is still starting, race, one of them at times ending in a segfault of the wine
# process. The lock is held by flock itself, never by Wine's server and services, which
# outlive this script.
set -euo pipefail
mkdir -p "$1"
exec flock -o "$1/.wineprefix.lock" bash -c '
  set -euo pipefail
  prefix="$1/wineprefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine-prefix: creating the prefix $prefix (once)"
    mkdir -p "$prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  if [ "$2" = "--keep-server" ]; then
    # A server already up for this prefix refuses a second one (exit 2): it serves as well.
    wineserver -p60 </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
    # The first program of a server session starts Wine'"'"'s own services, which inherit its
    # output: start them here, detached from any output a test runner waits on.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  fi' _ "$1" "${2:-}"
