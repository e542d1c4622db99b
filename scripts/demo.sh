#!/usr/bin/env bash
# The main job: build an image around the demo kernel and boot it on the emulated board.
#
# The console of the boot streams to the terminal: the loader's banner, its progress
# and start lines, then the demo kernel's own report of the registers it was entered
# with. The board's last line says how the boot ended.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

build/bin/corvane-image build/lib/corvane/demo-kernel.bin -o build/demo
echo
build/bin/corvane-board build/demo/loader.elf
