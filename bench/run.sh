#!/usr/bin/env bash
# The benchmark in one command: synthetic divisions at several sizes, every program measured on each.
#
#   bench/run.sh [--build DIR] [--work DIR] [--sizes N,N,...] [--formats genbank,embl]
#                [--acc8] [--hash S,K] [--out FILE] [TEMPLATE_FILE...]
#
# For each format and size it writes a division of copies of real entries
# (bench/make_division.py; the templates are the files given, by default those
# of ../shared/data) and an edited release of it, then measures whole processes
# with /usr/bin/time -v (and perf stat when the counters work), the peak
# anonymous and file-backed memory apart through bench/peak_memory.py (sampled
# every 20 ms; the maximum RSS then never shows less than the sampler's own
# 10 MB or so):
#   floor        bench/scan_floor, one pass of a C line reader over the division
#   load a       idxload a on a new database (default mode)
#   load a mmap  the same with every handle mapped through "-mmap" options
#   load a buf   the same with every handle buffered, when idxload has "-nommap"
#   load d same  idxload d on the unchanged division
#   check        idxcheck of the loaded database
#   fasta 1000   idxread fasta of 1,000 random subsequences in one process
#   load d edit  idxload d on the edited release
#   bgzf rows    the division compressed with bgzip (kept beside it as FILE.gz):
#                idxaddr (which makes the .gzi index), load a, load d same and
#                fasta of the same names, read from the compressed file; the
#                disk taken by the compressed file and its index goes below the table
#   sort         idxsort, when the binary exists
#   dbxflat, index_db   the peers, when installed (never installed from here);
#                Biopython through BENCH_PYTHON, else the first of /usr/bin/python3
#                and python3 that imports Bio (a python3 first on PATH may lack it);
#                EMBOSS rows are skipped, with a line saying so, when dbxflat is absent
# --sizes takes any sizes; 2560000 entries make about 18 GB of division files a format.
# --acc8 creates the databases with 8-character accession numbers (idxinit's
# default layout takes numbers of up to 24 characters); --hash gives idxinit its hash sizes (sequence names, keywords and
# species; default 9973,1999, whose chains lengthen with the database), and
# --hash auto sizes them for each division: 2N+1 and N/4+1 buckets for N entries;
# --hash entries gives idxinit "--entries N", which picks primes from those up.
# The table (bench/table.py) goes to standard output and to --out (default
# WORK/table.md); raw figures to WORK/figures.tsv.  Nothing here is a test.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
work=${TMPDIR:-/tmp}/zelvo-bench
sizes=10000,40000
formats=genbank,embl
out=
init_options=()
hash=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --acc8) init_options+=(--acc8); shift ;;
    --hash) hash=$2; shift 2 ;;
    -h|--help) sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --*) echo "$0: unknown option $1" >&2; exit 1 ;;
    *) break ;;
  esac
