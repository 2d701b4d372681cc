#!/usr/bin/env bash
# Pathological divisions loaded with defaults: time at two sizes, memory, and that nothing crashes.
#
#   bench/pathological.sh [--build DIR] [--work DIR] [--cases tiny,accession,species,author]
#                         [--scale F]
#
# For each case, bench/make_pathological.py writes a division at two sizes (a
# quarter of the full size, then the full size); each is loaded into a new
# database made by idxinit with its defaults (idxaddr writes the address file,
# idxload a loads it), then checked with idxcheck.  Full sizes:
#   tiny       2,560,000 entries of a few lines
#   accession  1,000,000 entries sharing one accession number
#   species    2,000,000 entries of one species
#   author     100,000 references of one author
# --scale F multiplies every size by F (0.25 for a quicker run).  For every
# run: wall and CPU seconds, peak anonymous and file-backed memory
# (bench/peak_memory.py), the exit status, and the growth exponent of the CPU
# time from the smaller size to the larger (1.0 is linear).  A status above
# 128 is a crash.  The table goes to standard output and WORK/pathological.tsv.
# Nothing here is a test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
work=${TMPDIR:-/tmp}/zelvo-pathological
cases=tiny,accession,species,author
scale=1
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$0: unknown option $1" >&2; exit 1 ;;
  esac
done
build=$(cd "$build" && pwd)
for p in idxinit idxaddr idxload idxcheck; do
  [ -x "$build/$p" ] || { echo "$0: no $build/$p: build first" >&2; exit 1; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
tsv=$work/pathological.tsv
printf 'case\tentries\tprogram\twall\tcpu\tanon_kb\tfile_kb\tstatus\n' > "$tsv"

full_size() {
  case $1 in
    tiny) echo 2560000 ;; accession) echo 1000000 ;; species) echo 2000000 ;; author) echo 100000 ;;
    *) echo "$0: unknown case $1" >&2; exit 1 ;;
  esac
}

# measure CASE N PROGRAM COMMAND...: one whole process, its times and peaks.
measure() {
  local c=$1 n=$2 prog=$3; shift 3
  local t=$work/time.txt m=$work/memory.txt status=0 start end
  rm -f "$m"
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$t" /usr/bin/python3 "$here/peak_memory.py" "$m" "$@" \
    > "$work/stdout.txt" 2> "$work/stderr.txt" || status=$?
  end=$(date +%s%N)
  local wall cpu anon=- file=-
  wall=$(echo "scale=2; ($end - $start) / 1000000000" | bc)
  cpu=$(awk '{printf "%.2f", $1 + $2}' "$t")
  [ -s "$m" ] && read -r anon file < "$m"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$n" "$prog" "$wall" "$cpu" "$anon" "$file" "$status" >> "$tsv"
  printf '  %-9s %9s %-8s wall %7ss  cpu %7ss  anon %8s KiB  file %8s KiB  status %s\n' \
    "$c" "$n" "$prog" "$wall" "$cpu" "$anon" "$file" "$status" >&2
  if [ "$status" -gt 128 ]; then
    echo "CRASH: $prog on $c $n (signal $((status - 128)))" >&2
    tail -5 "$work/stderr.txt" >&2
  fi
  return 0
}

IFS=, read -r -a case_list <<< "$cases"
for c in "${case_list[@]}"; do
  big=$(echo "$(full_size "$c") * $scale / 1" | bc)
  small=$((big / 4))
  for n in "$small" "$big"; do
    rm -rf "$work/db" "$work/div"; mkdir -p "$work/div"
    /usr/bin/python3 "$here/make_pathological.py" --case "$c" --entries "$n" --out "$work/div/PATH.seq"
    echo "$c: $n entries, $(stat -c %s "$work/div/PATH.seq") bytes" >&2
    "$build/idxaddr" "$work/div/PATH.seq" -o "$work/PATH.adr" > /dev/null
    "$build/idxinit" --db "$work/db" --divisions "$work/div" PATH > /dev/null
    export zelvo=$work/db gcgzelvo=$work/div
    measure "$c" "$n" load "$build/idxload" a "$work/PATH.adr"
    grep -a -E '^In words' "$work/stdout.txt" >&2 || true
    measure "$c" "$n" check "$build/idxcheck"
    tail -1 "$work/stdout.txt" >&2
  done
done
rm -rf "$work/db" "$work/div"

# The table, with the growth exponent of each program's CPU time.
awk -F'\t' 'NR > 1 {
    key = $1 "\t" $3
    if (!(key in n1)) { n1[key] = $2; c1[key] = $5; order[++k] = key }
    else { n2[key] = $2; c2[key] = $5 }
    row[key] = row[key] sprintf(" %s: %ss cpu, %s KiB anon, status %s;", $2, $5, $6, $8)
  }
  END {
    print "| case | program | runs | growth exponent |"
    print "|---|---|---|---:|"
    for (i = 1; i <= k; i++) {
      key = order[i]; split(key, p, "\t")
      e = (c1[key] > 0 && c2[key] > 0 && n2[key] > n1[key]) ? sprintf("%.2f", log(c2[key] / c1[key]) / log(n2[key] / n1[key])) : "-"
      printf "| %s | %s |%s | %s |\n", p[1], p[2], row[key], e
    }
  }' "$tsv"
