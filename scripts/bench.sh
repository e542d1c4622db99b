#!/usr/bin/env bash
# Builds the host tools and runs the decoder benchmark (the loader's core against
# liblzma on MIPS machine code). Extra arguments go to decode_bench (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target decode_bench
exec build/bin/decode_bench "$@"
