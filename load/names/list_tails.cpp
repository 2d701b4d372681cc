// Cached list tails (extra words) of SMJYT codes, keywords and species, and appending a sequence to their long lists.
//
// A descriptor carried by many sequences (a molecule type, a division keyword,
// a large taxon) has a long list of thousands of blocks; the general insertion
// walks it from its head to refuse duplicates.  The loader appends one new
// sequence at a time, so it keeps, per descriptor, the block last found at the
// tail and walks on from there.  A duplicate can then only be missed if it lies
// before the cached block, which cannot happen for the sequence being loaded:
// it is always appended after everything already in the list.
#include <cstring>
#include <new>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "zelvo.h"
#include "store/record_access.h"

int maxkey = 0;
int maxspec = 0;

namespace {

struct list_tails_state {
    std::vector<int> keyw_words;   // entry n - 1 for KEYWORDS record n
    std::vector<int> spec_words;   // entry n - 1 for SPECIES record n
};
list_tails_state st;

// Grows table (capacity *cap) when file holds more records than it; a failed
// allocation keeps the old table.
void grow_table(std::vector<int> &table, int *cap, dir_file *file, int margin)
{
    int count = read_first_rec(file, nullptr);
    if (count <= *cap) return;
    try {
        table.resize(static_cast<size_t>(count) + static_cast<size_t>(margin), 0);
        *cap = static_cast<int>(table.size());
    } catch (const std::bad_alloc &) {
        // appending falls back to the general insertion for the records beyond
    }
}

// Last block of the long list that goes on from block `from` (checked walk).
int last_block_from(int from) { return chain_last(klng, from, plng, LNG_NEXT); }

// Long list of field `field` of record `record` of file, read into buf: its first
// block, or 0 when it had none and one has been started with seq (record written
// back, the new block cached in *extra).
int list_head_or_start(dir_file *file, int record, char *buf, int field, int seq, int *extra)
{
    record_read(file, record, buf);
    int from = get_int(buf, field);
    if (from != 0) return from;
    int first = list_record_count(klng) + 1;
    put_int(buf, field, first);
    addlng(first, seq);
    record_write(file, record, buf);
    *extra = first;
    return 0;
}

// Appends seq to the list that goes on from `from`, caching the tail in *extra.
void append_from(int from, int seq, int *extra)
{
    int last = last_block_from(from);
    *extra = last;
    addlng(last, seq);
}

// A cached block that the LONGL file cannot hold is forgotten rather than followed.
int usable_word(int *extra)
{
    if (*extra != 0 && (*extra < 2 || *extra > list_record_count(klng))) *extra = 0;
    return *extra;
}

// Reads the name of record recnum of a file whose records begin with a
// blank-padded name of namelen characters; empty when recnum is out of range.
bool record_name(dir_file *file, char *buf, int recnum, int namelen, char *name)
{
    name[0] = 0;
    if (!record_counted(file, recnum)) return false;
    record_read(file, recnum, buf);
    name_from_record(name, buf, namelen);
    return true;
}

}   // namespace

int *get_smj_extra(int code)
{
    char name[SMJ_NAMELEN + 1];
    if (smj_binary_tree == nullptr || !record_name(ksmj, psmj, code, SMJ_NAMELEN, name)) return nullptr;
    int *extra = nullptr;
    if (find_key(name, smj_binary_tree, 0, &extra) == 0) return nullptr;
    return extra;
}

int *get_keyw_extra(int keyword)
{
    grow_table(st.keyw_words, &maxkey, kkey, 1000);
    if (keyword < 1 || keyword > maxkey) return nullptr;
    return &st.keyw_words[static_cast<size_t>(keyword - 1)];
}

int *get_spec_extra(int species)
{
    grow_table(st.spec_words, &maxspec, kspec, 200);
    if (species < 1 || species > maxspec) return nullptr;
    return &st.spec_words[static_cast<size_t>(species - 1)];
}

void add_to_smjlng(int code, int seq, int *extra)
{
    if (extra == nullptr) {
        mdlng(ksmj, code, SMJYT_SEQS, seq, nullptr);
        return;
    }
    int from = usable_word(extra);
    if (from == 0) {
        from = list_head_or_start(ksmj, code, psmj, SMJ_PLONG, seq, extra);
        if (from == 0) return;
    }
    append_from(from, seq, extra);
}

void add_to_spec_kw_lng(dir_file *file, int record, int seq, int *extra)
{
    if (extra == nullptr) {
        mdlng(file, record, KEYWORDS_SEQS, seq, nullptr);
        return;
    }
    char *buf = file == kspec ? pspec : pkey;
    int from = usable_word(extra);
    if (from == 0) {
        from = list_head_or_start(file, record, buf, KEY_PLONG, seq, extra);
        if (from == 0) {
            // A negative head cell tells the hierarchy that the node has
            // sequences of its own.
            int desc = get_int(buf, KEY_DESC);
            int cells = list_record_count(kshrt);
            if (desc >= 2 && desc <= cells) {
                record_read(kshrt, desc, pshrt);
                int val = get_int(pshrt, SHRT_VAL);
                if (val > 0) {
                    put_int(pshrt, SHRT_VAL, -val);
                    record_write(kshrt, desc, pshrt);
                }
            }
            return;
        }
    }
    append_from(from, seq, extra);
}

int fast_add_seq_to_spec(int species, int seq)
{
    add_to_spec_kw_lng(kspec, species, seq, get_spec_extra(species));
    return species;
}

int fast_add_seq_to_keyw(int keyword, int seq)
{
    add_to_spec_kw_lng(kkey, keyword, seq, get_keyw_extra(keyword));
    return keyword;
}

void reset_smj_extra(int code)
{
    if (int *w = get_smj_extra(code)) *w = 0;
}

void reset_keyw_extra(int keyword)
{
    if (keyword >= 1 && keyword <= maxkey) st.keyw_words[static_cast<size_t>(keyword - 1)] = 0;
}

void reset_spec_extra(int species)
{
    if (species >= 1 && species <= maxspec) st.spec_words[static_cast<size_t>(species - 1)] = 0;
}

void reset_all_extra_words(void)
{
    std::fill(st.keyw_words.begin(), st.keyw_words.end(), 0);
    std::fill(st.spec_words.begin(), st.spec_words.end(), 0);
    zero_extra_words(smj_binary_tree);
    zero_extra_words(bib_binary_tree);
}

void organisms_reset(void)
{
    st = {};
    maxkey = 0;
    maxspec = 0;
}
