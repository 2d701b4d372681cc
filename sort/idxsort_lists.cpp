// Rebuilding lists into LONGL.NEW and SHORTL.NEW: renumbered, compact, in the order of their owners; the hash heads.
//
// Every list is appended at the end of its new file as its owner is
// rewritten, so the new files hold no abandoned cell or block.  Old lists are
// read from the old files (mapped) through bounded chain walks: a link outside
// the file or a chain longer than the file ends the run before any old file
// is touched.
#include "idxsort.h"

#include <algorithm>
#include <cstring>

#include "db/index_set.h"
#include "lists/lists.h"
#include "db/records.h"
#include "store/record_access.h"

std::vector<int32_t> seqtable, smjtable, acctable, bibtable, autable, loctable;
int lastlng2 = 0, lastshrt2 = 0;
dir_file *new_longl = nullptr, *new_shortl = nullptr;
int old_nseq = 0;

namespace {

// One output block of LONGL.NEW.  A 64th value sends the full block out,
// linked to the record that follows it.
struct block_out {
    int32_t vals[LNG_NVALS];
    int n = 0;

    void write(int next)
    {
        char rec[LEN_LONGL];
        for (int i = 0; i < LNG_NVALS; ++i) put_int(rec, 4 * i, i < n ? vals[i] : 0);
        put_int(rec, LNG_NEXT, next);
        write_and_check(new_longl, lastlng2 + 1, 1, rec);
        ++lastlng2;
        n = 0;
    }
    void add(int v)
    {
        if (n == LNG_NVALS) write(lastlng2 + 2);
        vals[n++] = v;
    }
    void close() { write(0); }
};

struct sort_lists_state {
    // Bit array over SUBSEQ numbers, to drop duplicates and to sort long lists.
    std::vector<uint32_t> lng_list_aux;
    // First part of a list being sorted: up to 499 values plus one block.
    std::vector<int32_t> sort_buffer;
    block_out loci_out = {}, sorted_out = {};
};
sort_lists_state st;

void ensure_aux()
{
    size_t words = static_cast<size_t>(old_nseq) / 32 + 2;
    if (st.lng_list_aux.size() < words) st.lng_list_aux.assign(words, 0);
    if (st.sort_buffer.capacity() < 563) st.sort_buffer.reserve(563);
}

void set_bit(int v) { st.lng_list_aux[static_cast<size_t>(v - 1) / 32] |= 1u << ((v - 1) % 32); }
bool test_bit(int v) { return (st.lng_list_aux[static_cast<size_t>(v - 1) / 32] >> ((v - 1) % 32)) & 1u; }

// Reads old block b (checked by the walk) into rec.
void read_old_block(int b, char *rec)
{
    record_read(klng, b, rec);
}

int new_value(int block, int v) { return translate(seqtable, klng, block, "value", v, "SUBSEQ"); }

}   // namespace

void make_lng(int old_first)
{
    ensure_aux();
    std::fill(st.lng_list_aux.begin(), st.lng_list_aux.end(), 0u);
    int count = list_record_count(klng);
    chain_walk walk(klng, count, old_first);
    char rec[LEN_LONGL];
    for (int b = walk.follow(2, old_first); b != 0;) {
        read_old_block(b, rec);
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(rec, 4 * i);
            if (v == 0) continue;
            int t = new_value(b, v);
            if (t == 0 || test_bit(t)) continue;
            set_bit(t);
            st.loci_out.add(t);
        }
        int next = get_int(rec, LNG_NEXT);
        b = next == 0 ? 0 : walk.follow(b, next);
    }
    st.loci_out.close();
}

void make_lng_sort(int old_first)
{
    ensure_aux();
    int count = list_record_count(klng);
    chain_walk walk(klng, count, old_first);
    char rec[LEN_LONGL];
    st.sort_buffer.clear();
    int b = walk.follow(0, old_first);
    bool more = false;
    for (;;) {
        read_old_block(b, rec);
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(rec, 4 * i);
            if (v == 0) continue;
            int t = new_value(b, v);
            if (t != 0) st.sort_buffer.push_back(t);
        }
        int next = get_int(rec, LNG_NEXT);
        if (next == 0) break;
        b = walk.follow(b, next);
        if (st.sort_buffer.size() > 499) {
            more = true;
            break;
        }
    }
    if (!more) {
        std::sort(st.sort_buffer.begin(), st.sort_buffer.end());
        int prev = 0;
        for (int v : st.sort_buffer) {
            if (v != prev) st.sorted_out.add(v);
            prev = v;
        }
        st.sorted_out.close();
        return;
    }
    // A long list: sorted through the bit array, clearing only the words it spans.
    auto [lo, hi] = std::minmax_element(st.sort_buffer.begin(), st.sort_buffer.end());
    int wlo = (*lo - 1) / 32, whi = (*hi - 1) / 32;
    std::fill(st.lng_list_aux.begin() + wlo, st.lng_list_aux.begin() + whi + 1, 0u);
    for (int v : st.sort_buffer) set_bit(v);
    while (b != 0) {
        read_old_block(b, rec);
        for (int i = 0; i < LNG_NVALS; ++i) {
            int v = get_int(rec, 4 * i);
            if (v == 0) continue;
            int t = new_value(b, v);
            if (t == 0) continue;
            int w = (t - 1) / 32;
            if (w < wlo) {
                std::fill(st.lng_list_aux.begin() + w, st.lng_list_aux.begin() + wlo, 0u);
                wlo = w;
            } else if (w > whi) {
                std::fill(st.lng_list_aux.begin() + whi + 1, st.lng_list_aux.begin() + w + 1, 0u);
                whi = w;
            }
            set_bit(t);
        }
        int next = get_int(rec, LNG_NEXT);
        b = next == 0 ? 0 : walk.follow(b, next);
    }
    for (int w = wlo; w <= whi; ++w) {
        uint32_t word = st.lng_list_aux[static_cast<size_t>(w)];
        while (word != 0) {
            int bit = __builtin_ctz(word);
            st.sorted_out.add(w * 32 + bit + 1);
            word &= word - 1;
        }
    }
    st.sorted_out.close();
}

