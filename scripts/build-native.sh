#!/usr/bin/env bash
# Configures (once) and builds the native 32-bit Linux build in build-native/ (the
# "native-sanitize" preset): the module as a shared object, the tests, both under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer targets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/preset-build.sh
build_preset native-sanitize build-native "clang -m32, ASan + UBSan, libFuzzer"
test -x build-native/bin/vrm_fuzz && test -x build-native/bin/vrm_fuzz_chart && test -x build-native/bin/vrm_fuzz_pe
