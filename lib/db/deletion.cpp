// Deleting an entry or a subsequence record by record, and renaming a subsequence after its gene.
//
// A deletion first takes the sequence out of every list that names it, then
// erases its records, so that no list is ever left naming an erased record:
//   1. every record number read from a record (LOCUS, list values, EXTRACT
//      pieces, their parent sequences) is checked against its file before it is
//      used; a value beyond the file is skipped, a damaged chain is fatal;
//   2. a record already erased (name of sixteen "x") is never deleted twice, so
//      list 3 and the descriptor lists are not touched again.
// The lists owned by the erased records themselves are not emptied: their
// cells and blocks stay behind, unreferenced.
#include "db/deletion.h"

#include <cstring>
#include <string>

#include "text/annots.h"
#include "seq/fragments.h"
#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "db/records.h"
#include "store/record_access.h"

namespace {

// Is padded (a subsequence's name before its ".", blank-padded) the stored stem
// of the entry whose SUBSEQ record is rec?
bool is_stem_of(const char *padded, const char *rec)
{
    std::string stem(padded, strnlen(padded, SUB_NAMELEN));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    char name[SUB_NAMELEN + 1];
    name_from_record(name, rec + SUB_NAME, SUB_NAMELEN);
    return long_name_form(stem) && stem_of_entry(stem, name);
}

constexpr int LIST_ENTRIES = 2;   // LONGL list of entry sequences
constexpr int LIST_INVALID_SEQS = 3;   // LONGL list of invalid sequence records

bool erased(const char *sub)
{
    return std::memcmp(sub + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0;
}

// Takes seq out of the list of entry sequences.  The block operation writes
// nothing when seq is the list's only value (the list cannot lose its
// designation, block 2), which would leave the erased sequence listed as an
// entry: the block is emptied here in that case.
void remove_from_entry_list(int seq)
{
    if (suplng(LIST_ENTRIES, seq) != LIST_NOTHING) return;
    char block[LEN_LONGL];
    record_read(klng, LIST_ENTRIES, block);
    for (int i = 0; i < LNG_NVALS; i++) put_int(block, 4 * i, 0);
    record_write(klng, LIST_ENTRIES, block);
}

void unlist_from_smjyt(int smj, int seq)
{
    if (record_counted(ksmj, smj)) mdlng(ksmj, smj, -SMJYT_SEQS, seq, nullptr);
}

// Every link from the entry's LOCUS record loc (a copy) to the entry's sequence seq.
void unlink_locus(const char *loc, int seq)
{
    unlist_from_smjyt(get_int(loc, LOC_MOLECULE), seq);
    unlist_from_smjyt(get_int(loc, LOC_STATUS), seq);
    unlist_from_smjyt(get_int(loc, LOC_ORGANELLE), seq);
    remove_from_entry_list(seq);

    for (int acc : short_list_to_vector(get_int(loc, LOC_PLACC)))
        if (record_counted(kacc, acc)) mdshrt(kacc, acc, -ACCESS_SUBSEQS, seq, nullptr);

    int species = get_int(loc, LOC_SPECIES);
    if (nbrf || swissprot) {
        for (int s : short_list_to_vector(species))
            if (record_counted(kspec, s)) mdlng(kspec, s, -SPECIES_SEQS, seq, nullptr);
    } else if (record_counted(kspec, species)) {
        mdlng(kspec, species, -SPECIES_SEQS, seq, nullptr);
    }
    int host = get_int(loc, LOC_HOST);
    if (record_counted(kspec, host)) mdlng(kspec, host, -SPECIES_HOSTED, seq, nullptr);

    for (int bib : short_list_to_vector(get_int(loc, LOC_PLREF))) {
        if (!record_counted(kbib, bib)) continue;
        mdshrt(kbib, bib, -BIBLIO_SEQS, seq, nullptr);
        char rec[LEN_BIBLIO];
        record_read(kbib, bib, rec);
        unlist_from_smjyt(get_int(rec, BIB_JOURNAL), seq);
        unlist_from_smjyt(get_int(rec, BIB_YEAR), seq);
    }

    char other[LEN_LOCUS];
    int next = get_int(loc, LOC_NEXT_LOCUS);
    if (record_counted(kloc, next)) {
        record_read(kloc, next, other);
        put_int(other, LOC_PREV_LOCUS, 0);
        record_write(kloc, next, other);
    }
    int prev = get_int(loc, LOC_PREV_LOCUS);
    if (record_counted(kloc, prev)) {
        record_read(kloc, prev, other);
        put_int(other, LOC_NEXT_LOCUS, 0);
        record_write(kloc, prev, other);
    }
}

void erase_locus(int locnum)
{
    char loc[LEN_LOCUS] = {};
    std::memcpy(loc + LOC_DATE1, DELETED_NAME, 2 * LOC_DATE_LEN);
    record_write(kloc, locnum, loc);
}

// Removes subsequence seq from the subsequence list of entry sequence mere.
void unlist_subseq(int mere, int seq)
{
    mdlng(ksub, mere, -SUBSEQ_SUBSEQS, seq, nullptr);
}

}   // namespace

int delseq(int seq)
{
    if (!record_counted(ksub, seq)) return seq;
    char sub[LEN_SUBSEQ];
    record_read(ksub, seq, sub);
    if (erased(sub)) return seq;
    int pext = get_int(sub, SUB_PEXT);
    if (pext <= 0) {
        int locnum = get_int(sub, SUB_PLOC);
        if (record_counted(kloc, locnum)) {
            char loc[LEN_LOCUS];
            record_read(kloc, locnum, loc);
            unlink_locus(loc, seq);
            erase_locus(locnum);
        } else {
            remove_from_entry_list(seq);
        }
        for (int sq : long_list_to_vector(-pext))
            if (sq != seq) delsubseq(sq, seq);
    }
    delsubseq(seq, 0);
    write_first_rec(ksub, read_first_rec(ksub, nullptr), 0);
    // The fragment reader keys its cache on record numbers, which now mean nothing.
    fragments_reset();
    return seq;
}

int delsubseq(int seq, int parent)
{
    if (!record_counted(ksub, seq)) return seq;
    char copy[LEN_SUBSEQ];
    record_read(ksub, seq, copy);
    if (erased(copy)) return seq;

    addlng(LIST_INVALID_SEQS, seq);
    suphsh(seq, ksub);
    char blank[LEN_SUBSEQ] = {};
    std::memcpy(blank + SUB_NAME, DELETED_NAME, SUB_NAMELEN);
    record_write(ksub, seq, blank);

    unlist_from_smjyt(get_int(copy, SUB_TYPE), seq);
    for (int kw : short_list_to_vector(get_int(copy, SUB_PLKEY)))
        if (record_counted(kkey, kw)) mdlng(kkey, kw, -KEYWORDS_SEQS, seq, nullptr);

    int pext = get_int(copy, SUB_PEXT);
    if (pext <= 0) return seq;

    // The defining entry: the name up to the ".", blank-padded.
    char defining[SUB_NAMELEN + 1];
    std::memcpy(defining, copy + SUB_NAME, SUB_NAMELEN);
    defining[SUB_NAMELEN] = 0;
    if (char *dot = static_cast<char *>(std::memchr(defining, '.', SUB_NAMELEN)))
        std::memset(dot, ' ', static_cast<size_t>(defining + SUB_NAMELEN - dot));

    bool defining_seen = false;
    if (kext != nullptr) {
        chain_walk walk(kext, list_record_count(kext), pext);
        int ext = walk.follow(0, pext);
        int previous = 0;
        char frag[LEN_EXTRACT], mere_rec[LEN_SUBSEQ];
        for (;;) {
            record_read(kext, ext, frag);
            int mere = get_int(frag, EXT_MERE);
            if (mere != previous && record_counted(ksub, mere)) {
                record_read(ksub, mere, mere_rec);
                if (!erased(mere_rec) && get_int(mere_rec, SUB_PEXT) <= 0) {
                    if (mere != parent) unlist_subseq(mere, seq);
                    if (!defining_seen && std::memcmp(mere_rec + SUB_NAME, defining, SUB_NAMELEN) == 0)
                        defining_seen = true;
                    if (!defining_seen && is_stem_of(defining, mere_rec)) defining_seen = true;
                }
            }
            previous = mere;
            int next = get_int(frag, EXT_NEXT);
            if (next == 0) break;
            ext = walk.follow(ext, next);
        }
    }
    if (!defining_seen) {
        int entry = isenum(defining);
        if (entry && entry != parent && get_int(psub, SUB_PEXT) <= 0) unlist_subseq(entry, seq);
    }
    return seq;
}

int chgnam(int seq, char *qual, int size)
{
    if (!qual || size < 1 || !record_counted(ksub, seq)) return 0;
    qual[0] = 0;
    char sub[LEN_SUBSEQ];
    record_read(ksub, seq, sub);
    if (get_int(sub, SUB_LENGTH) == 0 || get_int(sub, SUB_PEXT) <= 0) return 0;
    const char *dot = static_cast<const char *>(std::memchr(sub + SUB_NAME, '.', SUB_NAMELEN));
    if (!dot) return 0;
    int prefix_len = static_cast<int>(dot - (sub + SUB_NAME)) + 1;

    uint32_t addr = 0;
    int rank = -1;
    seq_to_annots(seq, &addr, &rank);
    read_addr_loc_qualif(addr, rank, nullptr, 0, nullptr, qual, size);
    if (qual[0] == 0) return 0;

    const char *value = nullptr;
    for (const char *q : {"/GENE=", "/NOMGEN=", "/STANDARD_NAME="}) {
        if (const char *p = std::strstr(qual, q)) {
            value = get_qualif_value(p);
            break;
        }
    }
    if (!value || value[0] == 0) return 0;
    int value_len = static_cast<int>(std::strlen(value));
    if (prefix_len + value_len > SUB_NAMELEN) return 0;

    std::string name(sub + SUB_NAME, static_cast<size_t>(prefix_len));
    for (int i = 0; i < value_len; i++) {
        char c = value[i];
        if (c == '@') continue;
        name.push_back(c == ' ' ? '-' : c);
    }
    char padded[SUB_NAMELEN + 1];
    padtosize(padded, name.c_str(), SUB_NAMELEN);
    if (isenum(padded)) return 0;

    suphsh(seq, ksub);
    record_read(ksub, seq, sub);
    std::memcpy(sub + SUB_NAME, padded, SUB_NAMELEN);
    record_write(ksub, seq, sub);
    addhsh(seq, ksub);
    fragments_reset();
    return 1;
}

void deletion_reset(void) {}
