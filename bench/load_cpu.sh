#!/usr/bin/env bash
# CPU time (user + system) of a default `idxinit` and `idxload a` of one division,
# for one or more builds side by side, against the scan floor of the same file.
# On a machine shared with other work, CPU time moves far less than wall time.
#   bench/load_cpu.sh [--runs N] [--profile] DIVISION_FILE BIN_DIR...
# DIVISION_FILE is a GenBank (.seq) or EMBL (.dat) flat file, read in place
# (symlinked); BIN_DIR holds idxinit and idxload.  The runs alternate between
# the builds.  --profile records the last build's load with perf (cpu-clock)
# and prints its hottest functions.  Scratch goes to $BENCH_WORK (default: a
# temporary directory, removed at the end).
set -euo pipefail

runs=1 profile=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --profile) profile=1; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [--runs N] [--profile] DIVISION_FILE BIN_DIR..." >&2; exit 1; }
file=$(readlink -f "$1"); shift
here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/zelvo-loadcpu-XXXXXX")}
[ -n "${BENCH_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/div"

case $file in
  *.dat) ext=dat; first='^ID   '; kind=(--embl) ;;
  *) ext=seq; first='^LOCUS '; kind=() ;;
esac
ln -sf "$file" "$work/div/BENCH.$ext"
{ echo BENCH; grep -b -a -E "$first" "$file" | cut -d: -f1; echo "//"; } > "$work/BENCH.adr"
entries=$(($(wc -l < "$work/BENCH.adr") - 2))
cc -O2 -o "$work/scan_floor" "$here/scan_floor.c"

cpu_of() {  # cpu_of COMMAND...: user + system seconds of one run
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk '{printf "%.2f", $1 + $2}' "$work/time.txt"
}

floor=$(cpu_of "$work/scan_floor" "$file")
echo "$(basename "$file"): $entries entries, scan floor ${floor} s CPU"
export gcgzelvo=$work/div zelvo=$work/db
for ((r = 1; r <= runs; r++)); do
  for bin in "$@"; do
    rm -rf "$work/db"
    "$bin/idxinit" --db "$work/db" --divisions "$work/div" "${kind[@]}" BENCH > /dev/null
    cpu=$(cpu_of "$bin/idxload" a "$work/BENCH.adr")
    echo "  $bin: idxload a ${cpu} s CPU, $(echo "scale=1; $cpu / $floor" | bc) x the floor"
  done
done

if [ $profile = 1 ]; then
  bin=${*: -1}
  rm -rf "$work/db"
  "$bin/idxinit" --db "$work/db" --divisions "$work/div" "${kind[@]}" BENCH > /dev/null
  perf record -q -e cpu-clock -F 500 -o "$work/perf.data" "$bin/idxload" a "$work/BENCH.adr" > /dev/null 2>&1
  perf report -i "$work/perf.data" --no-children --stdio --percent-limit 1 2> /dev/null | grep -v '^#' | grep -v '^$' |
    sed -E 's/std::_Hashtable<.*_M_find_tr.*/(name tree hash table lookup)/' | head -30
fi
