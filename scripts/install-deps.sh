#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need,
# when they are missing. Idempotent: with everything present it only checks.
# As root it uses apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc
  gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu
  libunicorn-dev liblzma-dev xz-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root:  apt-get update && ${cmd[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
"${cmd[@]}"
