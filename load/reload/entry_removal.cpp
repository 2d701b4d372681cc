// Removal of the entries a division reload replaces: blank their records, collect their list removals, apply them once.
//
// Collecting first and rewriting after means that a descriptor shared by
// thousands of removed entries (a journal, a species, a division keyword) has
// its list rewritten once per reload instead of once per entry.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exit_status.h"
#include "features/features.h"
#include "organisms/organisms.h"
#include "reload/reload.h"
#include "zelvo.h"
#include "store/record_access.h"
#include "fatal.h"

int reload_fault_alloc_countdown = -1;

namespace {

bool alloc_fails()
{
    if (reload_fault_alloc_countdown > 0 && --reload_fault_alloc_countdown == 0) {
        reload_fault_alloc_countdown = -1;
        return true;
    }
    return false;
}

// Adds seq to the set of record rec of a table of n + 1 heads; a record number
// that its file does not hold is passed over.  False when memory runs out.
bool add_to(val_block **table, int n, int rec, int seq)
{
    if (table == nullptr || rec < 2 || rec > n) return true;
    val_block *head = addval(table[rec], seq);
    if (head == nullptr) return false;
    table[rec] = head;
    return true;
}

bool add_single(val_block **set, int seq)
{
    val_block *head = addval(*set, seq);
    if (head == nullptr) return false;
    *set = head;
    return true;
}

// Table sizes of the removal in progress (fast_remove and delsubseq take only
// the tables, as their interface has it).
struct removal_state {
    int n_smj_cur = 0, n_spec_cur = 0, n_key_cur = 0, n_sub_cur = 0, n_acc_cur = 0, n_bib_cur = 0;
};
removal_state st;

void note_sizes()
{
    st.n_smj_cur = read_first_rec(ksmj, nullptr);
    st.n_spec_cur = read_first_rec(kspec, nullptr);
    st.n_key_cur = read_first_rec(kkey, nullptr);
    st.n_sub_cur = read_first_rec(ksub, nullptr);
    st.n_acc_cur = read_first_rec(kacc, nullptr);
    st.n_bib_cur = read_first_rec(kbib, nullptr);
}

val_block **alloc_table(int count)
{
    if (alloc_fails()) return nullptr;
    return static_cast<val_block **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(val_block *)));
}

[[noreturn]] void out_of_memory(FILE *log, const char *state)
{
    fatal_to(log, FATAL_REMOVAL_MEMORY, state);
}

}   // namespace

val_block *addval(val_block *set, int n)
{
    if (set != nullptr) {
        for (int i = 0; i < VAL_BLOCK_SLOTS; ++i) {
            if (set->vals[i] == 0) {
                set->vals[i] = n;
                return set;
            }
        }
    }
    if (alloc_fails()) return nullptr;
    auto *b = static_cast<val_block *>(std::calloc(1, sizeof(val_block)));
    if (b == nullptr) return nullptr;
    b->vals[0] = n;
    b->next = set;
    return b;
}

void free_lvals(val_block *set)
{
    while (set != nullptr) {
        val_block *next = set->next;
        std::free(set);
        set = next;
    }
}

void free_lval_tab(val_block **table, int count)
{
    if (table == nullptr) return;
    for (int i = 0; i <= count; ++i) free_lvals(table[i]);
    std::free(table);
}

int alloc_removal_tables(removal_tables *t)
{
    *t = removal_tables();
    t->n_smj = read_first_rec(ksmj, nullptr);
    t->n_species = read_first_rec(kspec, nullptr);
    t->n_keywords = read_first_rec(kkey, nullptr);
    t->n_subseq = read_first_rec(ksub, nullptr);
    t->n_access = read_first_rec(kacc, nullptr);
    t->n_biblio = read_first_rec(kbib, nullptr);
    t->smj = alloc_table(t->n_smj);
    t->species = alloc_table(t->n_species);
    t->host = alloc_table(t->n_species);
    t->keywords = alloc_table(t->n_keywords);
    t->subseq = alloc_table(t->n_subseq);
    t->access = alloc_table(t->n_access);
    t->biblio = alloc_table(t->n_biblio);
    // Both single sets start as one empty block.
    t->loci = alloc_fails() ? nullptr : static_cast<val_block *>(std::calloc(1, sizeof(val_block)));
    t->invalid = alloc_fails() ? nullptr : static_cast<val_block *>(std::calloc(1, sizeof(val_block)));
    if (t->smj && t->species && t->host && t->keywords && t->subseq && t->access && t->biblio && t->loci &&
        t->invalid)
        return 0;
    free_after_fast_remove(t);
    return 1;
}

