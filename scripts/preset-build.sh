#!/usr/bin/env bash
# Sourced by the build scripts. build_preset PRESET FOLDER WHAT: configures FOLDER from the CMake
# preset PRESET once, then builds it quietly into FOLDER/build.log, showing the compiler's
# messages (not ninja's progress) when the build fails and its warnings when it succeeds.
build_preset() {
  local preset="$1" build="$2" what="$3" me
  me="$(basename "$0" .sh)"
  if [ ! -f "$build/build.ninja" ]; then
    echo "$me: configuring $build/ ($what)"
    cmake --preset "$preset" >/dev/null
  fi
  echo "$me: compiling"
  if ! cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1; then
    grep -vE '^\[[0-9]+/[0-9]+\]' "$build/build.log" >&2
    echo "$me.sh: the build failed (full log: $build/build.log)" >&2
    exit 1
  fi
  grep -E 'warning:' "$build/build.log" || true
}
