#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer, UBSan) and
# runs each of them for SECONDS (default 300) on its seeds in fuzz/corpus/<target>/,
# all at once, one process per target.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# New inputs go to build-fuzz/corpus/<target>/ (the committed seeds stay as they
# are), crashes, leaks, timeouts and out-of-memory inputs to build-fuzz/findings/,
# each run's output to build-fuzz/logs/<target>.log. Exit status 1 if any target
# found something, 2 on a usage error. scripts/test.sh runs it with 5 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(lzma_stream_fuzz lzma_roundtrip_fuzz lp_print_fuzz board_elf_fuzz image_elf_fuzz)

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  echo "targets: ${all_targets[*]}" >&2
  exit 2
}

seconds=300
if [[ $# -gt 0 ]]; then
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
  seconds=$1
  shift
fi
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target '$t'" >&2; usage; }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build-fuzz
mkdir -p "$out/findings" "$out/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  # -timeout: one input running this long is a hang; -rss_limit_mb: the decoder's
  # output is capped at 4 MiB, so gigabytes mean a leak or a runaway allocation.
  "$out/fuzz/$t" "$out/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$t-" \
    >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$out/logs/$t.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz.sh: $t: no findings in ${seconds}s, ${runs:-?} executions (${rate:-?}/s)"
  else
    failed=1
    echo "fuzz.sh: $t: FOUND A FAULT; input saved under $out/findings/, log $log" >&2
    grep -E "ERROR|check failed|SUMMARY|Test unit written" "$log" >&2 || tail -n 30 "$log" >&2
  fi
done
exit "$failed"
