#!/usr/bin/env bash
# Builds zelvo and runs every test: scripts/test.sh [--sanitize] [BUILD_DIR]
#   --sanitize   address and undefined-behaviour sanitizer build (default directory build-asan)
#   BUILD_DIR    build directory (default: build, under the repository); ZELVO_JOBS jobs (default: all cores)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sanitize=OFF
dir=
for arg in "$@"; do
    case $arg in
        --sanitize) sanitize=ON ;;
        -h|--help) sed -n '2,4s/^# \{0,1\}//p' "$0"; exit 0 ;;
        -*) echo "unknown option $arg" >&2; exit 1 ;;
        *) dir=$arg ;;
    esac
done
if [ -z "$dir" ]; then
    if [ $sanitize = ON ]; then dir=$ZELVO_ROOT/build-asan; else dir=$ZELVO_ROOT/build; fi
fi

need_packages g++ cmake ninja-build libgtest-dev
# The Python module and its tests (built and run in the normal configuration only).
need_packages python3-dev pybind11-dev python3-pytest python3-biopython
need_packages pkg-config libhts-dev tabix gzip
need_packages snakemake python3
need_packages help2man   # the man pages of cmake --install, built with the programs
# One configure and one build of every target; ctest then only runs what was built.
configure "$dir" -DZELVO_SANITIZE=$sanitize -DZELVO_TESTS=ON
cmake --build "$dir" -j "$ZELVO_JOBS"
ctest --test-dir "$dir" --output-on-failure -j "$ZELVO_JOBS"
