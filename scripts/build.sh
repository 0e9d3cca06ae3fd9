#!/usr/bin/env bash
# Configures (once) and builds the 32-bit Windows module, the tools and the tests in build/
# (the "windows" preset), and makes the build folder's Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ ! -f "$build/build.ninja" ]; then
  echo "build: configuring $build/ (i686 mingw-w64, Release)"
  cmake --preset windows >/dev/null
fi
echo "build: compiling"
if ! cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1; then
  grep -vE '^\[[0-9]+/[0-9]+\]' "$build/build.log" >&2
  echo "$(basename "$0"): the build failed (full log: $build/build.log)" >&2
  exit 1
fi
grep -E 'warning:' "$build/build.log" || true
test -f "$build/bin/Varnostrelium.dll"
scripts/wine-prefix.sh "$PWD/$build"
