#!/usr/bin/env bash
# The main job: build an image around the demo kernel and boot it on the emulated board.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "demo: the loader's objects are built in build/lib/corvane; the image tool and the board come with the boot sequence"
