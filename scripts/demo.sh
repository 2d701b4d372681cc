#!/usr/bin/env bash
# Builds the programs and runs them on the bundled sample: creates a database in
# a temporary directory (idxinit), loads the sample division through its address
# file (idxload), and reads the database back (idxinfo).
#   scripts/demo.sh [--keep]     --keep: leave the temporary directory in place
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

keep=no
[ "${1:-}" = --keep ] && keep=yes

need_packages g++ cmake ninja-build
build=$ZELVO_ROOT/build-demo
configure "$build" -DZELVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$ZELVO_JOBS" --target idxinit idxload idxinfo

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-demo-XXXXXX")
if [ $keep = no ]; then trap 'rm -rf "$work"' EXIT; fi

export zelvo=$work/db                  # the index files
export gcgzelvo=$ZELVO_ROOT/sample     # the division files (read only)
# The address file is copied so that a file of rejected entries lands beside it.
cp "$ZELVO_ROOT/sample/sample.adr" "$work/"

echo "== idxinit SAMPLE"
"$build/idxinit" SAMPLE
echo "== idxload a sample.adr"
(cd "$work" && "$build/idxload" a sample.adr)
echo "== idxinfo"
"$build/idxinfo"
[ $keep = yes ] && echo "database kept in $zelvo"
exit 0
