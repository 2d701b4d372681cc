// idxsort's pieces: the name orders, the merge of a sorted run with its tail, sortfile's tables, and long lists sorted in the buffer or the bit array.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "idxcheck_run.h"
#include "test_sort_support.h"

using namespace sort_test;

namespace {

std::string subseq_rec(const std::string &name, uint32_t first_annotation)
{
    std::string r(LEN_SUBSEQ, '\0');
    std::string padded = name + std::string(SUB_NAMELEN - name.size(), ' ');
    std::memcpy(r.data(), padded.data(), SUB_NAMELEN);
    put_uint(r.data(), to_h_in_rsub, first_annotation);
    return r;
}

}   // namespace

// An entry before the subsequences named after it; the subsequences of one
// entry in the order of their features, whatever their names.
struct subseq_order_row {
    std::string a;
    uint32_t fa;
    std::string b;
    uint32_t fb;
    int sign;   // of the comparison of a with b
};

const subseq_order_row subseq_orders[] = {
    {.a = "ABC", .fa = 0, .b = "ABC.PE1", .fb = 500, .sign = -1},   // the padding blank sorts before the full stop
    {.a = "ABC.PE10", .fa = 100, .b = "ABC.PE2", .fb = 200, .sign = -1},   // feature order, not name order
    {.a = "ABC.PE2", .fa = 900, .b = "ABC.PE10", .fb = 100, .sign = 1},
    {.a = "ABC.PE1", .fa = 7, .b = "ABC.RR1", .fb = 7, .sign = 0},   // same entry, same feature address
    {.a = "ABC.PE1", .fa = 0, .b = "ABD", .fb = 0, .sign = -1},
    {.a = "ABC", .fa = 0, .b = "ABC", .fb = 0, .sign = 0},
};

class SortOrderSubseqNames : public ::testing::TestWithParam<subseq_order_row> {};

TEST_P(SortOrderSubseqNames, SubseqNames)
{
    const subseq_order_row &r = GetParam();
    std::string a = subseq_rec(r.a, r.fa), b = subseq_rec(r.b, r.fb);
    int c = sort_subseq_pointers(a.data(), b.data());
    EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
}

INSTANTIATE_TEST_SUITE_P(SortOrder, SortOrderSubseqNames, ::testing::ValuesIn(subseq_orders),
                         [](const auto &info) { return case_name(info.index, info.param.a + "_" + info.param.b); });

// A key in both the sorted run and the tail cannot stop the merge; the run's
// record comes first.
TEST(SortOrder, MergeWithDuplicateKeyAcrossRuns)
{
    std::vector<std::string> keys = {"B", "D", "F", "A", "D", "G"};
    std::vector<const char *> list;
    for (const std::string &k : keys) list.push_back(k.data());
    compsize = 1;
    merge_table(list, 6, 3);
    std::string order;
    for (const char *p : list) order += *p;
    EXPECT_EQ(order, "ABDDFG");
    EXPECT_EQ(list[2], keys[1].data());
    EXPECT_EQ(list[3], keys[4].data());
}

namespace {

// An AUTHOR file of the given names (a name of x's is a deleted record), then sorted.
struct author_sort {
    test_db db;
    std::vector<int32_t> table;
    std::vector<std::string> names;   // of AUTHOR.NEW, records 2..
    int nsorted = 0, count = 0;

    explicit author_sort(const std::vector<std::string> &in)
    {
        EXPECT_EQ(db.create(), 0);
        db.open("WP");
        for (size_t i = 0; i < in.size(); ++i) {
            std::string rec(LEN_AUTHOR, '\0');
            std::string padded = in[i] + std::string(AUT_NAMELEN - in[i].size(), ' ');
            std::memcpy(rec.data(), padded.data(), AUT_NAMELEN);
            put_int(rec.data(), AUT_PLREF, static_cast<int>(i) + 100);
            EXPECT_EQ(dir_write(kaut, static_cast<int>(i) + 2, 1, rec.data()), 0);
        }
        write_first_rec(kaut, static_cast<int>(in.size()) + 1, 0);
        db.close();
        db.open("RO");
        dir_file *out = nullptr;
        count = sortfile(kaut, LEN_AUTHOR, AUT_NAMELEN, "AUTHOR.NEW", "zelvo", &out, table);
        read_first_rec(out, &nsorted);
        for (int r = 2; r <= count; ++r) {
            char rec[LEN_AUTHOR + 1] = {};
            EXPECT_EQ(dir_read(out, r, 1, rec), 1);
            char name[AUT_NAMELEN + 1];
            names.push_back(name_from_record(name, rec, AUT_NAMELEN));
        }
        dir_close(out);
        sort_forget_new_files();
        db.close();
    }
};

}   // namespace

TEST(SortFile, SortedRunAndTailMergedDeletedDropped)
{
    author_sort s({"BROWN", "DOE", "SMITH", "ADAMS", "xxxxxxxxxxxxxxxxxxxx", "DOE", "JONES"});
    EXPECT_EQ(s.names, (std::vector<std::string>{"ADAMS", "BROWN", "DOE", "DOE", "JONES", "SMITH"}));
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.nsorted, 7);   // "SORTED"
    // old record -> new record; the deleted one -> 0
    EXPECT_EQ(s.table, (std::vector<int32_t>{0, 1, 3, 4, 7, 2, 0, 5, 6}));
}

