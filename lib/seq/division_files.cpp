// Sequence addresses, the pool of open division files, and the reduced read-only open.
//
// The pool counts its open files afresh at each open rather than keeping a
// counter: other modules (the division-size measurement, the close of the set)
// close slots directly by clearing their stamp, and a counter would drift.
#include "seq/divfiles.h"
#include "db/division_names.h"
#include "seq/divstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/db_journal.h"
#include "store/db_lock.h"
#include "exit_status.h"
#include "db/index_set.h"
#include "db/records.h"
#include "store/sort_swap.h"
#include "db/division_stamps.h"
#include "fatal.h"

namespace {

// Highest rank the table can hold, whatever `divisions` says.
int last_rank()
{
    return divisions < MAX_DIVISIONS ? divisions : MAX_DIVISIONS - 1;
}

int count_open_files()
{
    int n = 0;
    for (int r = 0; r <= last_rank(); ++r) {
        if (annotopened[r]) ++n;
        if (!flat_format && seqopened[r]) ++n;
    }
    return n;
}

// Closes the pool file with the smallest stamp; false when none is open.
bool close_oldest()
{
    int best_rank = -1;
    bool best_is_seq = false;
    int best_stamp = 0;
    for (int r = 0; r <= last_rank(); ++r) {
        if (annotopened[r] && (best_rank < 0 || annotopened[r] < best_stamp)) {
            best_rank = r;
            best_is_seq = false;
            best_stamp = annotopened[r];
        }
        if (!flat_format && seqopened[r] && (best_rank < 0 || seqopened[r] < best_stamp)) {
            best_rank = r;
            best_is_seq = true;
            best_stamp = seqopened[r];
        }
    }
    if (best_rank < 0) return false;
    if (best_is_seq) {
        if (divseq[best_rank]) std::fclose(divseq[best_rank]);
        divseq[best_rank] = nullptr;
        seqopened[best_rank] = 0;
    } else {
        if (divannot[best_rank]) std::fclose(divannot[best_rank]);
        divannot[best_rank] = nullptr;
        annotopened[best_rank] = 0;
    }
    return true;
}

[[noreturn]] void cannot_open(const std::string &bare_name)
{
    fatal("Cannot open the necessary file %s\n", bare_name.c_str());
}

void close_quietly(dir_file *&d)
{
    if (d) dir_close(d);
    d = nullptr;
}

bool env_set(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != 0;
}

}  // namespace

uint32_t goffset(uint32_t address, int *rank, uint32_t *offset)
{
    int r = last_rank();
    while (r > 0 && div_offset[r] > address) --r;
    if (r < 0) r = 0;
    // div_offset[0] is 0 in every table gcgini builds; the guard keeps a
    // hand-made table from producing a wrapped-around offset.
    uint32_t off = div_offset[r] <= address ? address - div_offset[r] : address;
    if (rank) *rank = r;
    if (offset) *offset = off;
    return off;
}

uint32_t poffset(int rank, uint32_t offset)
{
    if (rank < 0 || rank > last_rank()) return offset;
    return div_offset[rank] + offset;
}

void gcgors(const char *kind, int rank, int must_open)
{
    bool seq_slot = false;
    const char *ext;
    if (flat_format) {
        ext = (embl || nbrf || swissprot) ? ".dat" : ".seq";
    } else if (kind && std::strcmp(kind, "inf") == 0) {
        ext = ".ref";
    } else if (kind && std::strcmp(kind, "nuc") == 0) {
        ext = ".seq";
        seq_slot = true;
    } else {
        fatal("Erreur dans gcgors \n");
    }

    if (rank < 0 || rank > last_rank()) {
        fatal("Error: no division of rank %d: cannot open its %s file\n", rank, ext);
    }
    FILE *&slot = seq_slot ? divseq[rank] : divannot[rank];
    int &stamp = seq_slot ? seqopened[rank] : annotopened[rank];
    if (stamp) return;

    std::string bare_name = std::string(gcgname[rank]) + ext;

    // Without the directory the name alone would be looked up in the current
    // directory, which may hold an unrelated file of the same name.
    if (!env_set("gcgzelvo")) {
        fatal("Error: environment variable gcgzelvo (directory of the division files) is not set: "
              "cannot open %s\n",
              bare_name.c_str());
    }
    const char *prefix = prepare_env_var("gcgzelvo");
    if (!prefix) {
        fatal("Error: the value of gcgzelvo is too long: cannot open %s\n", bare_name.c_str());
    }
    std::string path = division_file_path(prefix, gcgname[rank], ext);

    int open_now = count_open_files();
    while (open_now >= maxgcgfiles) {
        if (!close_oldest()) {
            if (must_open) cannot_open(bare_name);
            return;
        }
        --open_now;
    }

    FILE *f = div_open(path);
    if (!f) {
        if (must_open) cannot_open(bare_name);
        return;
    }
    // A reader never answers from a file that changed since its load.
    division_stamp_require(f, bare_name.c_str(), path.c_str(), gcgname[rank]);
    ++orderopen;
    slot = f;
    stamp = orderopen;
}

