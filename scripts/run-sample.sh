#!/usr/bin/env bash
# The main job: installs what is missing, builds Varnostrelium.dll and replays the bundled
# sample chart through it with the default parameters, as a host loading that chart would:
# history first, then the last day's bars arriving one by one. Writes the picture and the
# object list into out/sample/ and prints the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
out=out/sample
mkdir -p "$out"
echo "run: replaying data/sample-15m.csv through build/bin/Varnostrelium.dll (32-bit Windows, Wine)"
cmake/wine-run.sh "$PWD/build/wineprefix" build/bin/replay.exe \
  --bars data/sample-15m.csv --stream 96 \
  --svg "$out/sample-chart.svg" --objects "$out/objects.csv" "$@"
echo "run: the picture is $out/sample-chart.svg, the chart's objects are in $out/objects.csv"
