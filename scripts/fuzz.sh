#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each: scripts/fuzz.sh [SECONDS] [BUILD_DIR]
#   SECONDS    time per target (default 60); the targets run one after the other, ZELVO_FUZZ_FORK=1 runs
#              them all at once, each in libFuzzer's fork mode (it goes on past a finding)
#   BUILD_DIR  build directory (default build-fuzz); new inputs and findings go to BUILD_DIR/fuzz-work/TARGET,
#              never into the repository's corpus (copy the findings there, with a regression test, by hand)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
dir=${2:-$ZELVO_ROOT/build-fuzz}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)   # absolute: libFuzzer's fork mode passes the paths on
case $seconds in -h|--help) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

need_packages clang-14 libclang-rt-14-dev cmake ninja-build
configure "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DZELVO_FUZZ=ON -DZELVO_TESTS=OFF
cmake --build "$dir" -j "$ZELVO_JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
status=0
pids=()
for src in "$ZELVO_ROOT"/tests/fuzz/fuzz_*.cpp; do
    target=$(basename "$src" .cpp)
    [ "$target" = fuzz_support ] && continue
    name=${target#fuzz_}
    work=$dir/fuzz-work/$name
    mkdir -p "$work/corpus" "$work/artifacts"
    # No leak reports: the harness turns the fatal exit into an exception, and what a
    # real program leaves to exit() to free at a fatal error would show as leaks.
    args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 -detect_leaks=0
          -artifact_prefix="$work/artifacts/" "$work/corpus" "$ZELVO_ROOT/tests/fuzz/corpus/$name")
    if [ "${ZELVO_FUZZ_FORK:-0}" = 1 ]; then
        "$dir/$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "${args[@]}" \
            > "$work/log" 2>&1 &
        pids+=($!)
    else
        echo "== $name: $seconds s"
        if ! "$dir/$target" "${args[@]}" > "$work/log" 2>&1; then
            echo "$name: finding, see $work/log and $work/artifacts" >&2
            tail -40 "$work/log" >&2
            status=1
        fi
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" || true
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
