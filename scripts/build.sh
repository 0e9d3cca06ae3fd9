#!/usr/bin/env bash
# Configures (once) and builds the 32-bit Windows module, the replay host and the tests in
# build/. Pass extra CMake options after the script name on a first configure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ ! -f "$build/build.ninja" ]; then
  echo "build: configuring $build/ (i686 mingw-w64, Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake "$@" >/dev/null
fi
echo "build: compiling"
cmake --build "$build" -- -j"$(nproc)" | grep -vE '^\[[0-9]+/[0-9]+\]' || true
test -f "$build/bin/Varnostrelium.dll"
scripts/wine-prefix.sh "$PWD/$build"
