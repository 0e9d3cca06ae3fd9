#!/usr/bin/env bash
# try-planted-fault.sh PATCH...: proves that the tests catch a fault. For each PATCH (a diff of
# the sources, as `git diff` writes it), applies it to a scratch copy of the sources, builds the
# module alone there and runs the Wine suites of build/ against that module (VRM_PLUGIN_PATH).
# A patch of the replay host or of the code it stands on (tools/replay, files, host,
# chart_reader, console) also builds replay.exe there and runs the replay host's suites with it,
# beside the other programs of build/bin (VRM_REPLAY_SUITES names some of them, to save time;
# by default all); a patch of chart_reader builds and runs the reader's own tests as well
# (chart_reading_tests, chart_periods_tests), and a patch of host the host's (boundary_tests,
# host_tools_tests). A patch of the validator (tools/validate, host) or of its tables
# (tests/validator) builds validate.exe and the validator's test plug-ins there and runs the
# validator's suites (tests/validator, as patched) with them;
# VRM_VALIDATOR_SUITES names the suites to run (default: all four) and VRM_FAULTY_ROWS the rows
# of the faulty suite. A patch of the release (scripts/package.sh, the zips' checks, the HTML
# guide, the wrappers) packages build/'s files with the patched scripts and runs the release's
# tests on those zips, instead of the module's suites. Prints the tests that fail; exits
# non-zero if any patched build passes every test. The worktree is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
[ $# -gt 0 ] || { echo "usage: scripts/try-planted-fault.sh PATCH..." >&2; exit 2; }
test -f build/bin/indicator_tests.exe || { echo "try-planted-fault: build first (scripts/build.sh)" >&2; exit 1; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/varnostrelium-fault.XXXXXXXX")"
trap 'rm -rf "$scratch"' EXIT
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
uncaught=0
verdict() {  # the line for one patch, from its failed tests
  if [ ${#failed[@]} -eq 0 ]; then
    echo "try-planted-fault: $(basename "$patch"): NOT CAUGHT, every test passes"
    uncaught=1
  else
    echo "try-planted-fault: $(basename "$patch"): caught by ${failed[*]}"
  fi
}
# Runs one GoogleTest program under Wine and adds its failed tests to `failed`.
gtest_suite() {
  local program="$1" suite status=0 names
  suite="$(basename "$program" .exe)"
  "$root/cmake/wine-run.sh" "$root/build/wineprefix" "$program" >"$scratch/$suite.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  tr -d '\r' <"$scratch/$suite.log" >"$scratch/$suite.txt"
  names="$(sed -n 's/^\[  FAILED  \] \([A-Za-z_][^ ,]*\).*/\1/p' "$scratch/$suite.txt" | sort -u)"
  # A suite that dies names no failed test: the one it was running when it died is the catch.
  [ -n "$names" ] ||
    names="$(sed -n 's/^\[ RUN      \] \(.*\)/\1/p' "$scratch/$suite.txt" | tail -n 1)(crashed, exit $status)"
  mapfile -t -O "${#failed[@]}" failed <<<"$names"
}
for patch in "$@"; do
  patch="$(realpath "$patch")"
  rm -rf "$scratch/src" && mkdir "$scratch/src"
  git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$scratch/src"
  (cd "$scratch/src" && patch -s -p1 <"$patch") ||
    { echo "try-planted-fault: $patch does not apply to these sources" >&2; exit 1; }
  failed=()
  # A patch of the release scripts alone: the zips made with them, and the release's tests.
  if ! grep -E '^\+\+\+ b/' "$patch" | grep -vqE '^\+\+\+ b/scripts/(package\.sh|check-[a-z-]+\.(sh|py)|make-html-guide\.py|reproducible-zip\.py|wine-for-tools\.sh|replay\.sh|validate\.sh|validate-plugin\.sh)$'; then
    ln -s "$root/build" "$scratch/src/build"
    status=0
    # The scratch copy is no repository: the package asks this one which files are tracked and
    # which commit it is built from.
    (cd "$scratch/src" && GIT_DIR="$(git -C "$root" rev-parse --absolute-git-dir)" GIT_WORK_TREE="$scratch/src" \
       bash scripts/package.sh --tested --out "$scratch/release") >"$scratch/package.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      failed+=("release (scripts/package.sh refused to publish: $(grep -E '^(package|check-[a-z-]+): ' "$scratch/package.log" | grep -v '^package: the' | tail -n 1))")
    else
      for suite in zip_checks_test html_guide_test; do
        status=0
        python3 "$scratch/src/tests/release/$suite.py" "$scratch/release" >"$scratch/$suite.log" 2>&1 || status=$?
        [ "$status" -eq 0 ] && continue
        names="$(sed -n 's/^\(FAIL\|ERROR\): \(test[A-Za-z0-9_]*\) .*/\2/p' "$scratch/$suite.log" | sort -u)"
        [ -n "$names" ] || names="$suite (exit $status)"
        mapfile -t -O "${#failed[@]}" failed <<<"$names"
      done
    fi
    rm -f "$scratch/src/build"
    verdict
    continue
  fi
  cmake -S "$scratch/src" -B "$scratch/src/out" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$scratch/src/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVRM_TESTS=OFF -DVRM_TOOLS=OFF >/dev/null
  cmake --build "$scratch/src/out" --target Varnostrelium >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; echo "try-planted-fault: $patch does not build" >&2; exit 1; }
  for suite in boundary_tests indicator_tests module_file_tests; do
    VRM_PLUGIN_PATH="$(windows_path "$scratch/src/out/bin/Varnostrelium.dll")" \
      gtest_suite "$root/build/bin/$suite.exe"
  done
  if grep -qE '^\+\+\+ b/(tools/replay|files|host|chart_reader|console)/' "$patch"; then
    cmake -S "$scratch/src" -B "$scratch/src/tools-out" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$scratch/src/cmake/toolchain-mingw-i686.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DVRM_TESTS=OFF -DVRM_TOOLS=ON >/dev/null
    cmake --build "$scratch/src/tools-out" --target replay >"$scratch/build.log" 2>&1 ||
      { cat "$scratch/build.log" >&2; echo "try-planted-fault: $patch does not build the replay host" >&2; exit 1; }
    # The programs and plug-ins of build/bin with the patched replay.exe among them, and the
    # Wine prefix of build/ (its server keeps running).
    rm -rf "$scratch/run" && mkdir "$scratch/run"
    cp -r "$root/build/bin" "$scratch/run/bin"
    cp "$scratch/src/tools-out/bin/replay.exe" "$scratch/run/bin/replay.exe"
    ln -s "$root/build/wineprefix" "$scratch/run/wineprefix"
    # VRM_REPLAY_SUITES: the replay host's suites to run (default: all of them).
    for suite in ${VRM_REPLAY_SUITES:-replay_cli_test trial_table_test golden chart_layouts_test chart_streams_test real_charts_test scenario_test}; do
      status=0
      python3 "$root/tests/replay/$suite.py" "$scratch/run" >"$scratch/$suite.log" 2>&1 || status=$?
      [ "$status" -eq 0 ] && continue
      # A subtest's line ends in its parameters, "(row='...')", "(file='...')": the value is kept.
      names="$(sed -n 's/^\(FAIL\|ERROR\): \(test[A-Za-z0-9_]*\) ([^)]*)\( ([a-z_]*=\(.*\))\)\{0,1\}$/\2 \4/p' "$scratch/$suite.log" |
               sed 's/ $//' | sort -u)"
      [ -n "$names" ] || names="$suite (exit $status)"
      mapfile -t -O "${#failed[@]}" failed <<<"$names"
    done
  fi
  # A patch of the chart reader or of the host double (the stack probe, the chart's objects):
  # their own tests too, built from the patched sources, since build/'s were built from the
  # unpatched ones.
  own=()
  grep -qE '^\+\+\+ b/chart_reader/' "$patch" && own+=(chart_reading_tests chart_periods_tests)
  grep -qE '^\+\+\+ b/host/' "$patch" && own+=(boundary_tests host_tools_tests)
  if [ ${#own[@]} -gt 0 ]; then
    cmake -S "$scratch/src" -B "$scratch/src/tests-out" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$scratch/src/cmake/toolchain-mingw-i686.cmake" \
          -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$scratch/src/tests-out" --target "${own[@]}" >"$scratch/build.log" 2>&1 ||
      { cat "$scratch/build.log" >&2; echo "try-planted-fault: $patch does not build ${own[*]}" >&2; exit 1; }
    for suite in "${own[@]}"; do
      VRM_PLUGIN_PATH="$(windows_path "$scratch/src/out/bin/Varnostrelium.dll")" \
        gtest_suite "$scratch/src/tests-out/bin/$suite.exe"
    done
  fi
  if grep -qE '^\+\+\+ b/(tools/validate|host|tests/validator)/' "$patch"; then
    cmake -S "$scratch/src" -B "$scratch/src/validator-out" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$scratch/src/cmake/toolchain-mingw-i686.cmake" \
          -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$scratch/src/validator-out" --target validate faulty_plugins correct_plugins blind1_plugins blind2_plugins >"$scratch/build.log" 2>&1 ||
      { cat "$scratch/build.log" >&2; echo "try-planted-fault: $patch does not build the validator" >&2; exit 1; }
    ln -sfn "$root/build/wineprefix" "$scratch/src/validator-out/wineprefix"
    for suite in ${VRM_VALIDATOR_SUITES:-faulty_plugins_test correct_plugins_test malformed_modules_test validate_cli_test}; do
      status=0
      python3 "$scratch/src/tests/validator/$suite.py" "$scratch/src/validator-out" >"$scratch/$suite.log" 2>&1 || status=$?
      [ "$status" -eq 0 ] && continue
      names="$(sed -n 's/^\(FAIL\|ERROR\): \(test[A-Za-z0-9_]*\) .*/\2/p' "$scratch/$suite.log" | sort -u)"
      [ -n "$names" ] || names="$suite (exit $status)"
      mapfile -t -O "${#failed[@]}" failed <<<"$(sed "s/^/$suite./" <<<"$names")"
    done
  fi
  verdict
done
exit "$uncaught"