const char *check_zelvo_gcgzelvo(void)
{
    if (env_set("zelvo") && env_set("gcgzelvo")) return nullptr;
    return "Environment variables zelvo and gcgzelvo should be defined";
}

int simpleopen(int arg)
{
    if (ksub || ksmj) dir_zelvoclose();
    // The close of the set leaves LONGL open when SMJYT is closed, as after an
    // earlier reduced open: release it here rather than lose the handle.
    close_quietly(klng);
    record_buffers &b = record_buffer_store();
    unixos = 1;
    // An idxsort stopped in the middle of its swap is finished first; then
    // this is a reader like any other: no writer meanwhile, and no half-done
    // update read.
    if (const char *dir = prepare_env_var("zelvo")) {
        std::string db_dir = dir;
        int r = finish_interrupted_swap(db_dir.c_str(), 0);
        if (r < 0) swap_unfinished(r, db_dir.c_str());
        if (db_lock_held(db_dir.c_str()) == db_lock_none)
            db_lock_or_exit(db_dir.c_str(), db_lock_shared, 0, nullptr);
        if (!journal_session_active()) journal_check_reader(db_dir.c_str());
    }

    ksub = myopen("SUBSEQ", "r", LEN_SUBSEQ);
    psub = fresh_record_buffer(b.sub, LEN_SUBSEQ);
    kloc = myopen("LOCUS", "r", LEN_LOCUS);
    ploc = fresh_record_buffer(b.loc, LEN_LOCUS);
    ksmj = myopen("SMJYT", "r", LEN_SMJYT);
    psmj = fresh_record_buffer(b.smj, LEN_SMJYT);
    nseq = read_first_rec(ksub, nullptr);
    find_database_kind();
    if (!nbrf && !swissprot) {
        kext = myopen("EXTRACT", "r", LEN_EXTRACT);
        pext = fresh_record_buffer(b.ext, LEN_EXTRACT);
    } else {
        kext = nullptr;
    }
    kshrt = myopen("SHORTL", "r", LEN_SHORTL);
    pshrt = fresh_record_buffer(b.shrt, LEN_SHORTL);
    read_hash_layout();
    pinfo = fresh_record_buffer(b.info, INFO_LINE_SIZE);
    ktxt = myopen("TEXT", "r", LEN_TEXT);
    gcgini();
    close_quietly(ksmj);
    close_quietly(ktxt);

    // KEYWORDS and SPECIES stay closed: bit lists here index sequences only.
    maxa = 0;
    longa = (maxa - 1) / lmot + 1;
    lenbit = maxa > nseq ? maxa : nseq;
    lenw = (lenbit - 1) / lmot + 1;

    klng = myopen("LONGL", "r", LEN_LONGL);
    plng = fresh_record_buffer(b.lng, LEN_LONGL);
    return arg;
}

void divfiles_reset(void)
{
    // Only stamped slots own their stream: a slot closed elsewhere may still
    // hold a stale pointer.
    for (int r = 0; r < MAX_DIVISIONS; ++r) {
        if (annotopened[r] && divannot[r]) std::fclose(divannot[r]);
        divannot[r] = nullptr;
        annotopened[r] = 0;
        if (seqopened[r] && divseq[r]) std::fclose(divseq[r]);
        divseq[r] = nullptr;
        seqopened[r] = 0;
    }
    orderopen = 0;
}
