#!/usr/bin/env bash
# Every benchmark of the loader, in one run:
#  1. the corpus: the bench kernel (scripts/make-bench-kernel.sh) and the demo kernel;
#  2. stream sizes: corvane-image's default packing of the bench kernel beside
#     xz --format=lzma at preset 9e with the same lc/lp/pb and dictionary;
#  3. the board: lzma_decode's MIPS instructions per output byte on both kernels
#     (exact counts of the emulated board);
#  4. the host: the decoder core against liblzma's raw LZMA1 decoder on the same
#     stream, alternating, medians and the throughput ratio;
#  5. the loader's size: code and strings, and the size of every function.
# Usage: scripts/bench.sh [--reps N]   (N: host repetitions, default 9)
set -euo pipefail
cd "$(dirname "$0")/.."

reps=9
if [ "${1:-}" = "--reps" ] && [ -n "${2:-}" ]; then reps=$2; fi

cmake --preset default >/dev/null
cmake --build --preset default --target corvane-image corvane_target decode_bench board_bench >/dev/null

bench=build/bench
kernel=$bench/bench-kernel.bin
demo=build/lib/corvane/demo-kernel.bin
bash scripts/make-bench-kernel.sh "$kernel"

echo "== stream sizes (bench kernel, $(stat -c %s "$kernel") bytes)"
rm -rf "$bench/image" "$bench/demo-image"
build/bin/corvane-image -q "$kernel" -o "$bench/image"
build/bin/corvane-image -q "$demo" -o "$bench/demo-image"
stream_offset() {  # bytes of code and strings before the stream
  printf '%d' "$(( $(sed -n 's/^ *stream_start *0x\([0-9A-F]*\).*/0x\1/p' "$1/layout.txt") - 0x81800000 ))"
}
code=$(stream_offset "$bench/image")
tail -c +$((code + 1)) "$bench/image/loader.bin" >"$bench/bench-kernel.lzma"
ours=$(stat -c %s "$bench/bench-kernel.lzma")
xz --format=lzma --lzma1=preset=9e,lc=1,lp=2,pb=2,dict=8MiB -c "$kernel" >"$bench/bench-kernel.xz.lzma"
theirs=$(stat -c %s "$bench/bench-kernel.xz.lzma")
echo "corvane-image default: $ours bytes; xz preset 9e (with end marker): $theirs bytes; difference $((ours - theirs))"

echo "== board: lzma_decode instructions per output byte"
build/bin/board_bench "$bench/image" "$kernel"
build/bin/board_bench "$bench/demo-image" "$demo"

echo "== host: decoder core against liblzma, same stream"
build/bin/decode_bench --reps "$reps" --stream "$bench/bench-kernel.lzma" "$kernel"

echo "== loader size: code and read-only data $code bytes (stream_start - 0x81800000)"
mips-linux-gnu-nm --size-sort -S -t d "$bench/image/loader-symbols.elf" |
  awk '$3 ~ /^[TtRr]$/ { printf "%6d  %s %s\n", $2, $3, $4 }'
mips-linux-gnu-size -A "$bench/image/loader-symbols.elf" | awk '$1 == ".text" || $1 == ".rodata" { printf "%6d  section %s\n", $2, $1 }'
