#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine with the build
# folder's private prefix and without Wine's own diagnostics. scripts/wine-prefix.sh makes the
# prefix before any test runs.
set -euo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
exec wine "$@"
