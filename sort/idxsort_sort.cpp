// Sorting one name file into its ".NEW" file: live records in name order, with the old-to-new renumbering table.
#include "idxsort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/index_set.h"
#include "db/records.h"
#include "store/record_access.h"

// Loads a whole index file into memory, drops deleted records, orders the rest by name and writes
// them out as consecutive records of a new file. Only pointers into one buffer are sorted, so a
// pointer's distance from the buffer's start still gives the old record number for the renumbering
// table. compsize must hold the key width before sort_record_pointers or merge_table runs;
// sortfile sets it. Data starts at record 2, after the header record.
int compsize = 0;

int sort_record_pointers(const char *a, const char *b)
{
    return std::memcmp(a, b, static_cast<size_t>(compsize));
}

int sort_subseq_pointers(const char *a, const char *b)
{
    for (int i = 0; i < SUB_NAMELEN; ++i) {
        // Bytes compare as signed here, unlike in memcmp: 0xE9 counts as -23 and sorts before the
        // letters.
        signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca - cb;
        // Subsequences of one entry come in the order of their features.
        if (ca == '.') {
            // The names agree up to the dot, so the stored address decides and the suffix is never
            // compared. Equal addresses return 0, which leaves the order to the stable sort.
            uint32_t fa = get_uint(a, to_h_in_rsub), fb = get_uint(b, to_h_in_rsub);
            return fa < fb ? -1 : fa > fb ? 1 : 0;
        }
    }
    return 0;
}

// Expects list[0..n) and list[n..count) each in order already. On a tie the record of the first
// part goes first, which keeps the merge stable.
void merge_table(std::vector<const char *> &list, int count, int n)
{
    std::vector<const char *> merged;
    merged.reserve(static_cast<size_t>(count));
    int i = 0, j = n;
    while (i < n || j < count) {
        if (i < n && (j >= count || sort_record_pointers(list[static_cast<size_t>(j)], list[static_cast<size_t>(i)]) >= 0))
            merged.push_back(list[static_cast<size_t>(i++)]);
        else
            merged.push_back(list[static_cast<size_t>(j++)]);
    }
    list.swap(merged);
}

bool comp_paires(const loc_pair &a, const loc_pair &b) { return a.new_num < b.new_num; }

namespace {

bool deleted_record(const char *rec, int key_length)
{
    int n = std::min(key_length, NAMELEN_MAX);
    for (int i = 0; i < n; ++i)
        if (rec[i] != 'x') return false;
    return true;
}

// Step 3: the first annotation address of every subsequence, kept where the
// hash link will be rebuilt anyway.
void store_first_annotations(std::vector<char> &recs, int count)
{
    dir_set_mmap(kshrt);
    int cells = read_first_rec(kshrt, nullptr);
    for (int r = 2; r <= count; ++r) {
        char *rec = recs.data() + static_cast<size_t>(r - 2) * LEN_SUBSEQ;
        // Other records keep the field's bytes as read.
        if (get_int(rec, SUB_PEXT) <= 0) continue;
        int cell = checked_ref(ksub, r, "annotation list", get_int(rec, SUB_PLOC), "SHORTL", cells);
        uint32_t addr = 0;
        if (cell != 0) {
            char c[LEN_SHORTL];
            record_read(kshrt, cell, c);
            addr = get_uint(c, SHRT_VAL);
        }
        // Changes the copy in memory only; the old file stays as it is, and the value reaches the
        // new file with its record.
        put_uint(rec, to_h_in_rsub, addr);
    }
}

}   // namespace

// Returns the record count of the new file, header included. Afterwards table[old number] is the
// new number, or 0 for a deleted record.
int sortfile(dir_file *old_file, int record_length, int key_length, const char *new_name, const char *env_var,
             dir_file **new_file, std::vector<int32_t> &table)
{
    (void)env_var;   // new files always go to the database directory (zelvo)
    if (sort_quiet == 0) std::printf("Sorting file %s\n", new_name);
    std::fflush(stdout);

    int count = read_first_rec(old_file, nullptr);
    std::vector<char> recs(static_cast<size_t>(count > 1 ? count - 1 : 0) * static_cast<size_t>(record_length));
    if (count > 1 && dir_read(old_file, 2, count - 1, recs.data()) != count - 1) dir_readerr(old_file, 2);

    const bool subseq = old_file == ksub && !nbrf && !swissprot;
    // Must come before the sort, because sort_subseq_pointers reads the addresses stored here.
    if (subseq) store_first_annotations(recs, count);

    std::vector<const char *> list;
    list.reserve(static_cast<size_t>(count));
    for (int r = 2; r <= count; ++r) {
        const char *rec = recs.data() + static_cast<size_t>(r - 2) * static_cast<size_t>(record_length);
        if (!deleted_record(rec, key_length)) list.push_back(rec);
    }
    const int n = static_cast<int>(list.size());

    compsize = key_length;
    if (subseq) {
        // Stable: records equal over their whole name keep their file order, so
        // that sorting a sorted file again changes nothing.
        std::stable_sort(list.begin(), list.end(),
                         [](const char *a, const char *b) { return sort_subseq_pointers(a, b) < 0; });
    } else {
        // Measures the strictly rising run at the start, so that only the rest needs sorting. For
        // A C D B E, s stops at 3, B E is sorted alone, and the merge gives A B C D E.
        int s = 1;
        while (s < n && sort_record_pointers(list[static_cast<size_t>(s)], list[static_cast<size_t>(s - 1)]) > 0) ++s;
        // A run of one saves nothing. This also covers an empty list, where begin() + 1 would lie
        // past the end.
        if (s < 2) s = 0;
        std::stable_sort(list.begin() + s, list.end(),
                         [](const char *a, const char *b) { return sort_record_pointers(a, b) < 0; });
        if (s > 0 && s < n) merge_table(list, n, s);
    }

    dir_file *d = create_new_file(new_name, record_length, whole_file_window(record_length, n + 1));
    if (d == nullptr) {
        char text[256];
        std::snprintf(text, sizeof text, "Cannot create new file %s", new_name);
        mem_message(text);
    }
    write_first_rec(d, n + 1, n + 1);

    // Indexed by old record number directly, hence count + 1 cells; at least two, so that table[1]
    // exists even for a count of 0.
    table.assign(static_cast<size_t>(count < 1 ? 2 : count + 1), 0);
    table[1] = 1;
    // Records go out in batches through one buffer: one write per window.
    const int batch = 4096;
    std::vector<char> out(static_cast<size_t>(batch) * static_cast<size_t>(record_length));
    int first = 2, held = 0;
    for (int k = 0; k < n; ++k) {
        const char *rec = list[static_cast<size_t>(k)];
        // With 40-byte records, a pointer 80 bytes into the buffer is old record 4.
        int old_num = static_cast<int>((rec - recs.data()) / record_length) + 2;
        table[static_cast<size_t>(old_num)] = k + 2;
        std::memcpy(out.data() + static_cast<size_t>(held) * static_cast<size_t>(record_length), rec,
                    static_cast<size_t>(record_length));
        // The last record flushes a partly filled buffer: 4097 records go out as 4096 from record
        // 2 and one at record 4098.
        if (++held == batch || k == n - 1) {
            write_and_check(d, first, held, out.data());
            first += held;
            held = 0;
        }
    }
    flush_and_check(d);
    *new_file = d;
    return n + 1;
}
