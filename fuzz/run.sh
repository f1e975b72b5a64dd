#!/usr/bin/env bash
# Fuzzes the reader and whole runs for SECONDS seconds of wall-clock time:
#   bash fuzz/run.sh SECONDS [WORKERS]
# Builds the target in build-fuzz/ with clang when needed, starts from the
# seed corpus in fuzz/corpus/ (new finds go to build-fuzz/corpus/, the seeds
# stay as they are) and exits non-zero when an input crashes, hangs or
# breaks one of the target's checks; the input is left in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bash fuzz/run.sh SECONDS [WORKERS]}
workers=${2:-1}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLUMATIC_FUZZ=ON -DPELLUMATIC_TESTS=OFF \
  -DPELLUMATIC_MESH_TOOL=OFF >/dev/null
ninja -C "$build" pellumatic_fuzz >/dev/null

mkdir -p "$build/corpus" "$build/crashes"
# Two threads keep the parallel loops parallel without every run paying for
# a full team; the results do not depend on the count.
export OMP_NUM_THREADS=2
# Idle threads sleep instead of spinning, which would steal the cores of
# parallel workers.
export OMP_WAIT_POLICY=passive
# Reports abort at the first fault; leaks count as faults.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

args=(-max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048
      -close_fd_mask=3 -artifact_prefix="$build/crashes/" -print_final_stats=1)
if [ "$workers" -gt 1 ]; then
  # Parallel workers would otherwise pass over hangs and exhausted memory.
  args+=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
"$build/fuzz/pellumatic_fuzz" "${args[@]}" "$build/corpus" fuzz/corpus