void free_after_fast_remove(removal_tables *t)
{
    // Nothing is appended to these files during a removal, so the counts read
    // again are the ones the tables were made for.
    free_lval_tab(t->smj, read_first_rec(ksmj, nullptr));
    free_lval_tab(t->species, read_first_rec(kspec, nullptr));
    free_lval_tab(t->host, read_first_rec(kspec, nullptr));
    free_lval_tab(t->keywords, read_first_rec(kkey, nullptr));
    free_lval_tab(t->subseq, read_first_rec(ksub, nullptr));
    free_lval_tab(t->access, read_first_rec(kacc, nullptr));
    free_lval_tab(t->biblio, read_first_rec(kbib, nullptr));
    free_lvals(t->loci);
    free_lvals(t->invalid);
    *t = removal_tables();
}

namespace {

// Is the subsequence in rec named after the stored stem of entry_name (an entry
// of 15 or 16 characters)?
bool own_stem(const char *rec, const char *entry_name)
{
    const char *dot = static_cast<const char *>(std::memchr(rec + SUB_NAME, '.', SUB_NAMELEN));
    if (dot == nullptr) return false;
    std::string stem(rec + SUB_NAME, static_cast<size_t>(dot - (rec + SUB_NAME)));
    return long_name_form(stem) && stem_of_entry(stem, entry_name);
}

}   // namespace

int delsubseq(int seq, int removed_entry, val_block **smj_table, val_block **keywords_table,
              val_block **subseq_table, val_block **invalid_set)
{
    if (!record_in_file(ksub, seq)) return 0;
    char copy[LEN_SUBSEQ];
    record_read(ksub, seq, copy);
    if (!add_single(invalid_set, seq)) return 1;
    suphsh(seq, ksub);
    char blank[LEN_SUBSEQ];
    std::memset(blank, 0, sizeof blank);
    std::memcpy(blank + SUB_NAME, DELETED_NAME, SUB_NAMELEN);
    record_write(ksub, seq, blank);

    int type = get_int(copy, SUB_TYPE);
    if (type != 0 && !add_to(smj_table, st.n_smj_cur, type, seq)) return 1;
    for (int k : short_list_to_vector(get_int(copy, SUB_PLKEY)))
        if (!add_to(keywords_table, st.n_key_cur, k, seq)) return 1;

    int pext = get_int(copy, SUB_PEXT);
    if (pext <= 0 || kext == nullptr) return 0;

    // The entry that defines the subsequence: its name up to the ".".
    char parent[SUB_NAMELEN + 1];
    std::memcpy(parent, copy + SUB_NAME, SUB_NAMELEN);
    parent[SUB_NAMELEN] = 0;
    char *dot = std::strchr(parent, '.');
    if (dot != nullptr)
        for (char *p = dot; p < parent + SUB_NAMELEN; ++p) *p = ' ';
    bool parent_seen = false;
    int previous = 0;
    chain_walk walk(kext, list_record_count(kext), pext);
    int ext = walk.follow(0, pext);
    char rec[LEN_EXTRACT];
    for (;;) {
        record_read(kext, ext, rec);
        int mere = get_int(rec, EXT_MERE);
        if (mere != previous && record_in_file(ksub, mere)) {
            if (mere != removed_entry && !add_to(subseq_table, st.n_sub_cur, mere, seq)) return 1;
            if (!parent_seen) {
                char other[LEN_SUBSEQ];
                record_read(ksub, mere, other);
                parent_seen = std::memcmp(other + SUB_NAME, parent, SUB_NAMELEN) == 0;
            }
        }
        previous = mere;
        int next = get_int(rec, EXT_NEXT);
        if (next <= 0) break;
        ext = walk.follow(ext, next);
    }
    if (!parent_seen) {
        int p = isenum(parent);
        if (p != 0 && p != removed_entry && !add_to(subseq_table, st.n_sub_cur, p, seq)) return 1;
    }
    return 0;
}

