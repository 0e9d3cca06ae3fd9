#!/usr/bin/env bash
# test.sh: installs what is missing, builds everything and runs every test, in stages that run
# side by side where they do not depend on each other:
#
#   setup                 the packages (scripts/setup.sh --native)
#   build-gcc             the module, the tools and the tests (build/, i686 mingw-w64 GCC)
#   build-clang           the module and the tests again with clang (build-clang/)
#   build-native          the same sources natively under ASan and UBSan, and the fuzzers
#   wine-gcc, wine-clang  each build's suites under Wine
#   crosswise-gcc-tests   the tests GCC built against the module clang built,
#   crosswise-clang-tests and the other way round
#   native-sanitizers     the native build's tests
#   fuzz                  a bounded fuzz run (VRM_FUZZ_SECONDS, default 60)
#   reproducible          a second build in another folder, which must give the same bytes
#   guide-pictures        the guides' pictures are what the module draws
#   release               both zips built (scripts/package.sh) and each checked from itself
#   zip-checks            the zips' checks refuse a zip left incomplete or a starter that warns
#   html-guide            the trader's HTML guide of the zip rendered in headless Chromium
#   doc-commands          every command of the README and the documents, as written there
#                         (tests/docs/commands.txt)
#
# Each stage starts as soon as the stages it needs have passed, and no sooner: the Wine suites
# of one build do not wait for the other builds. The clang build holds the module and its own
# tests, not the tools (the windows-clang preset): the validator's tables, most of the time,
# run once, in wine-gcc, as their source is one. What the second compiler brings is tested
# where it meets the first: the crosswise stages run each compiler's tests against the other's
# module, and crosswise-gcc-tests also the GCC-built validator on the clang-built module.
#
# Each stage's output goes to build/test-logs/STAGE.log; a line is printed as each stage ends,
# with its wall time and the processor seconds it used (its own and every process it started,
# Wine's included; the shared Wine server's left out), the log of a stage that failed is printed
# at the end, and the last line is the verdict, "test: N passed, N failed", with the stages that
# failed. Exits 0 only when every stage passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"
started=$(date +%s%N)

order=(setup build-gcc build-clang build-native wine-gcc wine-clang crosswise-gcc-tests
       crosswise-clang-tests native-sanitizers fuzz reproducible guide-pictures release zip-checks
       html-guide doc-commands)

