#!/usr/bin/env bash
# Installs what the build needs on a Debian machine: the i686 mingw-w64 cross compiler and
# clang as the second compiler, 32-bit Wine to run the module and its tests, CMake and
# GoogleTest's sources, and the header-only libraries of the tools: CLI11 (options of the replay
# host and the validator) and fast_float (the replay host's numbers); zlib for mingw-w64 (the
# chart reader's .gz and .zip files, linked in statically).
# With --native it also installs the 32-bit Linux toolchain for the sanitizer and fuzz builds;
# with --side-by-side, Node.js, npm and pandas for scripts/side-by-side.sh.
# Skips everything that is already there, so a second run takes no time.
set -euo pipefail

want_native=0 want_side_by_side=0
[ "${1:-}" = "--native" ] && want_native=1
[ "${1:-}" = "--side-by-side" ] && want_side_by_side=1

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

for pkg in g++-mingw-w64-i686 clang wine wine32:i386 cmake googletest ninja-build python3 \
           libcli11-dev libfast-float-dev libz-mingw-w64-dev; do
  have "$pkg" || need+=("$pkg")
done
if [ "$want_native" = 1 ]; then
  for pkg in g++-multilib libclang-rt-14-dev; do
    have "$pkg" || need+=("$pkg")
  done
fi

if [ "$want_side_by_side" = 1 ]; then
  command -v node >/dev/null && command -v npm >/dev/null || need+=(nodejs npm)
  have python3-pandas || need+=(python3-pandas)
fi

if [ ${#need[@]} -eq 0 ]; then
  echo "setup: everything needed is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
echo "setup: done"
