#!/usr/bin/env bash
# Growth exponents of the default load, reloads, sort and check: log(t_big / t_small) / log(big / small).
#
#   bench/growth_exponents.sh OLD_BIN_DIR NEW_BIN_DIR WORK_DIR DIVISION_FILE...
#
# Each DIVISION_FILE (".seq": GenBank, ".dat": EMBL, made by make_division.py)
# is loaded by both builds in turn into a database made with the default
# idxinit: "idxload a" (address file of every entry), "idxload d" of the same
# file (unchanged), "idxload d" of FILE's edited release when EDITED_SUFFIX
# names one beside it (FILE with the extension replaced by SUFFIX.EXT, e.g.
# "-edited"), "idxcheck" and "idxsort".  CPU time (user + system) is the
# figure: the machine may be shared.  Lines "build format entries step wall
# cpu" go to WORK_DIR/growth.tsv; the database is removed after each build.
# Give the files from small to large per format: exponents are computed
# between consecutive sizes of a format.
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,14p' "$0"; exit 1; }
old=$1 new=$2 work=$3
shift 3
mkdir -p "$work"
tsv=$work/growth.tsv
: > "$tsv"

cpu_of() {  # cpu_of STEP FORMAT N BUILD CMD...  (one line to the table)
  local step=$1 fmt=$2 n=$3 build=$4
  shift 4
  local t=$work/time.txt s e
  s=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$t" "$@" > "$work/out.txt" 2> "$work/err.txt" || true
  e=$(date +%s%N)
  local cpu
  cpu=$(awk '{printf "%.2f", $1 + $2}' "$t" | tail -1)
  printf '%s\t%s\t%s\t%s\t%.2f\t%s\n' "$build" "$fmt" "$n" "$step" "$(echo "($e - $s) / 1000000000" | bc -l)" \
    "$cpu" | tee -a "$tsv" >&2
}

for file in "$@"; do
  case $file in
    *.seq) fmt=genbank ext=seq first='^LOCUS ' kind=() ;;
    *.dat) fmt=embl ext=dat first='^ID   ' kind=(--embl) ;;
    *) echo "$0: $file: neither .seq nor .dat" >&2; exit 1 ;;
  esac
  n=$(grep -c -a -E "$first" "$file")
  rm -rf "$work/div"; mkdir -p "$work/div"
  ln -s "$(readlink -f "$file")" "$work/div/SYN.$ext"
  { echo SYN; grep -b -a -E "$first" "$file" | cut -d: -f1; echo "//"; } > "$work/SYN.adr"
  edited=
  if [ -n "${EDITED_SUFFIX:-}" ] && [ -s "${file%.*}${EDITED_SUFFIX}.$ext" ]; then edited=${file%.*}${EDITED_SUFFIX}.$ext; fi
  for build in old new; do
    bin=$old; [ $build = new ] && bin=$new
    export zelvo=$work/db gcgzelvo=$work/div
    rm -rf "$work/db"
    "$bin/idxinit" --db "$work/db" --divisions "$work/div" "${kind[@]}" SYN > /dev/null
    cpu_of "load a" $fmt "$n" $build "$bin/idxload" a "$work/SYN.adr"
    cpu_of "load d same" $fmt "$n" $build "$bin/idxload" d SYN
    cpu_of check $fmt "$n" $build "$bin/idxcheck"
    if [ -n "$edited" ]; then
      ln -sfn "$(readlink -f "$edited")" "$work/div/SYN.$ext"
      cpu_of "load d edited" $fmt "$n" $build "$bin/idxload" d SYN
      ln -sfn "$(readlink -f "$file")" "$work/div/SYN.$ext"
    fi
    cpu_of sort $fmt "$n" $build "$bin/idxsort"
    "$bin/idxread" info 2> /dev/null | grep -a '^hash buckets' | sed "s/^/$build $fmt $n: /" >&2 || true
    rm -rf "$work/db"
  done
done

# Exponents between consecutive sizes of each format, per build and step.
awk -F'\t' '
  { key = $1 "\t" $2 "\t" $4; if (key in last) { printf "%s\t%s\t%s\t%s -> %s\t%.2f\n", $1, $2, $4, lastn[key], $3,
      log($6 / last[key]) / log($3 / lastn[key]) } last[key] = $6; lastn[key] = $3 }' "$tsv" |
  sort | tee "$work/exponents.tsv"
