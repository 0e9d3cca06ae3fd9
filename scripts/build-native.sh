#!/usr/bin/env bash
# Configures (once) and builds the native 32-bit Linux build in build-native/ (the
# "native-sanitize" preset): the module as a shared object, the tests, both under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer target.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-native
if [ ! -f "$build/build.ninja" ]; then
  echo "build-native: configuring $build/ (clang -m32, ASan + UBSan, libFuzzer)"
  cmake --preset native-sanitize >/dev/null
fi
echo "build-native: compiling"
if ! cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1; then
  grep -vE '^\[[0-9]+/[0-9]+\]' "$build/build.log" >&2
  echo "$(basename "$0"): the build failed (full log: $build/build.log)" >&2
  exit 1
fi
grep -E 'warning:' "$build/build.log" || true
test -x "$build/bin/vrm_fuzz"