# The logs live in build/ once it exists; until the set-up is done, in a folder of their own.
logs="$root/build/test-logs"
mkdir -p "$logs" 2>/dev/null || { logs="$(mktemp -d "${TMPDIR:-/tmp}/varnostrelium-test-logs.XXXXXXXX")"; }
rm -f "$logs"/*.log "$logs"/*.result "$logs"/*.cpu

seconds_since() {  # START_NS: the seconds since then, with one decimal
  local ms=$(( ($(date +%s%N) - $1) / 1000000 ))
  printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}

# stage NAME COMMAND...: runs COMMAND from the checkout with its output in NAME.log; records its
# exit code, wall time and processor seconds in NAME.result and prints one line.
stage() {
  local name="$1" start status=0 cpu
  shift
  start=$(date +%s%N)
  (cd "$root" && python3 scripts/cpu-seconds.py "$logs/$name.cpu" "$@") >"$logs/$name.log" 2>&1 </dev/null || status=$?
  cpu="$(cat "$logs/$name.cpu" 2>/dev/null || echo -)"
  echo "$status $(seconds_since "$start") $cpu" >"$logs/$name.result"
  if [ "$status" -eq 0 ]; then
    printf 'test: %-22s passed  %6s s  %7s s of processor\n' "$name" "$(seconds_since "$start")" "$cpu"
  else
    printf 'test: %-22s FAILED  %6s s  %7s s of processor  (exit %d; build/test-logs/%s.log)\n' "$name" \
      "$(seconds_since "$start")" "$cpu" "$status" "$name"
  fi
}

# after STAGE... -- NAME COMMAND...: waits until every STAGE has ended, then runs the stage NAME
# when every one of them passed; otherwise records it as failed, naming the stage it waited for.
after() {
  local needed=() need
  while [ "$1" != "--" ]; do needed+=("$1"); shift; done
  shift
  for need in "${needed[@]}"; do
    while [ ! -s "$logs/$need.result" ]; do sleep 0.2; done
    if [ "$(cut -d' ' -f1 "$logs/$need.result" 2>/dev/null)" != 0 ]; then
      echo "not run: the stage $need did not pass" >"$logs/$1.log"
      echo "not-run 0.0 - $need" >"$logs/$1.result"
      printf 'test: %-22s not run (%s did not pass)\n' "$1" "$need"
      return 0
    fi
  done
  stage "$@"
}

echo "test: build/test-logs/ keeps each stage's output"
stage setup scripts/setup.sh --native
if [ "$(cut -d' ' -f1 "$logs/setup.result")" = 0 ] && [ "$logs" != "$root/build/test-logs" ]; then
  mkdir -p "$root/build/test-logs" && cp "$logs"/* "$root/build/test-logs/" && logs="$root/build/test-logs"
fi

half=$(( (jobs + 1) / 2 ))

after setup -- build-gcc scripts/build.sh &
after setup -- build-clang scripts/build-clang.sh &
after setup -- build-native scripts/build-native.sh &
# The validator's tables are most of the work: wine-gcc gets every processor, and the stages
# beside it take what it leaves while it waits for its longest tests.
after build-gcc -- wine-gcc bash -c 'cd build && ctest --output-on-failure -j"$1"' _ "$jobs" &
after build-clang -- wine-clang bash -c 'cd build-clang && ctest --output-on-failure -j"$1"' _ "$half" &
after build-gcc build-clang -- crosswise-gcc-tests scripts/test-crosswise.sh gcc-tests &
after build-gcc build-clang -- crosswise-clang-tests scripts/test-crosswise.sh clang-tests &
after build-native -- native-sanitizers bash -c 'cd build-native && ctest --output-on-failure -j"$1"' _ "$half" &
after build-native -- fuzz scripts/fuzz.sh "${VRM_FUZZ_SECONDS:-60}" &
after build-gcc -- reproducible scripts/check-reproducible.sh &
after build-gcc -- guide-pictures scripts/make-guide-pictures.sh --check &
after build-gcc -- release scripts/package.sh --tested --out build/release &
after release -- zip-checks python3 tests/release/zip_checks_test.py build/release &
after release -- html-guide python3 tests/release/html_guide_test.py build/release &
after release -- doc-commands python3 tests/docs/doc_commands_test.py build/release &
wait

passed=0 failed=()
for name in "${order[@]}"; do
  read -r status _ <"$logs/$name.result" 2>/dev/null || status=missing
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
  else
    failed+=("$name")
  fi
done
# A failed stage's log: whole where it is of a readable length (ctest prints a failing test's
# output where the test ends, not at the end), else its end.
for name in "${failed[@]}"; do
  echo
  lines="$(wc -l <"$logs/$name.log" 2>/dev/null || echo 0)"
  if [ "$lines" -le 800 ]; then
    echo "test: ---- the log of $name (build/test-logs/$name.log) ----"
    cat "$logs/$name.log" 2>/dev/null || echo "(no log)"
  else
    echo "test: ---- the log of $name (build/test-logs/$name.log), its last 400 of $lines lines ----"
    tail -n 400 "$logs/$name.log"
  fi
done
processor=0
for name in "${order[@]}"; do
  read -r _ _ cpu _ <"$logs/$name.result" 2>/dev/null || cpu=-
  case "$cpu" in -|"") ;; *) processor="$(awk -v a="$processor" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')" ;; esac
done
echo "test: every stage took $(seconds_since "$started") s in all, $processor s of processor on $jobs processors" \
  "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
if [ ${#failed[@]} -eq 0 ]; then
  echo "test: $passed passed, 0 failed"
  exit 0
fi
echo "test: $passed passed, ${#failed[@]} failed: ${failed[*]}"
exit 1
