#!/usr/bin/env bash
# Configures (once) and builds the 32-bit Windows module and the tests with clang in
# build-clang/ (the "windows-clang" preset): the second compiler, whose module and tests the
# test command runs crosswise against those of the GCC build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/preset-build.sh
build_preset windows-clang build-clang "clang --target=i686-w64-mingw32, GNU ld, Release"
test -f build-clang/bin/Varnostrelium.dll
scripts/wine-prefix.sh "$PWD/build-clang"
