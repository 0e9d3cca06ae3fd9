#!/usr/bin/env bash
# check-reproducible.sh [BUILD]: builds the released files a second time, from a copy of the
# sources in another folder and at another time, and compares them byte for byte with BUILD's
# (default build/, the "windows" preset): Varnostrelium.dll and its Varnostrelium.dll.debug, and
# where BUILD has the tools, those of the tools zip (validate.exe, replay.exe, vrm_floor.dll).
# Only these targets are built, without the tests. On a difference it says which bytes differ
# and keeps the second build for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
toolchain="$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")"
lto="$(sed -n 's/^VRM_LTO:BOOL=//p' "$build/CMakeCache.txt")"
tools="$(sed -n 's/^VRM_TOOLS:BOOL=//p' "$build/CMakeCache.txt")"
files=(Varnostrelium.dll Varnostrelium.dll.debug)
targets=(Varnostrelium)
if [ "${tools:-ON}" = ON ]; then
  files+=(validate.exe replay.exe vrm_floor.dll)
  targets+=(validate replay vrm_floor)
fi
for file in "${files[@]}"; do
  test -f "$build/bin/$file" || { echo "check-reproducible: $build/bin/$file is missing: build first" >&2; exit 1; }
done
# A folder name of another length than this one's, so that a build path left anywhere in the
# module moves bytes or changes them.
other="$(mktemp -d "${TMPDIR:-/tmp}/varnostrelium-second-build.XXXXXXXX")"
trap 'rm -rf "$other"' EXIT
echo "check-reproducible: building ${targets[*]} again in $other"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$other"
cmake -S "$other" -B "$other/out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$other/${toolchain#"$PWD/"}" \
      -DCMAKE_BUILD_TYPE=Release -DVRM_TESTS=OFF -DVRM_TOOLS="${tools:-ON}" -DVRM_LTO="${lto:-ON}" \
      >"$other/configure.log" 2>&1 || { cat "$other/configure.log" >&2; exit 1; }
cmake --build "$other/out" --target "${targets[@]}" -- -j"${VRM_JOBS:-6}" >"$other/build.log" 2>&1 ||
  { cat "$other/build.log" >&2; exit 1; }
status=0
for file in "${files[@]}"; do
  if cmp -s "$build/bin/$file" "$other/out/bin/$file"; then
    echo "check-reproducible: $file identical: $(sha256sum "$build/bin/$file" | cut -d' ' -f1)"
  else
    echo "check-reproducible: $file DIFFERS between $build/bin and $other/out/bin:" >&2
    cmp -l "$build/bin/$file" "$other/out/bin/$file" | head -n 10 >&2 || true
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  trap - EXIT
  echo "check-reproducible: the second build is kept in $other" >&2
fi
exit "$status"
