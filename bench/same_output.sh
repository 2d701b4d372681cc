#!/usr/bin/env bash
# Checks that two builds of idxload write the same databases and logs, byte for byte.
#
#   bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR [ENTRIES] [WORK_DIR] [-- IDXLOAD_OPTIONS...]
#
# For GenBank and EMBL synthetic divisions (bench/make_division.py, ENTRIES
# entries, default 2000) it runs with each build: idxload a on a new database,
# idxload d on the unchanged division, idxload d on an edited release; after
# each step it compares every index file, MERES and the log (times removed).
# OLD_BIN_DIR holds idxinit and idxload (for instance the reference binaries);
# IDXLOAD_OPTIONS go to the new build only (to compare "-mmap" or buffered runs).
# Exit status 0 when everything is identical, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "${1:?usage: $0 OLD_BIN_DIR NEW_BIN_DIR [ENTRIES] [WORK_DIR] [-- OPTIONS]}" && pwd)
new=$(cd "${2:?usage: $0 OLD_BIN_DIR NEW_BIN_DIR [ENTRIES] [WORK_DIR] [-- OPTIONS]}" && pwd)
shift 2
n=2000
work=${TMPDIR:-/tmp}/zelvo-same
if [ $# -gt 0 ] && [ "$1" != -- ]; then n=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then work=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = -- ] && shift
options=("$@")
data=$here/../../shared/data
[ -d "$data" ] || data=/work/shared/data
mkdir -p "$work"
status=0

strip_times() { grep -a -v -E ' at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] |seqs/second=|^$' "$1" || true; }

for fmt in genbank embl; do
  case $fmt in
    genbank) ext=seq; first='^LOCUS '; div=SYNGB; kind=(); tpl=("$data"/genbank/*.seq) ;;
    embl) ext=dat; first='^ID   '; div=SYNEM; kind=(--embl); tpl=("$data"/embl/*.dat) ;;
  esac
  file=$work/$fmt-$n.$ext
  edited=$work/$fmt-$n-edited.$ext
  [ -s "$file" ] && [ -s "$edited" ] ||
    python3 "$here/make_division.py" --format "$fmt" --entries "$n" --out "$file" --edited "$edited" "${tpl[@]}"
  { echo "$div"; grep -b -a -E "$first" "$file" | cut -d: -f1; echo "//"; } > "$work/$div.adr"
  for side in old new; do
    bin=$old; opts=()
    [ $side = new ] && { bin=$new; opts=("${options[@]}"); }
    rm -rf "$work/$side" "$work/div-$side"; mkdir -p "$work/div-$side" "$work/$side"
    ln -s "$file" "$work/div-$side/$div.$ext"
    "$bin/idxinit" --db "$work/$side/db" --divisions "$work/div-$side" "${kind[@]}" "$div" > /dev/null
    export zelvo=$work/$side/db gcgzelvo=$work/div-$side
    step=0
    for mode in a d d; do
      step=$((step + 1))
      if [ $step = 3 ]; then rm "$work/div-$side/$div.$ext"; ln -s "$edited" "$work/div-$side/$div.$ext"; fi
      arg=$div; [ $mode = a ] && arg=$work/$div.adr
      "$bin/idxload" $mode "$arg" "${opts[@]}" > "$work/$side/log$step.raw" 2>&1 || true
      strip_times "$work/$side/log$step.raw" > "$work/$side/log$step"
      cp -r "$work/$side/db" "$work/$side/db$step"
    done
  done
  for step in 1 2 3; do
    what="$fmt step $step"
    if diff -r -q "$work/old/db$step" "$work/new/db$step" > /dev/null &&
       cmp -s "$work/old/log$step" "$work/new/log$step"; then
      echo "$what: identical"
    else
      echo "$what: DIFFERENT"
      diff -r -q "$work/old/db$step" "$work/new/db$step" || true
      cmp "$work/old/log$step" "$work/new/log$step" || true
      status=1
    fi
  done
done
exit $status
