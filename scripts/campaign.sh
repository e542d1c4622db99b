#!/usr/bin/env bash
# The corruption campaign at length: N damaged images of each kernel (default 2000 of
# the demo kernel and N/20 of the toolchain libraries' kernel), booted on the emulated
# board, with the outcome counts and every problem found.
#
#   scripts/campaign.sh [N] [FIRST_SEED]
#
# The cases are split over the machine's cores; the same N and FIRST_SEED give the
# same cases. Exit 0 when every boot ended in a path of the loader.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${1:-2000}
first=${2:-1}
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target campaign_run >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run_split() {  # KERNEL COUNT
  local kernel=$1 count=$2 per start i
  per=$(( (count + jobs - 1) / jobs ))
  for (( i = 0; i < jobs; i++ )); do
    start=$(( first + i * per ))
    (( start < first + count )) || break
    local this=$per
    (( start + this > first + count )) && this=$(( first + count - start ))
    build/tests/campaign_run "$kernel" "$this" "$start" >"$out/$kernel.$i" 2>&1 &
  done
  wait || true
  cat "$out/$kernel".* | grep '^problem:' || true
  cat "$out/$kernel".* | grep -v '^problem:' | awk -v k="$kernel" '
    { for (f = 1; f <= NF; f++) if ($f ~ /^[0-9]+$/ && $(f+1) == "cases:") c += $f
      if (match($0, /success [0-9]+/)) s += substr($0, RSTART + 8, RLENGTH - 8)
      if (match($0, /properties stop [0-9]+/)) p += substr($0, RSTART + 16, RLENGTH - 16)
      if (match($0, /oversize stop [0-9]+/)) o += substr($0, RSTART + 14, RLENGTH - 14)
      if (match($0, /data-error stop [0-9]+/)) d += substr($0, RSTART + 16, RLENGTH - 16)
      if (match($0, /problems [0-9]+/)) x += substr($0, RSTART + 9, RLENGTH - 9) }
    END { printf "%s: %d cases: success %d, properties stop %d, oversize stop %d, data-error stop %d, problems %d\n", k, c, s, p, o, d, x
          exit (x > 0 || c == 0) }'
}

status=0
run_split demo "$n" || status=1
run_split library $(( n / 20 > 0 ? n / 20 : 1 )) || status=1
exit $status
