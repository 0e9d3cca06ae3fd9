#!/usr/bin/env bash
# test-crosswise.sh: the Wine suites with the compilers crossed: the tests that GCC built
# (build/) against the module that clang built (build-clang/), and the tests that clang built
# against the module that GCC built. A habit that one compiler shares on both sides of the
# interface (how a double is passed, which registers survive a call) shows only like this.
# The tests that GCC built also include the GCC-built validator run on the clang-built module.
# Both build folders must be built (scripts/build.sh, scripts/build-clang.sh). With gcc-tests
# or clang-tests, only the run of that build's tests (the test command runs both side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine maps the Linux root to drive Z:.
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
pairs=()
case "${1:-both}" in
  gcc-tests) pairs=("build build-clang GCC clang") ;;
  clang-tests) pairs=("build-clang build clang GCC") ;;
  both) pairs=("build build-clang GCC clang" "build-clang build clang GCC") ;;
  *) echo "usage: scripts/test-crosswise.sh [gcc-tests|clang-tests]" >&2; exit 2 ;;
esac
start=$(date +%s%N)
for pair in "${pairs[@]}"; do
  read -r tests module tests_by module_by <<<"$pair"
  echo "test: the tests built by $tests_by against the module built by $module_by ($module/bin/Varnostrelium.dll)"
  (cd "$tests" && VRM_PLUGIN_PATH="$(windows_path "../$module/bin/Varnostrelium.dll")" \
     ctest --output-on-failure -j"$(nproc)" -R '_tests$')
  # The validator's tables pass in the GCC build; its every check on the clang-built module too.
  if [ "$tests" = build ]; then
    echo "test: the validator built by GCC on the module built by clang"
    cmake/wine-run.sh "$PWD/build/wineprefix" build/bin/validate.exe "$(windows_path build-clang/bin/Varnostrelium.dll)"
  fi
done
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
printf 'test: the crosswise runs took %d.%01d s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100))
