#!/usr/bin/env bash
# check-tools-zip.sh ZIP: does with the tools zip what its README tells an author to do, using
# nothing but the zip: unpacks it, copies the starter and the header into an empty folder, builds
# that with both toolchain files, replays the zip's sample chart through it with the zip's
# replay.exe, and validates it with the zip's validate-plugin.sh (exit 0, no warning). Run by
# scripts/package.sh before it publishes the zip. The Wine prefix is VALIDATE_WINEPREFIX's (by
# default validate-plugin.sh's own).
set -euo pipefail
me="check-tools-zip"
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip="$(realpath "$1")"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tools-zip-check.XXXXXXXX")"
trap 'rm -rf "$scratch"' EXIT

python3 -m zipfile -e "$zip" "$scratch/unpacked"
tools="$(echo "$scratch"/unpacked/*)"
[ -d "$tools" ] || { echo "$me: $zip holds no top folder" >&2; exit 1; }
# The scripts lose their mode in Python's extraction; the zip itself marks them executable.
chmod +x "$tools"/*.sh
(cd "$tools" && sha256sum --quiet -c SHA256SUMS) || { echo "$me: SHA256SUMS do not match in $zip" >&2; exit 1; }

for compiler in gcc clang; do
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

  echo "$me: replaying the zip's sample chart through it"
  (cd "$tools/data" && WINEPREFIX="${VALIDATE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/chart-plugin-validate/wineprefix}" \
     WINEDEBUG=-all wine "$tools/replay.exe" --quiet --plugin "$author/build/starter.dll" \
     --bars sample-15m.csv --svg "$author/chart.svg" --objects "$author/objects.csv" >/dev/null) ||
    { echo "$me: the zip's replay.exe failed on the starter ($compiler)" >&2; exit 1; }
  test -s "$author/chart.svg" && grep -q '^DOL_' "$author/objects.csv" ||
    { echo "$me: the replay drew no line of the starter's ($compiler)" >&2; exit 1; }

  echo "$me: validating it with the zip's validate-plugin.sh"
  status=0
  (cd "$author" && "$tools/validate-plugin.sh" build/starter.dll >validate.log 2>&1) || status=$?
  if [ "$status" -ne 0 ] || grep -qE '^(FAILED|WARNING|CRASHED|TIMEOUT|UNSUPPORTED|ERROR) ' "$author/validate.log"; then
    cat "$author/validate.log" >&2
    echo "$me: the starter built from the zip does not validate cleanly ($compiler, exit $status)" >&2
    exit 1
  fi
  test -s "$author/starter-validate.xml" || { echo "$me: no JUnit report ($compiler)" >&2; exit 1; }
done
echo "$me: $zip: the starter builds from it with both compilers, replays and validates"
