#!/usr/bin/env bash
# Loads the bundled sample and the shared real data with two builds and compares
# what they write, byte for byte: every index file, MERES and each program's
# output (times removed), after every step.  For changes that must not change
# behaviour, such as moving code around.
#   scripts/compare_builds.sh OLD_BIN_DIR NEW_BIN_DIR [DATA_DIR]
# Each BIN_DIR holds idxinit, idxaddr, idxload, idxsort, idxread and idxcheck.  DATA_DIR
# defaults to the shared data beside the repository; without it only the sample
# is compared.  Exit status 0 when everything is identical, 1 otherwise.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

old=$(cd "${1:?usage: compare_builds.sh OLD_BIN_DIR NEW_BIN_DIR [DATA_DIR]}" && pwd)
new=$(cd "${2:?usage: compare_builds.sh OLD_BIN_DIR NEW_BIN_DIR [DATA_DIR]}" && pwd)
data=${3:-$ZELVO_ROOT/../shared/data}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-builds-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
status=0 compared=0

strip_times() { grep -a -v -E '[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:|seqs/second=|[0-9.]+ s(econds)?\b' || true; }

# run SIDE STEP PROGRAM ARG...: runs one program of a side's build, keeping its output
run() {
    local side=$1 step=$2 program=$3
    shift 3
    local bin=$old
    [ "$side" = new ] && bin=$new
    (cd "$work/$side" && "$bin/$program" "$@" 2>&1 | strip_times | sed "s#$work/$side/#DB/#g" > "$work/$side.$step.out") || true
}

# compare CASE STEP: the two databases and the step's outputs are identical
compare() {
    local case=$1 step=$2 f
    compared=$((compared + 1))
    cmp -s "$work/old.$step.out" "$work/new.$step.out" || { echo "DIFFERENT: $case $step output"; status=1; }
    for f in "$work"/old/index/*; do
        # IDENT is a random identity made at creation, and CHECKSUMS and DIVSTAMPS are
        # stamped with it (or with file times): they differ between any two databases.
        case $(basename "$f") in LOCK | IDENT | CHECKSUMS | DIVSTAMPS) continue ;; esac
        cmp -s "$f" "$work/new/index/$(basename "$f")" || { echo "DIFFERENT: $case $step $(basename "$f")"; status=1; }
    done
    [ "$(ls "$work/old/index" | wc -l)" -eq "$(ls "$work/new/index" | wc -l)" ] ||
        { echo "DIFFERENT: $case $step file set"; status=1; }
}

# one CASE DIVISIONS_DIR EXTENSION "IDXINIT OPTIONS" DIVISION...: both builds
# create a database, load it through an address file (flat files) or division
# by division, reload every division unchanged, sort, then report and check it.
one() {
    local case=$1 dir=$2 ext=$3 opts=$4 side d
    shift 4
    for side in old new; do
        rm -rf "${work:?}/$side" && mkdir -p "$work/$side/index"
        export zelvo=$work/$side/index gcgzelvo=$dir
        # shellcheck disable=SC2086
        run $side init idxinit $opts "$@"
        if [ "$ext" = ref ]; then
            for d in "$@"; do run $side "load-$d" idxload d "$d"; done
        else
            local files=()
            for d in "$@"; do files+=("$dir/$d.$ext"); done
            "$new/idxaddr" "${files[@]}" -o "$work/$side/all.adr" >/dev/null 2>&1
            run $side load idxload a all.adr
        fi
    done
    compare "$case" load
    for side in old new; do
        export zelvo=$work/$side/index gcgzelvo=$dir
        for d in "$@"; do run $side "reload-$d" idxload d "$d"; done
    done
    for d in "$@"; do compare "$case" "reload-$d"; done
    for side in old new; do
        export zelvo=$work/$side/index gcgzelvo=$dir
        run $side sort idxsort
    done
    compare "$case" sort
    for side in old new; do
        export zelvo=$work/$side/index gcgzelvo=$dir
        run $side info idxread info
        run $side check idxcheck
    done
    compare "$case" info
    compare "$case" check
}

# Divisions of a directory, as idxaddr names them (upper-cased when that opens the file).
divisions_of() {
    local dir=$1 ext=$2 f n
    for f in "$dir"/*."$ext"; do
        n=$(basename "$f" ".$ext")
        if [ -e "$dir/${n^^}.$ext" ]; then echo "${n^^}"; else echo "$n"; fi
    done
}

for opts in "" "--acc8" "--acc6 --packed"; do
    one "sample-genbank[$opts]" "$ZELVO_ROOT/sample" seq "$opts" SAMPLE ZVGB
    one "sample-embl[$opts]" "$ZELVO_ROOT/sample" dat "--embl $opts" ZVEMBL
    if [ -d "$data" ]; then
        # shellcheck disable=SC2046
        one "genbank[$opts]" "$data/genbank" seq "$opts" $(divisions_of "$data/genbank" seq)
        # shellcheck disable=SC2046
        one "embl[$opts]" "$data/embl" dat "--embl $opts" $(divisions_of "$data/embl" dat)
        # shellcheck disable=SC2046
        one "gcg[$opts]" "$data/gcg-genbank" ref "--gcg $opts" $(divisions_of "$data/gcg-genbank" ref)
    fi
done
echo "$compared steps compared"
[ $status -eq 0 ] && echo "identical"
exit $status
