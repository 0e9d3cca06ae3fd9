#!/usr/bin/env bash
# replay.sh [REPLAY OPTIONS...]: replay.exe under Wine on Linux, quietly, in the Wine prefix
# that the tools' wrappers share (see wine-for-tools.sh). Paths may be Linux paths. Exits with
# replay.exe's exit code (see replay.sh --help). replay.exe is REPLAY_EXE, else the one beside
# this script, else ../build/bin/replay.exe.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-for-tools.sh"
tools_exec replay replay.exe REPLAY_EXE "$@"
