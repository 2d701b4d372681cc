#!/usr/bin/env bash
# description: terms with and without the word index, and a long delete list, on one synthetic GenBank division.
#
#   bench/description_terms.sh [--build DIR] [--work DIR] [--entries N] [--before IDXREAD] [TEMPLATE_FILE...]
#
# Writes a division of N copies of real entries (bench/make_division.py, default
# 160000 entries; templates default to ../shared/data/genbank), loads it, then
# times with /usr/bin/time (elapsed, user + system CPU, peak RSS):
#   before       each term answered by IDXREAD, an idxread built without the
#                word index (given with --before; the row is left out otherwise)
#   first        the first term of this idxread: the pass over the division
#                file, the index made and written
#   after        each term again, through DESCWORDS
#   delete       idxread delete @FILE of every entry name and as many names
#                that are none, up to 1,000,000 lines (CRLF, a blank line every
#                1000), on a copy of the database, then idxcheck
# Nothing here is a test: the figures go to standard output.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
work=${TMPDIR:-/tmp}/zelvo-bench-descriptions
entries=160000
before=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --*) echo "$0: unknown option $1" >&2; exit 1 ;;
    *) break ;;
  esac
done
templates=("$@")
[ ${#templates[@]} -gt 0 ] || templates=("$here"/../../shared/data/genbank/*.seq)
build=$(cd "$build" && pwd)
mkdir -p "$work/div"
cd "$work"

division=div/GBBIG.seq
[ -s $division ] || /usr/bin/python3 "$here/make_division.py" --format genbank --entries "$entries" --out $division "${templates[@]}"
export zelvo=$work/db gcgzelvo=$work/div
rm -rf db db2
"$build/idxinit" --entries "$entries" GBBIG > /dev/null
"$build/idxaddr" $division -o all.adr > /dev/null
"$build/idxload" --quiet a all.adr > load.log 2> load.err

measure() {   # LABEL COMMAND...: one line of figures
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" > out.txt 2> err.txt || true
  read -r e u s m < <(tail -1 time.txt)
  printf '%-8s %-36s %7s s %6.2f s cpu %7s KB  %s lines\n' "$label" "$term" "$e" "$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" "$m" \
    "$(wc -l < out.txt)"
}

terms=('description:gene' 'description:"complete cds"' 'description:lac*' 'description:- and type:CDS')
if [ -n "$before" ]; then
  for term in "${terms[@]}"; do measure before "$before" query "$term"; done
fi
rm -f db/DESCWORDS
term=${terms[0]}
measure first "$build/idxread" query "$term"
for term in "${terms[@]}"; do measure after "$build/idxread" query "$term"; done
echo "DESCWORDS: $(stat -c %s db/DESCWORDS) bytes"

cp -a db db2
export zelvo=$work/db2
grep '^LOCUS' $division | awk '{print $2}' > names.txt
missing=$((1000000 - $(wc -l < names.txt)))
[ $missing -gt 0 ] || missing=0
{ cat names.txt; seq 1 $missing | sed 's/^/NOSUCH/'; } | awk '{printf "%s\r\n", $0; if (NR % 1000 == 0) print ""}' > million.txt
term="delete @million.txt"
measure delete "$build/idxread" delete @million.txt
term="idxcheck after the delete"
measure check "$build/idxcheck"
tail -1 out.txt
