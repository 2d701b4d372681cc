#!/usr/bin/env bash
# Builds databases of the older layouts from the bundled sample with reference
# binaries and with this build, and compares every file of them byte for byte.
#   scripts/compare_layouts.sh REF_BIN_DIR [BUILD_DIR]
# REF_BIN_DIR holds idxinit and idxload of the code that wrote the older layouts
# (where 6-character accession numbers and packed addresses were the default).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ref=${1:?usage: compare_layouts.sh REF_BIN_DIR [BUILD_DIR]}
build=${2:-$ZELVO_ROOT/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-layouts-XXXXXX")
trap 'rm -rf "$work"' EXIT
export gcgzelvo=$ZELVO_ROOT/sample

# make BIN_DIR DB_DIR KIND IDXINIT_OPTION...: KIND gb or embl
make_db() {
    local bin=$1 db=$2 kind=$3
    shift 3
    mkdir -p "$db"
    cp "$ZELVO_ROOT"/sample/*.adr "$db/"
    export zelvo=$db/index
    if [ "$kind" = gb ]; then
        "$bin/idxinit" "$@" SAMPLE ZVGB >/dev/null
        (cd "$db" && "$bin/idxload" a sample.adr >/dev/null && "$bin/idxload" a zvgb.adr >/dev/null)
    else
        "$bin/idxinit" --embl "$@" ZVEMBL >/dev/null
        (cd "$db" && "$bin/idxload" a zvembl.adr >/dev/null)
    fi
}

status=0
# name | options of the reference idxinit | options of this idxinit
while IFS='|' read -r name old new; do
    for kind in gb embl; do
        # shellcheck disable=SC2086
        make_db "$ref" "$work/ref-$name-$kind" $kind $old
        # shellcheck disable=SC2086
        make_db "$build" "$work/new-$name-$kind" $kind $new
        files=0
        for f in "$work/ref-$name-$kind"/index/*; do
            files=$((files + 1))
            if ! cmp -s "$f" "$work/new-$name-$kind/index/$(basename "$f")"; then
                echo "DIFFERENT: $name $kind $(basename "$f")"
                status=1
            fi
        done
        # LOCK is the lock file of the programs that now lock the database; no
        # index data lies in it, and a journal is never left by a finished run.
        [ "$(ls "$work/new-$name-$kind/index" | grep -v -x LOCK | wc -l)" -eq "$files" ] ||
            { echo "DIFFERENT: $name $kind file set"; status=1; }
        echo "$name $kind: $files files compared"
    done
done <<'LAYOUTS'
acc6-packed||--acc6 --packed
acc8-packed|--acc8|--acc8 --packed
acc8-big|--acc8 --big-annots|--acc8
LAYOUTS
[ $status -eq 0 ] && echo "older layouts: identical"
exit $status