int fast_remove(int seq, dynlist **requests, val_block **smj_table, val_block **species_table,
                val_block **host_table, val_block **keywords_table, val_block **subseq_table,
                val_block **access_table, val_block **biblio_table, val_block **loci_set,
                val_block **invalid_set)
{
    if (seq == 0 || !record_in_file(ksub, seq)) return 0;
    char entry[LEN_SUBSEQ];
    record_read(ksub, seq, entry);
    char name[SUB_NAMELEN + 1];
    name_from_record(name, entry + SUB_NAME, SUB_NAMELEN);
    std::string prefix = std::string(name) + ".";
    int pext = get_int(entry, SUB_PEXT);
    int sublist = pext < 0 && pext != INT32_MIN ? -pext : 0;
    int loc = pext <= 0 ? get_int(entry, SUB_PLOC) : 0;

    if (record_in_file(kloc, loc)) {
        char locus[LEN_LOCUS];
        record_read(kloc, loc, locus);
        for (int f : {LOC_MOLECULE, LOC_STATUS, LOC_ORGANELLE}) {
            int code = get_int(locus, f);
            if (code != 0 && !add_to(smj_table, st.n_smj_cur, code, seq)) return 1;
        }
        if (!add_single(loci_set, seq)) return 1;
        for (int a : short_list_to_vector(get_int(locus, LOC_PLACC)))
            if (!add_to(access_table, st.n_acc_cur, a, seq)) return 1;
        int species = get_int(locus, LOC_SPECIES);
        if (nbrf || swissprot) {
            for (int s : short_list_to_vector(species))
                if (!add_to(species_table, st.n_spec_cur, s, seq)) return 1;
        } else if (species != 0 && !add_to(species_table, st.n_spec_cur, species, seq)) {
            return 1;
        }
        int host = get_int(locus, LOC_HOST);
        if (host != 0 && !add_to(host_table, st.n_spec_cur, host, seq)) return 1;
        for (int b : short_list_to_vector(get_int(locus, LOC_PLREF))) {
            if (!add_to(biblio_table, st.n_bib_cur, b, seq)) return 1;
            if (!record_in_file(kbib, b)) continue;
            char bib[LEN_BIBLIO];
            record_read(kbib, b, bib);
            for (int f : {BIB_JOURNAL, BIB_YEAR}) {
                int code = get_int(bib, f);
                if (code != 0 && !add_to(smj_table, st.n_smj_cur, code, seq)) return 1;
            }
        }
        // Links between LOCUS records are cleared on the other side too.
        int next = get_int(locus, LOC_NEXT_LOCUS);
        int prev = get_int(locus, LOC_PREV_LOCUS);
        char other[LEN_LOCUS];
        if (record_in_file(kloc, next)) {
            record_read(kloc, next, other);
            put_int(other, LOC_PREV_LOCUS, 0);
            record_write(kloc, next, other);
        }
        if (record_in_file(kloc, prev)) {
            record_read(kloc, prev, other);
            put_int(other, LOC_NEXT_LOCUS, 0);
            record_write(kloc, prev, other);
        }
        std::memset(locus, 0, sizeof locus);
        std::memcpy(locus + LOC_DATE1, DELETED_NAME, 2 * LOC_DATE_LEN);
        record_write(kloc, loc, locus);
    } else if (!add_single(loci_set, seq)) {
        return 1;
    }

    for (int sub : long_list_to_vector(sublist)) {
        if (!record_in_file(ksub, sub) || sub == seq) continue;
        char rec[LEN_SUBSEQ];
        record_read(ksub, sub, rec);
        if (get_int(rec, SUB_LENGTH) == 0) continue;
        if (std::strncmp(rec + SUB_NAME, prefix.c_str(), prefix.size()) != 0 && !own_stem(rec, name)) {
            // A subsequence of another entry that takes a piece of this one.
            if (add_fille_request(sub, requests) != 0) {
                name_from_record(name, rec + SUB_NAME, SUB_NAMELEN);
                std::fprintf(log_file != nullptr ? log_file : stdout,
                             "Warning: not enough memory to remember %s; it will not be made again\n", name);
            }
        }
        if (delsubseq(sub, seq, smj_table, keywords_table, subseq_table, invalid_set) != 0) return 1;
    }
    if (delsubseq(seq, 0, smj_table, keywords_table, subseq_table, invalid_set) != 0) return 1;
    write_first_rec(ksub, read_first_rec(ksub, nullptr), 0);
    return 0;
}

