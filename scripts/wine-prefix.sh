#!/usr/bin/env bash
# wine-prefix.sh BUILD_DIR [--keep-server]: creates the private Wine prefix of a build folder
# once. Several Wine processes starting on a new prefix at the same time race to create it,
# so this runs alone before the tests. With --keep-server it also starts a Wine server that
# stays up while programs come and go (each then starts in a tenth of a second rather than
# about one) and ends by itself after a minute without any.
set -euo pipefail
prefix="$1/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-prefix: creating the prefix $prefix (once)"
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
if [ "${2:-}" = "--keep-server" ]; then
  # A server already up for this prefix refuses a second one (exit 2): it serves as well.
  wineserver -p60 </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  # The first program of a server session starts Wine's own services, which inherit its
  # output: start them here, detached from any output a test runner waits on.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
