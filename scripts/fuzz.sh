#!/usr/bin/env bash
# fuzz.sh [SECONDS]: runs the three fuzz targets of the native sanitizer build side by side, a
# third of SECONDS each (default 60): vrm_fuzz over every entry point (corpus build-native/fuzz-corpus,
# from fuzz/seeds), vrm_fuzz_chart over the chart reader (build-native/fuzz-chart-corpus, from
# the replay's fixture charts and fuzz/chart-seeds, its past findings) and vrm_fuzz_pe over the PE reader (build-native/fuzz-pe-corpus,
# from fuzz/pe-seeds). A finding stops the run with the input saved in
# build-native/fuzz-findings/ and exits non-zero; replay it with build-native/bin/TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh --native
scripts/build-native.sh
findings=build-native/fuzz-findings
mkdir -p "$findings"
# Three targets share the time: the plug-in's entry points, the chart reader (seeded with the
# layout fixtures) and the PE reader that the validator runs on any file it is given.
first=$(( (seconds + 2) / 3 )); second=$(( (seconds - first + 1) / 2 )); third=$(( seconds - first - second ))
[ "$second" -lt 1 ] && second=1
[ "$third" -lt 1 ] && third=1

run_target() {  # TARGET SECONDS CORPUS SEEDS... : one bounded run; a finding fails the script
  local target="$1" time="$2" corpus="$3"
  shift 3
  mkdir -p "$corpus"
  cp -n "$@" "$corpus"/ 2>/dev/null || true
  echo "fuzz: $time s over $target (corpus $corpus)"
  local log="build-native/fuzz-$target.log"
  if build-native/bin/"$target" -max_total_time="$time" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
       -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|pulse)' "$log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
    echo "fuzz: $target: no findings"
  else
    grep -E 'invariant broken|runtime error|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|SUMMARY' "$log" | head -n 20
    ls -1 "$findings"
    echo "fuzz: $target FOUND a fault; the input is in $findings/ and the full log in $log" >&2
    exit 1
  fi
}

# The three side by side, each for its share of the time, each printing when it ends.
run_target vrm_fuzz "$first" build-native/fuzz-corpus fuzz/seeds/* &
entry_points=$!
run_target vrm_fuzz_chart "$second" build-native/fuzz-chart-corpus tests/replay/fixtures/layouts/*.csv tests/replay/fixtures/*.csv fuzz/chart-seeds/* &
chart_reader=$!
run_target vrm_fuzz_pe "$third" build-native/fuzz-pe-corpus fuzz/pe-seeds/* &
pe_reader=$!
status=0
for target in "$entry_points" "$chart_reader" "$pe_reader"; do
  wait "$target" || status=1
done
exit "$status"
