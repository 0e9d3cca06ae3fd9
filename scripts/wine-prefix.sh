#!/usr/bin/env bash
# Creates the private Wine prefix of a build folder once. Several Wine processes starting on a
# new prefix at the same time race to create it, so this runs alone before the tests.
set -euo pipefail
prefix="$1/wineprefix"
if [ -f "$prefix/system.reg" ]; then exit 0; fi
echo "wine: creating the prefix $prefix (once)"
mkdir -p "$prefix"
WINEPREFIX="$prefix" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
WINEPREFIX="$prefix" wineserver -w