void remove_modified_seqs(dynlist *to_do_list, dynlist **requests_out, FILE *log)
{
    note_sizes();
    removal_tables t;
    if (alloc_removal_tables(&t) != 0) out_of_memory(log, FATAL_BASE_CLEAN);
    std::vector<uint32_t> bits;
    try {
        if (alloc_fails()) throw std::bad_alloc();
        bits.assign(static_cast<size_t>(lenw > 0 ? lenw : 1), 0);
    } catch (const std::bad_alloc &) {
        free_after_fast_remove(&t);
        out_of_memory(log, FATAL_BASE_CLEAN);
    }
    // Without a request list, subsequences of unchanged entries that use a
    // removed entry would be lost for good: better to stop while nothing changed.
    dynlist *requests = alloc_fails() ? nullptr : init_dynlist();
    if (requests == nullptr) {
        free_after_fast_remove(&t);
        out_of_memory(log, FATAL_BASE_CLEAN);
    }
    *requests_out = requests;

    std::fprintf(log, "Removing updated sequences\n");
    std::fflush(log);
    int count = 0;
    bool no_memory = false;
    bool interrupted = false;
    dynlist_node *cursor = nullptr;
    while (next_dynlist(to_do_list, &cursor) != nullptr) {
        auto *todo = static_cast<to_do *>(dynlist_get_extra(cursor));
        if (todo == nullptr || todo->in_base == TODO_NEW) continue;
        std::fprintf(log, "%s  %s\n", cursor->name.c_str(), todo->date);
        // A long removal shows its progress, and what a SIGTERM cut short.
        std::fflush(log);
        int seq = isenum(cursor->name.c_str());
        ++count;
        if (fast_remove(seq, requests_out, t.smj, t.species, t.host, t.keywords, t.subseq, t.access, t.biblio,
                        &t.loci, &t.invalid) != 0) {
            no_memory = true;
            break;
        }
        if (check_term() == 1) {
            std::fprintf(log, "Clean program interruption\n");
            std::fflush(log);
            interrupted = true;
            break;
        }
    }
    if (count > 0) {
        std::fprintf(log, "Updating short lists\n");
        std::fflush(log);
        updatekshrt(t.n_access, t.n_biblio, t.biblio, t.access, bits.data());
        std::fprintf(log, "Updating long lists\n");
        std::fflush(log);
        updateklng(t.n_smj, t.n_species, t.n_keywords, t.n_subseq, t.smj, t.species, t.host, t.keywords, t.subseq,
                   t.loci, t.invalid, bits.data());
        // The lists changed under every cached list tail.
        reset_all_extra_words();
        // LONGL list 2 lost entries: the cache of it must not outlive this,
        // whatever happens to the rest of the run.
        dir_zelvoflush(0);
        write_quick_meres();
    }
    if (no_memory) {
        free_after_fast_remove(&t);
        out_of_memory(log, "Base is left in bad state!");
    }
    free_after_fast_remove(&t);
    std::fprintf(log, "%d modified sequences removed\n", count);
    std::fflush(log);
    // The removals done are committed with their lists above; the same command completes the work.
    if (interrupted) std::exit(exit_interrupted);
}

void entry_removal_reset(void)
{
    st = {};
    reload_fault_alloc_countdown = -1;
}
