// Undoing a rejected entry: every list link of the entry and of its subsequences, and the cached list tails they touch.
#include <cstring>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"

namespace {

void reset_word(int *word)
{
    if (word != nullptr) *word = 0;
}

// Removes seq from the long list in field `field` of record of file.  The
// entry being undone was appended last, so its value lies in the last block,
// which the cached tail *extra finds without walking lists that may hold every
// entry of a division; the cached tail then stays right.  Otherwise the
// general removal, and the cached tail is forgotten.
void leave_list(dir_file *file, int record, int field, int seq, int *extra)
{
    int tail = extra != nullptr && *extra != 0 ? suplng_near_tail(*extra, seq) : 0;
    if (tail != 0) {
        *extra = tail;
        return;
    }
    mdlng(file, record, -field, seq, nullptr);
    reset_word(extra);
}

// Removes seq from the long list of SMJYT code.
void leave_code(int code, int seq)
{
    if (code == 0) return;
    leave_list(ksmj, code, SMJYT_SEQS, seq, get_smj_extra(code));
}

void leave_species(int species, int seq)
{
    if (species <= 0) return;
    leave_list(kspec, species, SPECIES_SEQS, seq, get_spec_extra(species));
}

// Whether SUBSEQ record seq holds a live sequence; when it does, rec receives it.
// A deleted record carries the deleted-name mark; a record never written is all
// zero (a live entry may have length 0, but never a zero name and no LOCUS).
bool live_subseq(int seq, char *rec)
{
    if (!record_in_file(ksub, seq)) return false;
    int n = dir_read(ksub, seq, 1, rec);
    if (n < 0) dir_readerr(ksub, seq);
    if (n != 1) return false;
    if (std::memcmp(rec + SUB_NAME, DELETED_NAME, SUB_NAMELEN) == 0) return false;
    for (int i = 0; i < LEN_SUBSEQ; i++)
        if (rec[i] != 0) return true;
    return false;
}

}   // namespace

int remove_subseq_record(int seq)
{
    char rec[LEN_SUBSEQ];
    if (!live_subseq(seq, rec)) return seq;

    for (int keyword : short_list_to_vector(get_int(rec, SUB_PLKEY))) {
        if (keyword <= 0) continue;
        leave_list(kkey, keyword, KEYWORDS_SEQS, seq, get_keyw_extra(keyword));
    }
    leave_code(get_int(rec, SUB_TYPE), seq);

    int pext = get_int(rec, SUB_PEXT);
    if (pext > 0) {
        int last = 0;
        char name[SUB_NAMELEN + 1];
        std::memcpy(name, rec + SUB_NAME, SUB_NAMELEN);
        name[SUB_NAMELEN] = 0;
        char *dot = std::strchr(name, '.');
        if (dot != nullptr && dot != name) {
            *dot = 0;
            last = isenum(name);
            if (last != 0) mdlng(ksub, last, -SUBSEQ_SUBSEQS, seq, nullptr);
        }
        int count = dir_record_count(kext);
        chain_walk walk(kext, count, pext);
        char ext[LEN_EXTRACT];
        for (int e = pext; e > 0;) {
            if (e < 2 || e > count) break;   // a piece never written: nothing links further
            record_read(kext, e, ext);
            int mere = get_int(ext, EXT_MERE);
            if (mere != last && mere > 0) {
                mdlng(ksub, mere, -SUBSEQ_SUBSEQS, seq, nullptr);
                last = mere;
            }
            int next = get_int(ext, EXT_NEXT);
            if (next > 0) walk.follow(e, next);
            e = next;
        }
    }

    // The hash chain is found from the name the record holds on disk.
    suphsh(seq, ksub);
    std::memset(psub, 0, LEN_SUBSEQ);
    std::memcpy(psub + SUB_NAME, DELETED_NAME, SUB_NAMELEN);
    record_write(ksub, seq, psub);
    return seq;
}

int remove_current_seq(int seq, int loc)
{
    char locus[LEN_LOCUS];
    record_read(kloc, loc, locus);

    int species = get_int(locus, LOC_SPECIES);
    if (species != 0) {
        if (nbrf || swissprot) {
            for (int s : short_list_to_vector(species)) leave_species(s, seq);
        } else {
            leave_species(species, seq);
        }
    }
    int host = get_int(locus, LOC_HOST);
    if (host > 0) mdlng(kspec, host, -SPECIES_HOSTED, seq, nullptr);

    char bib[LEN_BIBLIO];
    for (int ref : short_list_to_vector(get_int(locus, LOC_PLREF))) {
        if (ref <= 0) continue;
        mdshrt(kbib, ref, -BIBLIO_SEQS, seq, nullptr);
        reset_word(get_bib_extra(ref));
        record_read(kbib, ref, bib);
        leave_code(get_int(bib, BIB_JOURNAL), seq);
        leave_code(get_int(bib, BIB_YEAR), seq);
    }
    leave_code(get_int(locus, LOC_MOLECULE), seq);
    for (int acc : short_list_to_vector(get_int(locus, LOC_PLACC)))
        if (acc > 0) mdshrt(kacc, acc, -ACCESS_SUBSEQS, seq, nullptr);
    leave_code(get_int(locus, LOC_STATUS), seq);
    leave_code(get_int(locus, LOC_ORGANELLE), seq);

    char rec[LEN_SUBSEQ];
    if (live_subseq(seq, rec)) {
        int pext = get_int(rec, SUB_PEXT);
        if (pext < 0)
            for (int sub : long_list_to_vector(-pext))
                if (sub != seq) remove_subseq_record(sub);
    }
    remove_subseq_record(seq);

    std::memset(ploc, 0, LEN_LOCUS);
    record_write(kloc, loc, ploc);
    return seq;
}
