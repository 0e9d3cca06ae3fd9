#!/usr/bin/env bash
# check-tools-zip.sh [--compilers "gcc clang"] ZIP: does with the tools zip what its README tells
# an author to do, using nothing but the zip: checks that it holds what the list below names and
# nothing else, with right sums and its version (scripts/check-zip-contents.py); unpacks it,
# copies the starter and the header into an empty folder, builds that with each toolchain file,
# replays the zip's sample charts through it with the zip's replay.sh, and validates it with the
# zip's validate-plugin.sh, which must pass every check with no warning and say so in its
# summary. Run by scripts/package.sh before it publishes the zip. The Wine prefix is the
# wrappers' (TOOLS_WINEPREFIX).
set -euo pipefail
me="check-tools-zip"
compilers="gcc clang"
if [ "${1:-}" = "--compilers" ] && [ $# -ge 2 ]; then compilers="$2"; shift 2; fi
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 [--compilers \"gcc clang\"] ZIP" >&2; exit 2; }
zip="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
# What an author gets: the tools and their Linux wrappers, the floor plug-in the speed check
# measures against, the header, the starter, the contract and the guides (with the pictures they
# show), the sample charts, the version and the sums.
python3 "$here/check-zip-contents.py" "$zip" validate.exe replay.exe vrm_floor.dll validate.sh replay.sh \
  validate-plugin.sh wine-for-tools.sh README.md VERSION.txt SHA256SUMS sdk/chart_plugin.h \
  docs/interface.md docs/validator.md docs/replay.md docs/authors-guide.md \
  data/sample-15m.csv data/sample-sessions-5m.csv data/sample.scenario \
  examples/starter/README.md examples/starter/CMakeLists.txt examples/starter/starter.c \
  examples/starter/starter.def examples/starter/cmake/mingw-w64-gcc.cmake \
  examples/starter/cmake/mingw-w64-clang.cmake
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tools-zip-check.XXXXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Unpacked with the modes the zip records, as unzip does: the wrappers must arrive runnable.
python3 - "$zip" "$scratch/unpacked" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        target = z.extract(info, sys.argv[2])
        if info.external_attr >> 16 & 0o777 and not info.is_dir():
            os.chmod(target, info.external_attr >> 16 & 0o777)
PY
tools="$(echo "$scratch"/unpacked/*)"
for wrapper in replay.sh validate.sh validate-plugin.sh; do
  [ -x "$tools/$wrapper" ] || { echo "$me: $wrapper is not executable once unpacked" >&2; exit 1; }
done
# Wine's own diagnostics, which no command of the README may print.
wine_noise() { grep -E '^([0-9a-f]{4}:)?(err|fixme|warn):|^wine: ' "$1" >&2 && { echo "$me: Wine's diagnostics in $2" >&2; exit 1; } || true; }

for compiler in $compilers; do
  author="$scratch/my-indicator-$compiler"
  mkdir "$author"
  cp -r "$tools/examples/starter/." "$author/"
  cp "$tools/sdk/chart_plugin.h" "$author/"
  echo "$me: building the starter from the zip with $compiler"
  cmake -S "$author" -B "$author/build" --toolchain "$author/cmake/mingw-w64-$compiler.cmake" \
        >"$author/configure.log" 2>&1 || { cat "$author/configure.log" >&2; exit 1; }
  cmake --build "$author/build" >"$author/build.log" 2>&1 || { cat "$author/build.log" >&2; exit 1; }
  if grep -q "warning:" "$author/build.log"; then
    grep "warning:" "$author/build.log" >&2
    echo "$me: the starter builds with warnings ($compiler)" >&2
    exit 1
  fi

  echo "$me: replaying the zip's sample charts through it with the zip's replay.sh"
  for chart in sample-15m sample-sessions-5m; do
    (cd "$tools/data" && "$tools/replay.sh" --quiet --plugin "$author/build/starter.dll" \
       --bars "$chart.csv" --svg "$author/$chart.svg" --objects "$author/$chart.csv" >"$author/replay.log" 2>&1) ||
      { cat "$author/replay.log" >&2; echo "$me: the zip's replay.sh failed on the starter ($compiler, $chart)" >&2; exit 1; }
    wine_noise "$author/replay.log" "replay.sh's output"
    test -s "$author/$chart.svg" && grep -q '^DOL_' "$author/$chart.csv" ||
      { echo "$me: the replay drew no line of the starter's ($compiler, $chart)" >&2; exit 1; }
  done

  echo "$me: validating it with the zip's validate-plugin.sh"
  status=0
  (cd "$author" && "$tools/validate-plugin.sh" build/starter.dll >validate.log 2>&1) || status=$?
  # A clean run: exit 0, no line but PASSED and SKIPPED, and a summary that counts no warning.
  if [ "$status" -ne 0 ] || grep -qE '^(FAILED|WARNING|CRASHED|TIMEOUT|UNSUPPORTED|ERROR) ' "$author/validate.log" ||
     ! grep -qE '^validate: [0-9]+ passed, 0 warnings, 0 failed, [0-9]+ skipped$' "$author/validate.log"; then
    cat "$author/validate.log" >&2
    echo "$me: the starter built from the zip does not validate cleanly ($compiler, exit $status)" >&2
    exit 1
  fi
  wine_noise "$author/validate.log" "validate-plugin.sh's output"
  test -s "$author/starter-validate.xml" || { echo "$me: no JUnit report ($compiler)" >&2; exit 1; }
done
echo "$me: $zip: the starter builds from it ($compilers), replays and validates"