namespace {

// One short list, cell by cell, into consecutive records of SHORTL.NEW.
// table null: values copied as they are.
void copy_cells(int old_first, const std::vector<int32_t> *table, const char *target)
{
    int count = list_record_count(kshrt);
    chain_walk walk(kshrt, count, old_first);
    char c[LEN_SHORTL];
    for (int cell = walk.follow(0, old_first); cell != 0;) {
        record_read(kshrt, cell, c);
        int v = get_int(c, SHRT_VAL), next = get_int(c, SHRT_NEXT);
        if (table != nullptr) v = translate(*table, kshrt, cell, "value", v, target);
        put_int(c, SHRT_VAL, v);
        put_int(c, SHRT_NEXT, next == 0 ? 0 : lastshrt2 + 2);
        write_and_check(new_shortl, lastshrt2 + 1, 1, c);
        ++lastshrt2;
        cell = next == 0 ? 0 : walk.follow(cell, next);
    }
}

}   // namespace

void copy_shrt(int old_first) { copy_cells(old_first, nullptr, nullptr); }

void conv_shrt(int old_first) { copy_cells(old_first, &seqtable, "SUBSEQ"); }

void copy_shrt_through(int old_first, const std::vector<int32_t> &table, const char *target)
{
    copy_cells(old_first, &table, target);
}

void write_loci_and_invalid(void)
{
    char rec[LEN_LONGL];
    int count = list_record_count(klng);
    if (count < 3) damaged_database("%s holds %d records: the lists 2 and 3 are missing", klng->path, count);
    read_old_block(2, rec);
    for (int i = 0; i < LNG_NVALS; ++i) put_int(rec, 4 * i, translate(seqtable, klng, 2, "value", get_int(rec, 4 * i), "SUBSEQ"));
    int next = get_int(rec, LNG_NEXT);
    put_int(rec, LNG_NEXT, next != 0 ? 4 : 0);
    write_and_check(new_longl, 2, 1, rec);
    // Dropped sequences no longer exist: the list of invalid records keeps only the header.
    std::memset(rec, 0, sizeof rec);
    put_int(rec, 0, 1);
    write_and_check(new_longl, 3, 1, rec);
    lastlng2 = 3;
    if (next != 0) make_lng(next);
}

void write_hash_heads(const std::vector<int32_t> &htable)
{
    char rec[LEN_SHORTL];
    put_int(rec, SHRT_VAL, -sort_hsub);
    put_int(rec, SHRT_NEXT, -sort_hkwsp);
    write_and_check(new_shortl, 2, 1, rec);
    const int pairs = (sort_hsub + 1) / 2;
    std::vector<char> area(static_cast<size_t>(pairs) * LEN_SHORTL);
    for (int h = 1; h <= sort_hsub; h += 2) {
        char *p = area.data() + static_cast<size_t>(h / 2) * LEN_SHORTL;
        put_int(p, SHRT_VAL, htable[static_cast<size_t>(h)]);
        put_int(p, SHRT_NEXT, h + 1 <= sort_hsub ? htable[static_cast<size_t>(h + 1)] : 0);
    }
    if (pairs > 0) write_and_check(new_shortl, 3, pairs, area.data());
    const int new_base = 2 + pairs;
    const int n = 2 * ((sort_hkwsp + 1) / 2);
    lastshrt2 = new_base + n;
    if (sort_rechains_kwsp()) {
        write_rechained_heads(new_base);
        return;
    }
    // KEYWORDS and SPECIES keep their numbering, so their heads stay valid;
    // they are taken from where the old layout keeps them (an older SHORTL
    // has no sizes record and its areas start one record earlier, and the
    // SUBSEQ area may have grown) and land in the current layout.  The two
    // areas take 2 * ((hkwsp + 1) / 2) records, whether hkwsp is odd or even.
    const int old_base = hoffst + (hsub + 1) / 2;
    std::vector<char> heads(static_cast<size_t>(n) * LEN_SHORTL);
    if (n > 0) {
        if (dir_read(kshrt, old_base + 1, n, heads.data()) != n) dir_readerr(kshrt, old_base + 1);
        write_and_check(new_shortl, new_base + 1, n, heads.data());
    }
}

void lists_release(void)
{
    st = {};
}
