#!/usr/bin/env bash
# Configures (once) and builds the native 32-bit Linux build in build-native/: the module as a
# shared object, the tests, both under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# libFuzzer target.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-native
if [ ! -f "$build/build.ninja" ]; then
  echo "build-native: configuring $build/ (clang -m32, ASan + UBSan, libFuzzer)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386-clang.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRM_SANITIZE=ON -DVRM_FUZZ=ON >/dev/null
fi
echo "build-native: compiling"
cmake --build "$build" -- -j"$(nproc)" | grep -vE '^\[[0-9]+/[0-9]+\]' || true
test -x "$build/bin/vrm_fuzz"
