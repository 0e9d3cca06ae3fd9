#!/usr/bin/env bash
# package.sh [--out FOLDER]: the release. Builds the module (scripts/build.sh), runs the Wine
# suites on the very file that goes into the zip, draws the user guide's pictures with it, and
# writes into FOLDER (default dist/):
#   Varnostrelium-VERSION-win32.zip          the DLL, the user guide with its pictures, the
#                                            changelog and SHA256SUMS of these files
#   Varnostrelium-VERSION-win32-symbols.zip  Varnostrelium.dll.debug, which a debugger finds
#                                            through the DLL's debug link, and BUILD.txt
#   Varnostrelium-VERSION-tools-win32.zip    for authors of other plug-ins: validate.exe,
#                                            replay.exe, the floor plug-in vrm_floor.dll,
#                                            validate-plugin.sh, the interface's header, the
#                                            starter plug-in's sources, docs/interface.md,
#                                            docs/validator.md, docs/replay.md, the
#                                            authors' guide, the sample chart and a short README,
#                                            SHA256SUMS
#   SHA256SUMS                               the sums of the three zips
# VERSION is the CMake project's version. The zips carry fixed entry times (the commit's time,
# or SOURCE_DATE_EPOCH) and a fixed order, so one commit always gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=dist
if [ "${1:-}" = "--out" ] && [ -n "${2:-}" ]; then out="$2"; elif [ $# -gt 0 ]; then
  echo "usage: scripts/package.sh [--out FOLDER]" >&2; exit 2
fi
scripts/setup.sh
scripts/build.sh
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/CMakeCache.txt)"
[ -n "$version" ] || { echo "package: no project version in build/CMakeCache.txt" >&2; exit 1; }
module=build/bin/Varnostrelium.dll

echo "package: the Wine suites on $module, the file that is packaged"
(cd build && ctest --output-on-failure -j2 -R '_tests$' >/dev/null) ||
  { echo "package: the tests fail on $module: nothing packaged" >&2; exit 1; }
echo "package: the tools' tests: the validator on our module and the floor plug-in, the starter"
(cd build && ctest --output-on-failure -j2 -R '^(validate_varnostrelium|validate_floor|sdk_header|starter)$' >/dev/null) ||
  { echo "package: the tools' tests fail: nothing packaged" >&2; exit 1; }
# The tools zip carries the interface's contract, which the header and the guide cite.
for doc in docs/interface.md docs/validator.md docs/replay.md docs/authors-guide.md docs/authors-guide/starter-sample.svg docs/tools-readme.md; do
  test -f "$doc" || { echo "package: $doc is missing: nothing packaged" >&2; exit 1; }
done

stage="$(mktemp -d "${TMPDIR:-/tmp}/varnostrelium-package.XXXXXXXX")"
trap 'rm -rf "$stage"' EXIT
scripts/make-guide-pictures.sh "$stage/pictures" "$module" >/dev/null
# The guide in the zip shows the pictures that this very module drew.
if ! diff -rq docs/pictures "$stage/pictures" >/dev/null; then
  echo "package: docs/pictures differ from what $module draws; run scripts/make-guide-pictures.sh" >&2
  exit 1
fi

stamp="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}"
name="Varnostrelium-$version-win32"
files=(Varnostrelium.dll="$module" user-guide.md=docs/user-guide.md CHANGELOG.md=CHANGELOG.md)
for picture in $(cd "$stage/pictures" && ls | LC_ALL=C sort); do
  files+=("pictures/$picture=$stage/pictures/$picture")
done
for pair in "${files[@]}"; do
  echo "$(sha256sum "${pair#*=}" | cut -d' ' -f1)  ${pair%%=*}"
done >"$stage/SHA256SUMS"
files+=(SHA256SUMS="$stage/SHA256SUMS")

{
  echo "Varnostrelium $version"
  echo "commit: $(git describe --always --dirty --abbrev=40 2>/dev/null || echo unknown)"
  echo "built with: $(i686-w64-mingw32-g++-posix --version | head -n 1); $(i686-w64-mingw32-ld --version | head -n 1)"
  echo "rebuild: git checkout the commit, bash scripts/package.sh, compare SHA256SUMS"
} >"$stage/BUILD.txt"

# The tools zip first, since it is checked before anything is written into the output folder.
# It is laid out as the source tree is, so that the guide's links and the starter's way to its
# header (../../sdk) hold inside it too.
tools_name="Varnostrelium-$version-tools-win32"
tools=(validate.exe=build/bin/validate.exe replay.exe=build/bin/replay.exe
       vrm_floor.dll=build/bin/vrm_floor.dll validate-plugin.sh=scripts/validate-plugin.sh
       README.md=docs/tools-readme.md sdk/chart_plugin.h=sdk/chart_plugin.h
       docs/interface.md=docs/interface.md docs/validator.md=docs/validator.md docs/replay.md=docs/replay.md
       docs/authors-guide.md=docs/authors-guide.md
       docs/authors-guide/starter-sample.svg=docs/authors-guide/starter-sample.svg
       data/sample-15m.csv=data/sample-15m.csv)
for file in $(git ls-files examples/starter | LC_ALL=C sort); do
  tools+=("$file=$file")
done
for pair in "${tools[@]}"; do
  echo "$(sha256sum "${pair#*=}" | cut -d' ' -f1)  ${pair%%=*}"
done >"$stage/TOOLS-SHA256SUMS"
tools+=(SHA256SUMS="$stage/TOOLS-SHA256SUMS")
python3 scripts/reproducible-zip.py "$stage/$tools_name.zip" "$stamp" "$tools_name" "${tools[@]}"
# Published only once an author could use it: the starter built from the zip alone, replayed and
# validated with the zip's own tools.
VALIDATE_WINEPREFIX="$PWD/build/validate-plugin-prefix" scripts/check-tools-zip.sh "$stage/$tools_name.zip" ||
  { echo "package: the tools zip does not work as its README says: not published" >&2; exit 1; }

mkdir -p "$out"
python3 scripts/reproducible-zip.py "$out/$name.zip" "$stamp" "$name" "${files[@]}"
python3 scripts/reproducible-zip.py "$out/$name-symbols.zip" "$stamp" "$name-symbols" \
  Varnostrelium.dll.debug="$module.debug" BUILD.txt="$stage/BUILD.txt"
cp "$stage/$tools_name.zip" "$out/$tools_name.zip.part"
mv "$out/$tools_name.zip.part" "$out/$tools_name.zip"

(cd "$out" && sha256sum "$name.zip" "$name-symbols.zip" "$tools_name.zip" >SHA256SUMS.part &&
  mv SHA256SUMS.part SHA256SUMS)
echo "package: wrote $out/$name.zip, $out/$name-symbols.zip and $out/$tools_name.zip"
sed 's/^/  /' "$out/SHA256SUMS"