TEST(SortFile, SortedFileIsCopiedAsItIs)
{
    author_sort s({"ADAMS", "BROWN", "DOE"});
    EXPECT_EQ(s.names, (std::vector<std::string>{"ADAMS", "BROWN", "DOE"}));
    EXPECT_EQ(s.table, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(SortFile, FirstTwoOutOfOrderSortsTheWhole)
{
    author_sort s({"SMITH", "ADAMS", "JONES", "BROWN"});
    EXPECT_EQ(s.names, (std::vector<std::string>{"ADAMS", "BROWN", "JONES", "SMITH"}));
    EXPECT_EQ(s.table, (std::vector<int32_t>{0, 1, 5, 2, 4, 3}));
}

namespace {

std::string gb_entry(const std::string &name, int n)
{
    char locus[120];
    std::snprintf(locus, sizeof locus, "LOCUS       %-16s%12d bp    DNA     linear   INV 12-MAR-2021\n", name.c_str(),
                  20);
    std::string t = locus;
    t += "DEFINITION  generated entry " + name + ".\n";
    t += "ACCESSION   G" + std::to_string(100000 + n) + "\n";
    t += "KEYWORDS    common key; " + std::string(n % 2 ? "odd key" : "even key") + ".\n";
    t += "SOURCE      Drosophila melanogaster\n  ORGANISM  Drosophila melanogaster\n"
         "            Eukaryota; Metazoa; Arthropoda.\n";
    t += "FEATURES             Location/Qualifiers\n     source          1..20\n     CDS             2..19\n";
    t += "ORIGIN\n        1 acgtacgtac gtacgtacgt\n//\n";
    return t;
}

// Values of the long list of keyword name, through the library.
std::vector<int> keyword_list(const char *name)
{
    int k = iknum(name, kkey);
    EXPECT_NE(k, 0) << name;
    return long_list_to_vector(get_int(pkey, KEY_PLONG));
}

bool ascending_unique(const std::vector<int> &v)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] <= v[i - 1]) return false;
    return true;
}

// Puts value into the first free slot of the last block of the list at first.
void inject_duplicate(int first, int value)
{
    char b[LEN_LONGL];
    int block = first;
    for (;;) {
        ASSERT_EQ(dir_read(klng, block, 1, b), 1);
        if (get_int(b, LNG_NEXT) == 0) break;
        block = get_int(b, LNG_NEXT);
    }
    int slot = 0;
    while (slot < LNG_NVALS && get_int(b, 4 * slot) != 0) ++slot;
    ASSERT_LT(slot, LNG_NVALS);
    put_int(b, 4 * slot, value);
    ASSERT_EQ(dir_write(klng, block, 1, b), 0);
}

}   // namespace

// 700 entries share a keyword (sorted through the bit array); half of them a
// second one; some are deleted and a duplicate is slipped into each list.
TEST(SortLongLists, BufferAndBitArrayPaths)
{
    test_db db;
    std::string text;
    for (int i = 0; i < 700; ++i) text += gb_entry("GEN" + std::to_string(1000 + (i * 7919) % 700), i);
    write_whole_file(db.root() + "/GEN.seq", text);
    dbcreate_options opt = db.default_options();
    opt.acc8 = true;
    create_and_load(db, opt, {{"GEN", db.root() + "/GEN.seq"}}, "LOCUS");
    for (int i = 0; i < 700; i += 37) run_ok("idxread", {"delete", "GEN" + std::to_string(1000 + i)});

    db.open("WP");
    std::vector<int> common = keyword_list("COMMON KEY"), odd = keyword_list("ODD KEY");
    ASSERT_GT(common.size(), 600u);
    ASSERT_GT(odd.size(), 300u);
    inject_duplicate(get_int(pkey, KEY_PLONG), odd.front());   // pkey: ODD KEY
    iknum("COMMON KEY", kkey);
    inject_duplicate(get_int(pkey, KEY_PLONG), common[common.size() / 2]);
    db.close();
    const std::string common_before = sorted_text(run_program("idxread", {"list", "keyword", "common key"}).out);
    const std::string odd_before = sorted_text(run_program("idxread", {"list", "keyword", "odd key"}).out);

    run_ok("idxsort", {});
    program_result check = run_idxcheck(db.db_dir(), db.divisions_dir());
    EXPECT_EQ(check.status, 0) << check.out;
    db.open("RO");
    std::vector<int> c2 = keyword_list("COMMON KEY"), o2 = keyword_list("ODD KEY");
    EXPECT_EQ(c2.size(), common.size());
    EXPECT_EQ(o2.size(), odd.size());
    EXPECT_TRUE(ascending_unique(c2));
    EXPECT_TRUE(ascending_unique(o2));
    db.close();
    EXPECT_EQ(sorted_text(run_program("idxread", {"list", "keyword", "common key"}).out), common_before);
    EXPECT_EQ(sorted_text(run_program("idxread", {"list", "keyword", "odd key"}).out), odd_before);
    unreached u = unreached_cells();
    EXPECT_EQ(u.cells, 0);
    EXPECT_EQ(u.blocks, 0);
}