done
templates=("$@")
build=$(cd "$build" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=${out:-$work/table.md}
data=$here/../../shared/data
[ -d "$data" ] || data=${ZELVO_SHARED_DATA:-$data}

for p in idxinit idxload idxcheck idxread; do
  [ -x "$build/$p" ] || { echo "$0: $build/$p missing: build it first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is needed (package time)" >&2; exit 1; }
cc -O2 -Wall -Wextra -o "$work/scan_floor" "$here/scan_floor.c"

use_perf=0
if command -v perf > /dev/null && perf stat -x, -e instructions true 2>&1 | grep -q '^[0-9]'; then use_perf=1; fi
have_dbxflat=0; command -v dbxflat > /dev/null && have_dbxflat=1
have_biopython=0; bio_python=
for py in ${BENCH_PYTHON:-/usr/bin/python3 python3}; do
  if "$py" -c 'import Bio.SeqIO' 2> /dev/null; then bio_python=$py; have_biopython=1; break; fi
done
if [ $have_biopython = 1 ]; then echo "Biopython index_db through $bio_python" >&2
else echo "Biopython not found (${BENCH_PYTHON:-/usr/bin/python3, python3}): index_db rows skipped" >&2; fi
[ $have_dbxflat = 1 ] || echo "EMBOSS not installed (dbxflat, dbiflat): its rows are skipped" >&2
have_sort=0; [ -x "$build/idxsort" ] && have_sort=1
have_nommap=0; grep -q -a -- '-nommap' "$build/idxload" && have_nommap=1
mmap_all=()
for h in kshrt klng ksub kloc kspec kkey kacc kaut kbib ksmj; do mmap_all+=(-mmap "$h"); done

figures=$work/figures.tsv
: > "$work/disk.tsv"
printf 'format\tentries\tprogram\twall\tcpu\trss_kb\titems\tinstructions\tstatus\tanon_kb\tfile_kb\n' > "$figures"

# measure FORMAT ENTRIES PROGRAM ITEMS COMMAND...: one whole process.
measure() {
  local fmt=$1 n=$2 prog=$3 items=$4; shift 4
  local t=$work/time.txt p=$work/perf.txt m=$work/memory.txt status=0 instr=- start end
  # Anonymous and file-backed peaks apart (bench/peak_memory.py samples /proc).
  rm -f "$m"
  set -- /usr/bin/python3 "$here/peak_memory.py" "$m" "$@"
  start=$(date +%s%N)
  if [ $use_perf = 1 ]; then
    /usr/bin/time -v -o "$t" perf stat -x, -e instructions -o "$p" "$@" > "$work/stdout.txt" 2> "$work/stderr.txt" || status=$?
    instr=$(awk -F, '/instructions/ {print $1; exit}' "$p")
  else
    /usr/bin/time -v -o "$t" "$@" > "$work/stdout.txt" 2> "$work/stderr.txt" || status=$?
  fi
  end=$(date +%s%N)
  local wall user sys rss
  # Wall time to the millisecond (time -v gives hundredths).
  wall=$(echo "scale=3; ($end - $start) / 1000000000" | bc)
  user=$(awk -F': ' '/User time/ {print $2}' "$t")
  sys=$(awk -F': ' '/System time/ {print $2}' "$t")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$t")
  local anon=- file=-
  [ -s "$m" ] && read -r anon file < "$m"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$fmt" "$n" "$prog" "$wall" \
    "$(echo "$user + $sys" | bc)" "$rss" "$items" "$instr" "$status" "$anon" "$file" >> "$figures"
  printf '  %-12s wall %6ss  cpu %6ss  rss %7s KiB (anon %s, file %s)  status %s\n' "$prog" "$wall" \
    "$(echo "$user + $sys" | bc)" "$rss" "$anon" "$file" "$status" >&2
  # idxcheck answers 1 for an unsound database: that is a figure, not a failure.
  if [ "$status" != 0 ] && [ "$prog" != check ]; then
    echo "$prog failed ($status):" >&2
    tail -5 "$work/stderr.txt" "$work/stdout.txt" >&2
  fi
  return 0
}

newdb() {  # newdb DIR FORMAT DIVISION ENTRIES [DIVISIONS_DIR]
  rm -rf "$1"
  local kind=() sizes=()
  [ "$2" = embl ] && kind=(--embl)
  if [ "$hash" = auto ]; then sizes=(--hash "$((2 * $4 + 1)),$(($4 / 4 + 1))"); elif [ "$hash" = entries ]; then sizes=(--entries "$4"); elif [ -n "$hash" ]; then sizes=(--hash "$hash"); fi
  "$build/idxinit" --db "$1" --divisions "${5:-$work/div}" "${kind[@]}" "${init_options[@]}" "${sizes[@]}" "$3" > /dev/null
}

IFS=, read -r -a size_list <<< "$sizes"
IFS=, read -r -a format_list <<< "$formats"
for fmt in "${format_list[@]}"; do
  case $fmt in
    genbank) ext=seq; first='^LOCUS '; div=SYNGB; tpl=("$data"/genbank/*.seq) ;;
    embl) ext=dat; first='^ID   '; div=SYNEM; tpl=("$data"/embl/*.dat) ;;
    *) echo "$0: unknown format $fmt" >&2; exit 1 ;;
  esac
  [ ${#templates[@]} -gt 0 ] && tpl=("${templates[@]}")
  for n in "${size_list[@]}"; do
    file=$work/$fmt-$n.$ext
    edited=$work/$fmt-$n-edited.$ext
    if [ ! -s "$file" ] || [ ! -s "$edited" ]; then
      echo "making $file" >&2
      python3 "$here/make_division.py" --format "$fmt" --entries "$n" --out "$file" --edited "$edited" "${tpl[@]}"
    fi
    echo "$fmt $n entries, $(stat -c %s "$file") bytes" >&2
    rm -rf "$work/div"; mkdir -p "$work/div"
    ln -s "$file" "$work/div/$div.$ext"
    { echo "$div"; grep -b -a -E "$first" "$file" | cut -d: -f1; echo "//"; } > "$work/$div.adr"
    export gcgzelvo=$work/div zelvo=$work/db

    measure "$fmt" "$n" floor "$n" "$work/scan_floor" "$file"
    if [ $have_nommap = 1 ]; then
      newdb "$work/db" "$fmt" "$div" "$n"
      measure "$fmt" "$n" "load a buf" "$n" "$build/idxload" a "$work/$div.adr" -nommap
    fi
    newdb "$work/db" "$fmt" "$div" "$n"
    measure "$fmt" "$n" "load a mmap" "$n" "$build/idxload" a "$work/$div.adr" "${mmap_all[@]}"
    newdb "$work/db" "$fmt" "$div" "$n"
    measure "$fmt" "$n" "load a" "$n" "$build/idxload" a "$work/$div.adr"
    grep -a -E '^lues=' "$work/stdout.txt" >&2 || true
    measure "$fmt" "$n" "load d same" "$n" "$build/idxload" d "$div"
    grep -a -E '^lues=' "$work/stdout.txt" >&2 || true
    measure "$fmt" "$n" check "$n" "$build/idxcheck"
    { "$build/idxread" list type CDS 2> /dev/null || true; } |
      awk -v seed="$n" 'BEGIN {srand(seed)} {print rand() "\t" $0}' | sort -k1,1 | cut -f2 |
      awk 'NR <= 1000' > "$work/names.txt"
    mapfile -t names < "$work/names.txt"
    if [ ${#names[@]} -gt 0 ]; then
      measure "$fmt" "$n" "fasta ${#names[@]}" "${#names[@]}" "$build/idxread" fasta "${names[@]}"
    fi
    if command -v bgzip > /dev/null; then
      [ -s "$file.gz" ] || bgzip -@ "${ZELVO_JOBS:-6}" -c "$file" > "$file.gz"
      rm -rf "$work/divz"; mkdir -p "$work/divz"
      ln -s "$file.gz" "$work/divz/$div.$ext.gz"
      measure "$fmt" "$n" "idxaddr bgzf" "$n" "$build/idxaddr" "$work/divz/$div.$ext.gz" -o "$work/bgzf.adr"
      cmp -s "$work/bgzf.adr" "$work/$div.adr" || echo "idxaddr of $file.gz differs from the plain address file" >&2
      export gcgzelvo=$work/divz zelvo=$work/dbz
      newdb "$work/dbz" "$fmt" "$div" "$n" "$work/divz"
      measure "$fmt" "$n" "load a bgzf" "$n" "$build/idxload" a "$work/$div.adr"
      measure "$fmt" "$n" "load d same bgzf" "$n" "$build/idxload" d "$div"
      if [ ${#names[@]} -gt 0 ]; then
        measure "$fmt" "$n" "fasta ${#names[@]} bgzf" "${#names[@]}" "$build/idxread" fasta "${names[@]}"
      fi
      # The index lies beside the link, made by idxaddr.
      printf '%s\t%s\t%s\t%s\t%s\n' "$fmt" "$n" "$(stat -c %s "$file")" "$(stat -c %s "$file.gz")" \
        "$(stat -c %s "$work/divz/$div.$ext.gz.gzi" 2> /dev/null || echo 0)" >> "$work/disk.tsv"
      export gcgzelvo=$work/div zelvo=$work/db
    fi
    rm -f "$work/div/$div.$ext"; ln -s "$edited" "$work/div/$div.$ext"
    measure "$fmt" "$n" "load d edit" "$n" "$build/idxload" d "$div"
    if [ $have_sort = 1 ]; then
      measure "$fmt" "$n" sort "$n" "$build/idxsort"
    fi
    if [ $have_dbxflat = 1 ]; then
      rm -rf "$work/emboss"; mkdir -p "$work/emboss"
      idformat=$([ "$fmt" = genbank ] && echo gb || echo embl)
      measure "$fmt" "$n" dbxflat "$n" dbxflat -dbname SYN -dbresource "$idformat" -idformat "$idformat" \
        -directory "$(dirname "$file")" -filenames "$(basename "$file")" -release 1 -date 01/01/25 \
        -fields id,acc,sv,des,key,org -indexoutdir "$work/emboss" -auto
    fi
    if [ $have_biopython = 1 ]; then
      rm -f "$work/bio.idx"
      measure "$fmt" "$n" index_db "$n" "$bio_python" -c \
        "import sys; from Bio import SeqIO; SeqIO.index_db(sys.argv[1], sys.argv[2], sys.argv[3])" \
        "$work/bio.idx" "$file" "$fmt"
    fi
  done
done

python3 "$here/table.py" "$figures" perf=$use_perf dbxflat=$have_dbxflat biopython=$have_biopython \
  sort=$have_sort "hash=${hash:-default}" "idxinit=${init_options[*]:-}" | tee "$out"
if [ -s "$work/disk.tsv" ]; then
  { echo; echo "BGZF on disk (bgzip, default level):"; echo
    echo "| format | entries | text bytes | BGZF bytes | .gzi bytes | BGZF ÷ text |"; echo "|---|---:|---:|---:|---:|---:|"
    awk -F'\t' '{printf "| %s | %s | %s | %s | %s | %.3f |\n", $1, $2, $3, $4, $5, ($4 + $5) / $3}' "$work/disk.tsv"
  } | tee -a "$out"
fi
