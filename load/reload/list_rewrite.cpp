// Batch rewriting of lists after a removal: every list that names a removed sequence is rewritten once, in place.
//
// A set of removed numbers is turned into a bit window before its list is read:
// only the words between the lowest and the highest word the set touches are
// cleared and set, so a small set costs little however large SUBSEQ is, and a
// number given twice is simply one bit.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "reload/reload.h"
#include "zelvo.h"
#include "store/record_access.h"

namespace {

// Output block of the long-list rewriting.
struct list_rewrite_state {
    char out_block[LEN_LONGL] = {};
};
list_rewrite_state st;

struct window {
    const uint32_t *bits;
    int low, high;
    bool has(int n) const { return n >= low && n <= high && testbit(bits, n); }
};

// After emptying the long list of a KEYWORDS or SPECIES record, its descendant
// head cell must say again that no sequence is attached (as a single removal
// would); a negative head would let readers look for sequences that are gone.
void unmark_sequences(dir_file *file, const char *rec)
{
    bool has_sequences = get_int(rec, KEY_PLONG) != 0 || (file == kspec && get_int(rec, SPEC_PLHOST) != 0);
    if (has_sequences) return;
    int desc = get_int(rec, KEY_DESC);
    if (!record_in_file(kshrt, desc)) return;
    char cell[LEN_SHORTL];
    record_read(kshrt, desc, cell);
    int v = get_int(cell, SHRT_VAL);
    if (v < 0) {
        put_int(cell, SHRT_VAL, -v);
        record_write(kshrt, desc, cell);
    }
}

}   // namespace

void lvals_to_blist(val_block *set, uint32_t *bits, int *low, int *high)
{
    int limit = lenw * 32;
    int lo = INT_MAX, hi = 0;
    for (val_block *b = set; b != nullptr; b = b->next)
        for (int v : b->vals)
            if (v >= 1 && v <= limit) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (hi == 0) {
        *low = 1;
        *high = 0;
        return;
    }
    int wlo = (lo - 1) / 32, whi = (hi - 1) / 32;
    std::fill(bits + wlo, bits + whi + 1, 0u);
    for (val_block *b = set; b != nullptr; b = b->next)
        for (int v : b->vals)
            if (v >= 1 && v <= limit) bit1(bits, v);
    *low = wlo * 32 + 1;
    *high = (whi + 1) * 32;
}

namespace {

// Marks the values of set in bits (the window they span goes to *w), then starts
// a checked walk of the list of dir at first: its first record is read into buf
// and its number put in *cur.
chain_walk start_proc(dir_file *dir, int first, val_block *set, uint32_t *bits, window *w, int *cur, char *buf)
{
    lvals_to_blist(set, bits, &w->low, &w->high);
    chain_walk walk(dir, list_record_count(dir), first);
    *cur = walk.follow(0, first);
    record_read(dir, *cur, buf);
    return walk;
}

}   // namespace

int proc_lng_list(int first_block, val_block *set, uint32_t *bits)
{
    window w{bits, 1, 0};
    char in[LEN_LONGL];
    int in_num = 0;
    chain_walk walk = start_proc(klng, first_block, set, bits, &w, &in_num, in);

    std::memset(st.out_block, 0, sizeof st.out_block);
    int out_num = first_block;
    int out_next = get_int(in, LNG_NEXT);   // the chain beyond the output block
    int filled = 0;
    int kept = 0;
    for (;;) {
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(in, 4 * i);
            if (v == 0 || w.has(v)) continue;
            if (filled == LNG_NVALS) {
                // Move on only when a value needs the room, so that the list
                // never ends with an empty block.  The output never overtakes the
                // input: out_next is the block being read or one already read
                // (and not yet rewritten).
                put_int(st.out_block, LNG_NEXT, out_next);
                record_write(klng, out_num, st.out_block);
                int target = out_next;
                if (!record_in_file(klng, target)) damaged_link(klng, out_num, target, walk.count);
                if (target == in_num) {
                    out_next = get_int(in, LNG_NEXT);
                } else {
                    char tmp[LEN_LONGL];
                    record_read(klng, target, tmp);
                    out_next = get_int(tmp, LNG_NEXT);
                }
                out_num = target;
                std::memset(st.out_block, 0, sizeof st.out_block);
                filled = 0;
            }
            put_int(st.out_block, 4 * filled++, v);
            ++kept;
        }
        int next = get_int(in, LNG_NEXT);
        if (next == 0) break;
        in_num = walk.follow(in_num, next);
        record_read(klng, in_num, in);
    }
    put_int(st.out_block, LNG_NEXT, 0);
    record_write(klng, out_num, st.out_block);
    return kept == 0 ? 1 : 0;
}

int proc_shrt_list(int first_cell, val_block *set, uint32_t *bits)
{
    window w{bits, 1, 0};
    char cell[LEN_SHORTL];
    int cur = 0;
    // Cells leave the list: a remembered last cell may be one of them.
    short_tail_forget(first_cell);
    chain_walk walk = start_proc(kshrt, first_cell, set, bits, &w, &cur, cell);
    if (w.has(get_int(cell, SHRT_VAL))) {
        // The list keeps its first cell: the first survivor moves into it.
        char next_cell[LEN_SHORTL];
        int n = get_int(cell, SHRT_NEXT);
        int from = cur;
        for (;;) {
            if (n == 0) return 1;
            n = walk.follow(from, n);
            record_read(kshrt, n, next_cell);
            if (!w.has(get_int(next_cell, SHRT_VAL))) break;
            from = n;
            n = get_int(next_cell, SHRT_NEXT);
        }
        std::memcpy(cell, next_cell, sizeof cell);
        record_write(kshrt, cur, cell);
    }
    for (;;) {
        int n = get_int(cell, SHRT_NEXT);
        if (n == 0) return 0;
        n = walk.follow(cur, n);
        char succ[LEN_SHORTL];
        record_read(kshrt, n, succ);
        if (w.has(get_int(succ, SHRT_VAL))) {
            put_int(cell, SHRT_NEXT, get_int(succ, SHRT_NEXT));
            record_write(kshrt, cur, cell);
        } else {
            cur = n;
            std::memcpy(cell, succ, sizeof cell);
        }
    }
}

