#!/usr/bin/env bash
# Loads one flat division file into a fresh database through an address file and
# reports the loader's own statistics line and the whole-process figures.
#
#   bench/load_division.sh BUILD_DIR DIVISION_FILE [RUNS]
#
# IDXLOAD_OPTIONS is passed on to idxload, e.g. IDXLOAD_OPTIONS="-mmap kshrt -mmap klng".
# DIVISION_FILE is a GenBank ".seq" or EMBL ".dat" file; its entries' offsets are
# taken from its LOCUS / ID lines.  Each run starts from a new database, so the
# figures include creating it.  Uses /usr/bin/time when present.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR DIVISION_FILE [RUNS]}
file=${2:?usage: $0 BUILD_DIR DIVISION_FILE [RUNS]}
runs=${3:-3}

base=$(basename "$file")
name=${base%.*}
ext=${base##*.}
case $ext in
  seq) first='^LOCUS'; kind=() ;;
  dat) first='^ID   '; kind=(--embl) ;;
  *) echo "$0: $file: expected a .seq (GenBank) or .dat (EMBL) file" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/div"
ln -s "$(readlink -f "$file")" "$work/div/$base"
{
  echo "$name"
  grep -b -a -E "$first" "$file" | cut -d: -f1
  echo "//"
} > "$work/$name.adr"
entries=$(($(wc -l < "$work/$name.adr") - 2))
echo "division $name: $entries entries, $(stat -c %s "$file") bytes"

timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f 'wall %e s  user %U s  sys %S s  peak %M KiB')

for run in $(seq 1 "$runs"); do
  rm -rf "$work/db"
  "$build/idxinit" --db "$work/db" --divisions "$work/div" "${kind[@]}" "$name" > /dev/null
  export zelvo=$work/db gcgzelvo=$work/div
  # shellcheck disable=SC2086
  "${timer[@]}" "$build/idxload" a "$work/$name.adr" ${IDXLOAD_OPTIONS:-} > "$work/log" 2> "$work/time"
  stats=$(grep -E '^lues=|^created subsequences=' "$work/log" | tr '\n' ' ')
  echo "run $run: $stats| $(tail -1 "$work/time")"
done
