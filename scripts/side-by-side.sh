#!/usr/bin/env bash
# The side-by-side: a whole replay of 8 million one-minute bars through Varnostrelium.dll (read,
# history, no outputs) against nodejs-polars, DuckDB and pandas reading the same file, on 1, 4
# and all threads, medians of 5 interleaved runs with the machine's load (tools/bench/side_by_side.py).
# Installs pandas from Debian (setup.sh --side-by-side) and the two npm packages into
# build/side-by-side/, outside the sources; the chart file is made there once.
# Extra arguments go to side_by_side.py (--runs N, --threads 1,4,15); BARS=N sets the chart's size.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --side-by-side
scripts/build.sh
folder=build/side-by-side
mkdir -p "$folder"
if [ ! -f "$folder/node_modules/nodejs-polars-linux-x64-gnu/package.json" ] ||
   [ ! -f "$folder/node_modules/@duckdb/node-api/package.json" ]; then
  echo "side-by-side: installing nodejs-polars and @duckdb/node-api into $folder"
  # The native part of polars is named too: npm leaves optional packages out on some setups.
  npm install --prefix "$folder" --no-audit --no-fund --loglevel=error \
      nodejs-polars@0.26.1 nodejs-polars-linux-x64-gnu@0.26.1 @duckdb/node-api@2.0.0-r.1
fi
bars="${BARS:-8000000}"
chart="$folder/minute-$bars.csv"
if [ ! -f "$chart" ]; then
  echo "side-by-side: writing $chart ($bars one-minute bars)"
  python3 tools/bench/make_minute_chart.py "$bars" "$chart"
fi
# A Wine server kept up for the run, as it is while a charting program runs: without it each
# replay would start one, about a second that no Windows user pays.
scripts/wine-prefix.sh "$PWD/build" --keep-server
python3 tools/bench/side_by_side.py build "$folder/node_modules" "$chart" "$@"
