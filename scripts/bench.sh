#!/usr/bin/env bash
# The benchmark: Varnostrelium.dll against the floor plug-in on generated one-minute charts.
# Prints the reading figures (MB/s and bars/s of the replay host's chart reader on the same bars
# written as a file: on one thread, on all the processors it may use, with their number, and
# from the same file compressed with gzip), then nanoseconds per bar, host calls per bar, lines
# at the end and the module's heap use.
# Extra arguments go to bench.exe (--bars N, --repeats N; --plug-ins-only for the plug-in figures
# alone; --plugin DLL and --floor DLL to measure other builds in those places, side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cmake/wine-run.sh "$PWD/build/wineprefix" build/bin/bench.exe "$@"