int process_shrt(dir_file *file, int record, val_block *set, uint32_t *bits)
{
    if (!record_in_file(file, record)) return 0;
    if (file == kacc) {
        readacc(record);
        int head = get_int(pacc, ACC_PLSUB);
        if (head == 0 || proc_shrt_list(head, set, bits) == 0) return 0;
        readacc(record);
        put_int(pacc, ACC_PLSUB, 0);
        writeacc(record);
        return 1;
    }
    char rec[LEN_BIBLIO];
    record_read(kbib, record, rec);
    int head = get_int(rec, BIB_PLSUB);
    if (head == 0 || proc_shrt_list(head, set, bits) == 0) return 0;
    put_int(rec, BIB_PLSUB, 0);
    record_write(kbib, record, rec);
    return 1;
}

int processlng(dir_file *file, int record, int field, val_block *set, uint32_t *bits)
{
    if (file == klng) {
        // The list of loci (or any LONGL list by its first block) keeps its first
        // block even when empty: nothing points at it but the file's layout.
        if (!record_in_file(klng, field)) return 0;
        return proc_lng_list(field, set, bits);
    }
    if (!record_in_file(file, record)) return 0;
    int namelen = file == ksub ? SUB_NAMELEN : file == ksmj ? SMJ_NAMELEN : KEY_NAMELEN;
    int off = field_offset(namelen, field);
    std::vector<char> rec(static_cast<size_t>(file->reclen));
    record_read(file, record, rec.data());
    int head = get_int(rec.data(), off);
    if (file == ksub) {
        if (head > 0) return 0;   // a subsequence: the field is its first EXTRACT record
        head = -head;
    }
    if (head == 0 || !record_in_file(klng, head)) return 0;
    if (proc_lng_list(head, set, bits) == 0) return 0;
    record_read(file, record, rec.data());
    put_int(rec.data(), off, 0);
    record_write(file, record, rec.data());
    if (file == kkey || file == kspec) unmark_sequences(file, rec.data());
    return 1;
}

void updatekshrt(int n_access, int n_biblio, val_block **biblio_table, val_block **access_table, uint32_t *bits)
{
    for (int r = 2; r <= n_biblio; ++r)
        if (biblio_table[r] != nullptr) process_shrt(kbib, r, biblio_table[r], bits);
    for (int r = 2; r <= n_access; ++r)
        if (access_table[r] != nullptr) process_shrt(kacc, r, access_table[r], bits);
}

void update_invalid_list(val_block *invalid_set, uint32_t *bits)
{
    lngbit(3, bits);
    int limit = lenw * 32;
    for (val_block *b = invalid_set; b != nullptr; b = b->next)
        for (int v : b->vals)
            if (v >= 1 && v <= limit) bit1(bits, v);
    int nsub = read_first_rec(ksub, nullptr);
    int top = std::min(nsub, limit);
    int count = list_record_count(klng);
    int block = 3;
    int appended = 0;
    char buf[LEN_LONGL];
    std::memset(buf, 0, sizeof buf);
    int filled = 0;
    for (int n = irbit(bits, 0, top); n != 0; n = irbit(bits, n, top)) {
        if (filled == LNG_NVALS) {
            // The old continuation blocks are abandoned: new ones go after the
            // last LONGL record, so no block of another list is ever reused.
            int next = count + ++appended;
            put_int(buf, LNG_NEXT, next);
            record_write(klng, block, buf);
            block = next;
            std::memset(buf, 0, sizeof buf);
            filled = 0;
        }
        put_int(buf, 4 * filled++, n);
    }
    put_int(buf, LNG_NEXT, 0);
    record_write(klng, block, buf);
    if (appended > 0) write_first_rec(klng, count + appended, 0);
}

void updateklng(int n_smj, int n_species, int n_keywords, int n_subseq, val_block **smj_table,
                val_block **species_table, val_block **host_table, val_block **keywords_table,
                val_block **subseq_table, val_block *loci_set, val_block *invalid_set, uint32_t *bits)
{
    for (int r = 2; r <= n_smj; ++r)
        if (smj_table[r] != nullptr) processlng(ksmj, r, SMJYT_SEQS, smj_table[r], bits);
    for (int r = 2; r <= n_species; ++r) {
        if (species_table[r] != nullptr) processlng(kspec, r, SPECIES_SEQS, species_table[r], bits);
        if (host_table[r] != nullptr) processlng(kspec, r, SPECIES_HOSTED, host_table[r], bits);
    }
    for (int r = 2; r <= n_keywords; ++r)
        if (keywords_table[r] != nullptr) processlng(kkey, r, KEYWORDS_SEQS, keywords_table[r], bits);
    for (int r = 2; r <= n_subseq; ++r)
        if (subseq_table[r] != nullptr) processlng(ksub, r, SUBSEQ_SUBSEQS, subseq_table[r], bits);
    processlng(klng, 0, 2, loci_set, bits);
    update_invalid_list(invalid_set, bits);
}
