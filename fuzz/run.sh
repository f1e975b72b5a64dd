#!/usr/bin/env bash
# Fuzzes for SECONDS seconds of wall-clock time:
#   bash fuzz/run.sh SECONDS [WORKERS] [run|mesh]
# run (the default): pellumatic's reader and whole runs, in build-fuzz/,
# from the seed corpus in fuzz/corpus/. mesh: pellumatic-mesh prepare on
# hostile wall mesh files, in build-fuzz-mesh/, from fuzz/mesh-corpus/.
# Builds the target with clang when needed; new finds go to BUILD/corpus/
# (the seeds stay as they are). Exits non-zero when an input crashes,
# hangs, leaks, runs out of memory or breaks one of the target's checks;
# the input is left in BUILD/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bash fuzz/run.sh SECONDS [WORKERS] [run|mesh]}
workers=${2:-1}
# Reports abort at the first fault; leaks count as faults.
asan=abort_on_error=1:detect_leaks=1
case "${3:-run}" in
  run)
    build=build-fuzz mesh_tool=OFF target=pellumatic_fuzz seeds=fuzz/corpus ;;
  mesh)
    build=build-fuzz-mesh mesh_tool=ON target=pellumatic_mesh_fuzz seeds=fuzz/mesh-corpus
    # An allocation too large for the sanitizer's allocator fails as it
    # would without it, so that the tool's own answer to exhausted memory is
    # what gets tested.
    asan=$asan:allocator_may_return_null=1 ;;
  *) echo "usage: bash fuzz/run.sh SECONDS [WORKERS] [run|mesh]" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLUMATIC_FUZZ=ON -DPELLUMATIC_TESTS=OFF \
  -DPELLUMATIC_MESH_TOOL=$mesh_tool >/dev/null
ninja -C "$build" "$target" >/dev/null

mkdir -p "$build/corpus" "$build/crashes"
# Two threads keep the parallel loops parallel without every run paying for
# a full team; the results do not depend on the count.
export OMP_NUM_THREADS=2
# Idle threads sleep instead of spinning, which would steal the cores of
# parallel workers.
export OMP_WAIT_POLICY=passive
export ASAN_OPTIONS=$asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

args=(-max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048
      -close_fd_mask=3 -artifact_prefix="$build/crashes/" -print_final_stats=1)
if [ "$workers" -gt 1 ]; then
  # Parallel workers would otherwise pass over hangs and exhausted memory.
  args+=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
"$build/fuzz/$target" "${args[@]}" "$build/corpus" "$seeds"
