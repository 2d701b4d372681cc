#!/usr/bin/env bash
# Loads one flat division into a fresh database, then re-sorts it twice and
# reports the time and memory of each idxsort (the second sorts a sorted database).
#
#   bench/sort_database.sh BUILD_DIR DIVISION_FILE
#
# DIVISION_FILE is a GenBank ".seq" or EMBL ".dat" file (bench/make_division.py
# writes large synthetic ones).  Uses /usr/bin/time when present.
set -euo pipefail

build=$(readlink -f "${1:?usage: $0 BUILD_DIR DIVISION_FILE}")
file=${2:?usage: $0 BUILD_DIR DIVISION_FILE}
base=$(basename "$file")
name=${base%.*}
case ${base##*.} in
  seq) first='^LOCUS'; kind=() ;;
  dat) first='^ID   '; kind=(--embl) ;;
  *) echo "$0: $file: expected a .seq or .dat file" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/div"
ln -s "$(readlink -f "$file")" "$work/div/$base"
{ echo "$name"; grep -b "$first" "$file" | cut -d: -f1; echo "//"; } > "$work/$name.adr"
export zelvo=$work/db gcgzelvo=$work/div
"$build/idxinit" "${kind[@]}" "$name" >/dev/null
(cd "$work" && "$build/idxload" a "$name.adr" | tail -1)
# The figures go to standard output, the program's own lines nowhere.
timed() { if [ -x /usr/bin/time ]; then /usr/bin/time -f "  %e s, %M KB max resident" "$@" 2>&1 >/dev/null; else time "$@" >/dev/null; fi; }
echo "idxsort (unsorted database, $(du -sh "$zelvo" | cut -f1)):"
timed "$build/idxsort"
echo "idxsort (sorted database):"
timed "$build/idxsort"
"$build/idxcheck" | tail -1
