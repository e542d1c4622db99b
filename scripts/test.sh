#!/usr/bin/env bash
# Builds everything and runs every test: the host unit tests, the boot tests on the
# emulated board, the host unit tests again under AddressSanitizer and UBSan, and a
# short run of every fuzz target on its corpus (scripts/fuzz.sh runs them longer).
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

# Five seconds a target, all at once: the seeds and the inputs that once found a
# fault are replayed first, then the fuzzers look a little further.
bash scripts/fuzz.sh 5
