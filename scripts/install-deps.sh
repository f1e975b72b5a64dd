#!/usr/bin/env bash
# Installs the Debian packages that building and testing pellumatic need.
# Does nothing when they are all present already. With --bench, also the
# sample meshes that pellumatic-patch-bench cuts its holes from
# (libcgal-demo: data only; large, so not part of the test setup) and the
# peer library whose hole filling it compares with (libcgal-dev), which
# only the benchmark links.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libomp-dev libgtest-dev libgmock-dev
          libopenmesh-dev libassimp-dev libtinyobjloader-dev libcairo2-dev pkg-config
          libeigen3-dev libsuitesparse-dev)
if [ "${1:-}" = "--bench" ]; then
  packages+=(libcgal-demo libcgal-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
