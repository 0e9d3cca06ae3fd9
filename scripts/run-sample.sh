#!/usr/bin/env bash
# The main job: installs what is missing, builds Varnostrelium.dll and runs it as a host would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo "run: loading build/bin/Varnostrelium.dll in a 32-bit Windows process"
cmake/wine-run.sh "$PWD/build/wineprefix" build/bin/replay.exe
