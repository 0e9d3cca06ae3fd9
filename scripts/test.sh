#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo "test: running the tests under Wine"
cd build
ctest --output-on-failure -j"$(nproc)"
