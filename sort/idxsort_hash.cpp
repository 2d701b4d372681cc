// Hash bucket counts of the sorted database, and the KEYWORDS and SPECIES chains rebuilt when their count changes.
//
// SHORTL.NEW is written from scratch, so the re-sort is where the bucket
// counts can grow with the database (names/hash_sizes.h).  SUBSEQ chains are
// rebuilt by every sort anyway; KEYWORDS and SPECIES keep their numbering and
// normally their chains, which are rebuilt here only when their bucket count
// changes.  A record is put on a new chain when it was on one of the old
// chains, so deleted and renamed records stay off them as before.
#include "idxsort.h"

#include <algorithm>
#include <vector>

#include "db/index_set.h"
#include "db/records.h"
#include "lists/lists.h"
#include "names/hash_sizes.h"
#include "store/record_access.h"

int sort_hsub = 0, sort_hkwsp = 0;
int sort_quiet = 0;

namespace {

struct sort_hash_state {
    std::vector<char> chained;       // of the file being rewritten, by record number
    std::vector<int32_t> key_heads;  // new heads by bucket, when rebuilt
    std::vector<int32_t> spec_heads;
};
sort_hash_state st;
long long expected_subseq = 0;   // sort_expect_names, for the next plan only

// The old bucket head of bucket h (1..hkwsp) of the area that starts after record base.
int old_head(int base, int h)
{
    unsigned char rec[LEN_SHORTL];
    record_read(kshrt, base + (h + 1) / 2, rec);
    return get_int(rec, h % 2 == 1 ? SHRT_VAL : SHRT_NEXT);
}

int old_area_base(bool species)
{
    int base = hoffst + (hsub + 1) / 2;
    return species ? base + (hkwsp + 1) / 2 : base;
}

}  // namespace

void plan_hash_sizes(long long subseq_names, long long keywords, long long species)
{
    sort_hsub = hash_buckets_after_sort(std::max(subseq_names, expected_subseq), hsub);
    expected_subseq = 0;
    sort_hkwsp = hash_buckets_after_sort(std::max(keywords, species), hkwsp);
}

void sort_expect_names(long long subseq) { expected_subseq = subseq; }

int sort_subseq_bucket(const char *rec) { return hash_bucket_in(rec, SUB_NAMELEN, sort_hsub); }

bool sort_rechains_kwsp(void) { return sort_hkwsp != hkwsp; }

void rechain_begin(dir_file *old, bool species)
{
    if (!sort_rechains_kwsp()) return;
    int count = read_first_rec(old, nullptr);
    st.chained.assign(static_cast<size_t>(count) + 1, 0);
    std::vector<unsigned char> rec(static_cast<size_t>(old->reclen));
    int base = old_area_base(species);
    for (int h = 1; h <= hkwsp; ++h) {
        int head = old_head(base, h);
        if (head == 0) continue;
        chain_walk walk(old, count, head);
        for (int r = walk.follow(0, head); r != 0;) {
            st.chained[static_cast<size_t>(r)] = 1;
            record_read(old, r, rec.data());
            int next = get_int(rec.data(), KEY_HASH_NEXT);
            r = next == 0 ? 0 : walk.follow(r, next);
        }
    }
    (species ? st.spec_heads : st.key_heads).assign(static_cast<size_t>(sort_hkwsp) + 2, 0);
}

void rechain_record(char *rec, int r, bool species)
{
    if (!sort_rechains_kwsp()) return;
    std::vector<int32_t> &heads = species ? st.spec_heads : st.key_heads;
    if (static_cast<size_t>(r) >= st.chained.size() || st.chained[static_cast<size_t>(r)] == 0) {
        put_int(rec, KEY_HASH_NEXT, 0);
        return;
    }
    int b = hash_bucket_in(rec, KEY_NAMELEN, sort_hkwsp);
    put_int(rec, KEY_HASH_NEXT, heads[static_cast<size_t>(b)]);
    heads[static_cast<size_t>(b)] = r;
}

void write_rechained_heads(int new_base)
{
    const int pairs = (sort_hkwsp + 1) / 2;
    std::vector<char> area(static_cast<size_t>(2 * pairs) * LEN_SHORTL, 0);
    for (int area_no = 0; area_no < 2; ++area_no) {
        const std::vector<int32_t> &heads = area_no == 0 ? st.key_heads : st.spec_heads;
        for (int h = 1; h <= sort_hkwsp; ++h) {
            char *p = area.data() + static_cast<size_t>(area_no * pairs + (h - 1) / 2) * LEN_SHORTL;
            put_int(p, h % 2 == 1 ? SHRT_VAL : SHRT_NEXT, heads[static_cast<size_t>(h)]);
        }
    }
    if (pairs > 0) write_and_check(new_shortl, new_base + 1, 2 * pairs, area.data());
    st = {};
}
