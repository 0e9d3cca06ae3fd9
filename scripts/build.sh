#!/usr/bin/env bash
# Configures (once) and builds the 32-bit Windows module, the tools and the tests in build/
# (the "windows" preset), and makes the build folder's Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/preset-build.sh
build_preset windows build "i686 mingw-w64, Release"
test -f build/bin/Varnostrelium.dll
scripts/wine-prefix.sh "$PWD/build"
