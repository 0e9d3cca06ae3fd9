#!/usr/bin/env bash
# fuzz.sh [SECONDS]: runs the fuzz target over every entry point for SECONDS (default 60) on
# the native sanitizer build, growing the corpus in build-native/fuzz-corpus from fuzz/seeds.
# A finding stops the run with the input saved in build-native/fuzz-findings/ and exits
# non-zero; replay it with build-native/bin/vrm_fuzz FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh --native
scripts/build-native.sh
corpus=build-native/fuzz-corpus findings=build-native/fuzz-findings
mkdir -p "$corpus" "$findings"
cp -n fuzz/seeds/* "$corpus"/ 2>/dev/null || true
echo "fuzz: $seconds s over every entry point (corpus $corpus)"
log=build-native/fuzz-last.log
if build-native/bin/vrm_fuzz -max_total_time="$seconds" -print_final_stats=1 \
     -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
  grep -E '^#[0-9]+.*(DONE|pulse)' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
  echo "fuzz: no findings"
else
  grep -E 'invariant broken|runtime error|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|SUMMARY' "$log" | head -n 20
  ls -1 "$findings"
  echo "fuzz: FOUND a fault; the input is in $findings/ and the full log in $log" >&2
  exit 1
fi
