#!/usr/bin/env bash
# Builds the programs and runs them on the bundled sample: creates a database in
# a temporary directory (idxinit), loads the sample division through its address
# file (idxload), reads the database back (idxread), re-sorts it (idxsort) and
# checks that it reads back the same (idxcheck, idxread).
#   scripts/demo.sh [--keep]     --keep: leave the temporary directory in place
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

keep=no
[ "${1:-}" = --keep ] && keep=yes

need_packages g++ cmake ninja-build
need_packages python3-dev pybind11-dev   # the Python module, built with the programs
need_packages pkg-config libhts-dev tabix
need_packages snakemake python3
need_packages help2man   # the man pages of cmake --install
build=$ZELVO_ROOT/build-demo
configure "$build" -DZELVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$ZELVO_JOBS" --target idxinit idxload idxread idxsort idxcheck

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-demo-XXXXXX")
if [ $keep = no ]; then trap 'rm -rf "$work"' EXIT; fi

export gcgzelvo=$ZELVO_ROOT/sample     # the division files (read only)
# The address files are copied so that the files of rejected entries land beside them.
cp "$ZELVO_ROOT"/sample/*.adr "$work/"

# A GenBank-style database: the tiny SAMPLE division, then ZVGB (references of
# every kind, organelles, a hybrid, chromosome keywords, one rejected entry).
export zelvo=$work/genbank
echo "== idxinit SAMPLE ZVGB"
"$build/idxinit" --acc8 SAMPLE ZVGB
echo "== idxload a sample.adr"
(cd "$work" && "$build/idxload" a sample.adr)
echo "== idxload a zvgb.adr"
(cd "$work" && "$build/idxload" a zvgb.adr)
[ -f "$work/zvgb.err" ] && { echo "== rejected entries (zvgb.err)"; cat "$work/zvgb.err"; }
echo "== idxread info"
"$build/idxread" info
echo "== idxread entry ZVDEMO4"
"$build/idxread" entry ZVDEMO4
echo "== idxread subseqs ZVDEMO4"
"$build/idxread" subseqs ZVDEMO4
echo "== idxread fasta ZVDEMO4.PE1     (a CDS spliced from two exons of the reverse strand)"
"$build/idxread" fasta ZVDEMO4.PE1
echo "== idxread translate ZVDEMO4.PE1"
"$build/idxread" translate ZVDEMO4.PE1
read_all() { for n in ZVDEMO1 ZVDEMO2 ZVDEMO3 ZVDEMO4 ZVGB1 ZVGB2 ZVGB3; do "$build/idxread" entry $n; done; }
read_all > "$work/before.txt"
echo "== idxsort"
"$build/idxsort"
echo "== idxcheck"
"$build/idxcheck"
read_all > "$work/after.txt"
echo "== the entries read back the same after the sort"
diff "$work/before.txt" "$work/after.txt" && echo same
echo "== idxread info (after the sort)"
"$build/idxread" info

# An EMBL-style database: ZVEMBL (older and newer ID lines, hybrid, organelle,
# release numbers, one entry without a sequence that is rejected).
export zelvo=$work/embl
echo "== idxinit --embl ZVEMBL"
"$build/idxinit" --embl --acc8 ZVEMBL
echo "== idxload a zvembl.adr"
(cd "$work" && "$build/idxload" a zvembl.adr)
[ -f "$work/zvembl.err" ] && { echo "== rejected entries (zvembl.err)"; cat "$work/zvembl.err"; }
echo "== idxread info"
"$build/idxread" info
echo "== idxread entry ZV2001"
"$build/idxread" entry ZV2001 || true
echo "== idxsort, idxcheck"
"$build/idxsort" | tail -1
"$build/idxcheck"
[ $keep = yes ] && echo "databases kept in $work"
exit 0
