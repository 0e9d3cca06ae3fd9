#!/usr/bin/env bash
# validate.sh PLUGIN.dll [VALIDATOR OPTIONS...]: validate.exe under Wine on Linux, quietly, in
# the Wine prefix that the tools' wrappers share (see wine-for-tools.sh). Paths may be Linux
# paths. Exits with validate.exe's exit code (see validate.sh --help). validate.exe is
# VALIDATE_EXE, else the one beside this script, else ../build/bin/validate.exe; the floor
# plug-in vrm_floor.dll lies beside it. For a CI job, validate-plugin.sh also writes a JUnit
# report.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-for-tools.sh"
tools_exec validate validate.exe VALIDATE_EXE "$@"
