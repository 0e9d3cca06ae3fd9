#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Windows module and its
# tests under Wine, built by GCC and by clang and run crosswise; a second build of the module in
# another folder, which must give the same bytes; the same sources natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzz run (VRM_FUZZ_SECONDS,
# default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --native
scripts/build.sh
scripts/build-clang.sh
scripts/build-native.sh
echo "test: the native sanitizer tests"
(cd build-native && ctest --output-on-failure -j"$(nproc)")
scripts/fuzz.sh "${VRM_FUZZ_SECONDS:-60}"
echo "test: the tests under Wine"
(cd build && ctest --output-on-failure -j"$(nproc)")
echo "test: the clang build's tests under Wine"
(cd build-clang && ctest --output-on-failure -j"$(nproc)")
scripts/test-crosswise.sh
scripts/check-reproducible.sh
scripts/make-guide-pictures.sh --check
