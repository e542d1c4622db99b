#!/usr/bin/env bash
# Builds everything and runs every test: the host unit tests, the boot tests on the
# emulated board, and the host unit tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize
