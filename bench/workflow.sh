#!/usr/bin/env bash
# Benchmark of the release workflow: its wall time on a synthetic release at several --cores, and idxread
# fasta over the catalogue it writes against one database holding every file.
#
#   bench/workflow.sh [--bin DIR] [--files N] [--entries N] [--codes N] [--cores 1,4,8] [--names N] [WORK]
#
# The release has N files (default 16) of --entries entries (20000) each in --codes division codes (8),
# made by bench/make_division.py from the GenBank files of ../shared/data (or the bundled sample).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=$root/build files=16 entries=20000 codes=8 cores=1,4,8 names=1000
while [ $# -gt 0 ]; do
    case $1 in
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    --files) files=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --codes) codes=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --names) names=$2; shift 2 ;;
    *) break ;;
    esac
done
work=${1:-$(mktemp -d /tmp/zelvo-workflow-bench.XXXXXX)}
mkdir -p "$work/release"
work=$(cd "$work" && pwd)
templates=$(ls "$root"/../shared/data/genbank/gb*.seq 2>/dev/null || ls "$root"/sample/*.seq)
letters=(bct inv pln pri rod vrl vrt phg mam syn una env)
per_code=$(( (files + codes - 1) / codes ))
k=0
for ((c = 0; c < codes; c++)); do
    for ((i = 1; i <= per_code && k < files; i++)); do
        echo "${letters[c]} $i $k"
        k=$((k + 1))
    done
done | xargs -P 6 -n 3 sh -c 'f='"$work"'/release/gb$0$1.seq; [ -s "$f" ] ||
    /usr/bin/python3 '"$here"'/make_division.py --format genbank --entries '"$entries"' --first $(($2 * 3 * '"$entries"')) \
    --seed $2 --consistent --out "$f" '"$(echo $templates)"
echo "release: $(ls "$work/release" | wc -l) files, $(cat "$work"/release/*.seq | grep -c '^LOCUS') entries, $(du -sh "$work/release" | cut -f1)"

for n in ${cores//,/ }; do
    rm -rf "$work/out-$n"
    start=$(date +%s.%N)
    (cd "$work" && snakemake -s "$root/workflow/Snakefile" --cores "$n" --config release="$work/release" out="$work/out-$n" \
        bin="$bin" max_files="$per_code") > "$work/run-$n.log" 2>&1
    end=$(date +%s.%N)
    echo "workflow --cores $n: $(echo "$end - $start" | bc) s wall, $(grep -c '^db/' "$work/out-$n/catalogue") databases"
done

# One database with every file, for the reader comparison.
one=$work/one
if [ ! -s "$one/SUBSEQ" ]; then
    divs=$(cd "$work/release" && ls *.seq | sort -V | sed 's/\.seq$//')
    "$bin/idxinit" --db "$one" --divisions "$work/release" --hash 1000003,20011 $divs > /dev/null
    "$bin/idxaddr" $(for d in $divs; do echo "$work/release/$d.seq"; done) -o "$work/one.adr" 2> /dev/null
    zelvo=$one gcgzelvo=$work/release "$bin/idxload" a "$work/one.adr" > "$work/one.log"
fi
last=${cores##*,}
"$bin/idxread" --db "$one" --divisions "$work/release" query 'not type:NOTHING' | shuf -n "$names" --random-source=<(yes) > "$work/names"
time_of() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
t1=$(time_of "$bin/idxread" --db "$one" --divisions "$work/release" fasta $(cat "$work/names"))
t8=$(time_of "$bin/idxread" --catalogue "$work/out-$last/catalogue" fasta $(cat "$work/names"))
echo "idxread fasta, $names names in one process: one database $(echo "scale=1; $t1 * 1000000 / $names" | bc) µs/name, catalogue of $(grep -c '^db/' "$work/out-$last/catalogue") databases $(echo "scale=1; $t8 * 1000000 / $names" | bc) µs/name"
cmp <("$bin/idxread" --db "$one" --divisions "$work/release" fasta $(cat "$work/names")) \
    <("$bin/idxread" --catalogue "$work/out-$last/catalogue" fasta $(cat "$work/names")) && echo "same answers"
echo "work directory: $work"
