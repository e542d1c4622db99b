#!/usr/bin/env bash
# Builds the bench kernel: MIPS big-endian code and data from the cross toolchain's
# own files, the same bytes on every machine with the same toolchain packages.
#
# Every regular file under /usr/mips-linux-gnu/lib and under the cross compiler's
# library folder /usr/lib/gcc-cross/mips-linux-gnu/ that is a big-endian MIPS ELF
# file or an ar archive (of MIPS objects) is taken, in LC_ALL=C sorted path order,
# and concatenated. The result must be at least 12 MiB and fit the kernel room.
#
# Usage: scripts/make-bench-kernel.sh [OUTPUT]   (default build/bench/bench-kernel.bin)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/bench/bench-kernel.bin}
min_size=$((12 << 20))
kernel_room=$((0x017A0000))
roots=(/usr/mips-linux-gnu/lib /usr/lib/gcc-cross/mips-linux-gnu)

# ELF, 32-bit, big-endian, e_machine 8 (MIPS); or "!<arch>\n".
is_mips_file() {
  local head
  head=$(head -c 20 "$1" | od -An -tx1 -v | tr -d ' \n')
  case "$head" in
    7f454c460102*) [ "${head:36:4}" = 0008 ] ;;
    213c617263683e0a*) true ;;
    *) false ;;
  esac
}

for root in "${roots[@]}"; do
  [ -d "$root" ] || { echo "make-bench-kernel: $root: missing (install the MIPS cross toolchain)" >&2; exit 1; }
done

mkdir -p "$(dirname "$out")"
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
list=$(find "${roots[@]}" -type f | LC_ALL=C sort)
count=0
while IFS= read -r f; do
  if is_mips_file "$f"; then
    cat "$f" >>"$tmp"
    count=$((count + 1))
  fi
done <<<"$list"

size=$(stat -c %s "$tmp")
if [ "$size" -lt "$min_size" ] || [ "$size" -gt "$kernel_room" ]; then
  echo "make-bench-kernel: $count files give $size bytes; need $min_size..$kernel_room" >&2
  exit 1
fi
mv "$tmp" "$out"
trap - EXIT
echo "make-bench-kernel: $out: $size bytes from $count files, sha256 $(sha256sum "$out" | cut -c1-16)"
